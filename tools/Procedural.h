// Deterministic building blocks for the textures: an RGB canvas, an integer hash and
// tileable value noise. No clocks, no global random state: same inputs, same pixels.
#pragma once

#include <cstdint>
#include <vector>

namespace media {

/// An RGB colour with channels in 0..1 (clamped when written).
struct Color {
    float r, g, b;
};

/// Linear blend: a at t = 0, b at t = 1.
Color mix(const Color& a, const Color& b, float t);

/// Each channel multiplied by `factor`.
Color scale(const Color& c, float factor);

/// A width x height picture of 8-bit RGB pixels, row by row from the top.
struct RgbImage {
    int width = 0;
    int height = 0;
    /// Three bytes (red, green, blue) per pixel.
    std::vector<std::uint8_t> pixels;

    /// A black picture of w x h pixels.
    RgbImage(int w, int h);
    /// Writes one pixel; the colour is clamped to 0..1 and rounded.
    void set(int x, int y, const Color& c);
    /// Reads one pixel back as 0..1 channels.
    Color get(int x, int y) const;
};

/// A well-mixed 32-bit hash of three integers and a seed.
std::uint32_t hash(int x, int y, int z, std::uint32_t seed);

/// The hash mapped to 0..1.
float hash01(int x, int y, int z, std::uint32_t seed);

/// Smooth value noise in 0..1 on a lattice of cells; it repeats every `period` cells on each
/// axis (period 0: no repeat).
float valueNoise(float x, float y, int period, std::uint32_t seed);

/// Several octaves of value noise, each twice as fine; in 0..1, repeating like valueNoise.
float fractalNoise(float x, float y, int period, int octaves, std::uint32_t seed);

/// 0 below `edge0`, 1 above `edge1`, a smooth step between.
float smoothStep(float edge0, float edge1, float x);

} // namespace media
