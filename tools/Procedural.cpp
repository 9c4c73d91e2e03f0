/*
 * Supplies repeatable randomness and a byte canvas for drawing textures. hash scrambles integer
 * coordinates and a seed, hash01 scales the result to a fraction, valueNoise blends such fractions
 * between cell corners, and fractalNoise sums layers of it. The noise functions keep no state, so
 * pixels can be computed in any order.
 */
#include "tools/Procedural.h"

#include <algorithm>
#include <cmath>

namespace media {

Color mix(const Color& a, const Color& b, float t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Color scale(const Color& c, float factor) { return {c.r * factor, c.g * factor, c.b * factor}; }

RgbImage::RgbImage(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 3)
{
}

void RgbImage::set(int x, int y, const Color& c)
{
    // Clamping must precede the cast: 1.2 * 255 = 306 would not fit a byte. 0.5 gives 127.5,
    // stored as 128, so get returns about 0.502.
    const auto channel = [](float v) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    };
    std::uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
    p[0] = channel(c.r);
    p[1] = channel(c.g);
    p[2] = channel(c.b);
}

Color RgbImage::get(int x, int y) const
{
    const std::uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
}

std::uint32_t hash(int x, int y, int z, std::uint32_t seed)
{
    // A murmur-style finaliser over the packed inputs: cheap, and every bit flips the result.
    std::uint32_t h = seed * 0x9E3779B9u;
    for (std::uint32_t v : {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                            static_cast<std::uint32_t>(z)}) {
        h ^= v * 0x85EBCA6Bu;
        // Rotating between inputs makes their order count, so (1, 2) and (2, 1) hash differently.
        h = (h << 13) | (h >> 19);
        h = h * 5u + 0xE6546B64u;
    }
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

float hash01(int x, int y, int z, std::uint32_t seed)
{
    // The 24 bits kept fit a float exactly, so the result stays below 1.
    return static_cast<float>(hash(x, y, z, seed) >> 8) / static_cast<float>(1u << 24);
}

float smoothStep(float edge0, float edge1, float x)
{
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

float valueNoise(float x, float y, int period, std::uint32_t seed)
{
    // floor, unlike a plain cast, keeps negative positions continuous: -0.25 lies in cell -1 with
    // fx = 0.75.
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    const float fx = x - static_cast<float>(x0);
    const float fy = y - static_cast<float>(y0);
    // The second modulo handles negative indices: with period 4, -1 becomes 3.
    const auto wrap = [period](int i) {
        return period > 0 ? ((i % period) + period) % period : i;
    };
    const auto at = [&](int i, int j) { return hash01(wrap(i), wrap(j), 0, seed); };
    const float sx = fx * fx * (3.0f - 2.0f * fx);
    const float sy = fy * fy * (3.0f - 2.0f * fy);
    const float top = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * sx;
    const float bottom = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * sx;
    return top + (bottom - top) * sy;
}

float fractalNoise(float x, float y, int period, int octaves, std::uint32_t seed)
{
    float sum = 0.0f, weight = 1.0f, total = 0.0f;
    for (int o = 0; o < octaves; ++o) {
        sum += valueNoise(x, y, period, seed + static_cast<std::uint32_t>(o) * 7919u) * weight;
        total += weight;
        x *= 2.0f;
        y *= 2.0f;
        // The period doubles with the coordinates, so every octave repeats over the same original
        // distance.
        period *= 2;
        weight *= 0.5f;
    }
    return sum / total;
}

} // namespace media
