// A byte vector behind the SDK's stream interface, for tests and fuzzers: stores append,
// reads follow in order and, like any bounded reader, yield zeros past the end.
#pragma once

#include "nx/NxPhysics.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

// Typed reads and stores all funnel into readBuffer and storeBuffer, which move raw bytes in the
// host's own layout, so values must be read back in the order and widths they were stored. Stores
// leave the read position alone, so one object can be written and then read from its start.
class ByteStream : public NxStream {
public:
    ByteStream() = default;
    explicit ByteStream(std::vector<NxU8> data) : bytes(std::move(data)) {}

    NxU8 readByte() const override { return read<NxU8>(); }
    NxU16 readWord() const override { return read<NxU16>(); }
    NxU32 readDword() const override { return read<NxU32>(); }
    NxF32 readFloat() const override { return read<NxF32>(); }
    NxF64 readDouble() const override { return read<NxF64>(); }
    void readBuffer(void* out, NxU32 size) const override
    {
        // With 3 bytes left, readDword copies 3, zeroes the fourth and leaves cursor at the end.
        // The subtraction relies on `bytes` never being shortened below cursor.
        const std::size_t available = std::min<std::size_t>(size, bytes.size() - cursor);
        if (available > 0)
            std::memcpy(out, bytes.data() + cursor, available);
        std::memset(static_cast<NxU8*>(out) + available, 0, size - available);
        cursor += available;
    }

    NxStream& storeByte(NxU8 v) override { return storeBuffer(&v, sizeof v); }
    NxStream& storeWord(NxU16 v) override { return storeBuffer(&v, sizeof v); }
    NxStream& storeDword(NxU32 v) override { return storeBuffer(&v, sizeof v); }
    NxStream& storeFloat(NxF32 v) override { return storeBuffer(&v, sizeof v); }
    NxStream& storeDouble(NxF64 v) override { return storeBuffer(&v, sizeof v); }
    NxStream& storeBuffer(const void* data, NxU32 size) override
    {
        const auto* p = static_cast<const NxU8*>(data);
        // `data` must not point into `bytes`, since growth may reallocate it.
        bytes.insert(bytes.end(), p, p + size);
        return *this;
    }

    std::vector<NxU8> bytes;

private:
    template <class T>
    T read() const
    {
        T v;
        readBuffer(&v, sizeof v);
        return v;
    }
    // Mutable because the interface's read methods are const yet must advance it.
    mutable std::size_t cursor = 0;
};
