/*
 * Moves typed values and raw blocks through memory as native-order bytes with no tags or padding.
 * The writer appends at `written`, and the reader advances `cursor` towards a fixed end. Nothing
 * records types or sizes, so values must be read back in the order and widths they were stored.
 */
#include "world/MemoryStreams.h"

#include <cstring>
#include <limits>
#include <new>

MemoryWriteBuffer::MemoryWriteBuffer() : written(0), capacity(0), block(nullptr) {}

MemoryWriteBuffer::~MemoryWriteBuffer()
{
    delete[] block;
    block = nullptr;
}

// Every typed store goes through the virtual storeBuffer, so a subclass that replaces it
// changes them all.
NxStream& MemoryWriteBuffer::storeByte(NxU8 b) { return storeBuffer(&b, sizeof b); }
NxStream& MemoryWriteBuffer::storeWord(NxU16 w) { return storeBuffer(&w, sizeof w); }
NxStream& MemoryWriteBuffer::storeDword(NxU32 d) { return storeBuffer(&d, sizeof d); }
NxStream& MemoryWriteBuffer::storeFloat(NxF32 f) { return storeBuffer(&f, sizeof f); }
NxStream& MemoryWriteBuffer::storeDouble(NxF64 f) { return storeBuffer(&f, sizeof f); }

NxStream& MemoryWriteBuffer::storeBuffer(const void* buffer, NxU32 size)
{
    // Room beyond each growth keeps runs of small stores from reallocating every time.
    const NxU32 kGrowthSlack = 4096;
    // Subtracting on the right keeps the test itself from wrapping. Accepted sizes keep `written`
    // at or below 4294963199, so neither `needed` nor `needed + kGrowthSlack` can overflow.
    if (size > std::numeric_limits<NxU32>::max() - kGrowthSlack - written)
        return *this;
    const NxU32 needed = written + size;
    if (needed > capacity) {
        // A first 4-byte store allocates 4100 bytes, enough for 1025 such stores. The old block is
        // released only after its bytes are copied, so a failed allocation leaves the earlier
        // contents intact.
        NxU8* grown = new (std::nothrow) NxU8[needed + kGrowthSlack];
        if (!grown)
            return *this;
        if (block) {
            std::memcpy(grown, block, written);
            delete[] block;
        }
        block = grown;
        capacity = needed + kGrowthSlack;
    }
    if (size > 0)
        std::memcpy(block + written, buffer, size);
    written = needed;
    return *this;
}

MemoryReadBuffer::MemoryReadBuffer(const NxU8* data, NxU32 size) : cursor(data), end_(data + size)
{
}

void MemoryReadBuffer::readBuffer(void* buffer, NxU32 size) const
{
    const NxU32 available = static_cast<NxU32>(end_ - cursor);
    const NxU32 copied = size < available ? size : available;
    if (copied > 0)
        std::memcpy(buffer, cursor, copied);
    // With 2 bytes left, a 4-byte read copies those 2 and zeroes the rest, so `readValue` never
    // returns uninitialised bytes.
    if (copied < size)
        std::memset(static_cast<NxU8*>(buffer) + copied, 0, size - copied);
    cursor += copied;
}

namespace {
template <class T>
T readValue(const MemoryReadBuffer& stream)
{
    T value;
    stream.readBuffer(&value, sizeof value);
    return value;
}
} // namespace

NxU8 MemoryReadBuffer::readByte() const { return readValue<NxU8>(*this); }
NxU16 MemoryReadBuffer::readWord() const { return readValue<NxU16>(*this); }
NxU32 MemoryReadBuffer::readDword() const { return readValue<NxU32>(*this); }
NxF32 MemoryReadBuffer::readFloat() const { return readValue<NxF32>(*this); }
NxF64 MemoryReadBuffer::readDouble() const { return readValue<NxF64>(*this); }
