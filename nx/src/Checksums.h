// The SDK's two checksums: zlib's CRC-32, which closes every byte format (cooked meshes,
// pmaps), and 64-bit FNV-1a, which fingerprints a mesh's geometry.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace nx {

/// A running CRC-32 (zlib's), fed in pieces of any size.
class Crc32 {
public:
    Crc32& add(const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const Bytef*>(data);
        // zlib takes at most a uInt at a time.
        while (size > 0) {
            const uInt chunk = static_cast<uInt>(
                std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
            value_ = crc32(value_, bytes, chunk);
            bytes += chunk;
            size -= chunk;
        }
        return *this;
    }
    std::uint32_t value() const { return static_cast<std::uint32_t>(value_); }

private:
    uLong value_ = crc32(0L, Z_NULL, 0);
};

/// The CRC-32 of one block of bytes.
inline std::uint32_t crc32Of(const void* data, std::size_t size)
{
    return Crc32().add(data, size).value();
}

/// A running 64-bit FNV-1a hash: cheap, and the same on every run and machine for the same
/// bytes.
class Fnv1a64 {
public:
    Fnv1a64& add(const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            hash_ ^= bytes[i];
            hash_ *= 0x100000001b3ull;
        }
        return *this;
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

} // namespace nx
