// The layout of pmap data, shared by the writer (NxCreatePMap), the reader (loadPMap) and the
// tests and fuzzers that build or damage pmap bytes.
//
//   offset  size  field
//        0     4  u32 magic "NXPM"
//        4     4  u32 format version
//        8     4  u32 resolution: cells per axis
//       12    12  f32 x3 bounds minimum (mesh-local, padded)
//       24    12  f32 x3 bounds maximum
//       36     8  u64 fingerprint of the mesh it was made from (low dword first)
//       44     n  cell bits, n = ceil(resolution^3 / 8): x fastest, low bit first, set = inside
//   44 + n     4  u32 CRC32 (zlib) of every byte before it
// All fields little-endian.
#pragma once

#include "nx/NxPhysics.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nx::pmap {

/// "NXPM" as a little-endian dword.
constexpr NxU32 kMagic = 0x4D50584Eu;
/// Bumped whenever the layout changes.
constexpr NxU32 kVersion = 1;
/// The resolutions NxCreatePMap makes and loadPMap accepts.
constexpr NxU32 kMinResolution = 2;
constexpr NxU32 kMaxResolution = 256;

constexpr std::size_t kMagicAt = 0;
constexpr std::size_t kVersionAt = 4;
constexpr std::size_t kResolutionAt = 8;
constexpr std::size_t kBoundsMinAt = 12;
constexpr std::size_t kBoundsMaxAt = 24;
constexpr std::size_t kFingerprintAt = 36;
constexpr std::size_t kFingerprintBytes = 8;
constexpr std::size_t kHeaderBytes = kFingerprintAt + kFingerprintBytes;
constexpr std::size_t kCellsAt = kHeaderBytes;
constexpr std::size_t kCrcBytes = 4;

/// Bytes of cell bits at `resolution` cells per axis.
inline std::size_t cellBytes(NxU32 resolution)
{
    const std::size_t n = resolution;
    return (n * n * n + 7) / 8;
}

/// Bytes of a whole pmap at `resolution`, header and checksum included.
inline std::size_t totalBytes(NxU32 resolution)
{
    return kHeaderBytes + cellBytes(resolution) + kCrcBytes;
}

/// Where the checksum of `size` bytes of pmap data lies.
inline std::size_t crcAt(std::size_t size) { return size - kCrcBytes; }

inline void put32(unsigned char* out, NxU32 v)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline NxU32 get32(const unsigned char* in)
{
    NxU32 v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<NxU32>(in[i]) << (8 * i);
    return v;
}

inline void putFloat(unsigned char* out, float f)
{
    NxU32 v;
    std::memcpy(&v, &f, sizeof v);
    put32(out, v);
}

inline float getFloat(const unsigned char* in)
{
    const NxU32 v = get32(in);
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
}

inline void put64(unsigned char* out, std::uint64_t v)
{
    put32(out, static_cast<NxU32>(v));
    put32(out + 4, static_cast<NxU32>(v >> 32));
}

inline std::uint64_t get64(const unsigned char* in)
{
    return get32(in) | static_cast<std::uint64_t>(get32(in + 4)) << 32;
}

} // namespace nx::pmap
