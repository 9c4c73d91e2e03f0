// In-memory byte streams: cooked meshes pass from the cooker to the SDK without a file.
#pragma once

#include "nx/NxPhysics.h"

/// A growable byte block that is only written to; its reads are inert.
class MemoryWriteBuffer : public NxStream {
public:
    MemoryWriteBuffer();
    ~MemoryWriteBuffer() override;
    MemoryWriteBuffer(const MemoryWriteBuffer&) = delete;
    MemoryWriteBuffer& operator=(const MemoryWriteBuffer&) = delete;

    NxU8 readByte() const override { return 0; }
    NxU16 readWord() const override { return 0; }
    NxU32 readDword() const override { return 0; }
    NxF32 readFloat() const override { return 0.0f; }
    NxF64 readDouble() const override { return 0.0; }
    void readBuffer(void*, NxU32) const override {}

    NxStream& storeByte(NxU8 b) override;
    NxStream& storeWord(NxU16 w) override;
    NxStream& storeDword(NxU32 d) override;
    NxStream& storeFloat(NxF32 f) override;
    NxStream& storeDouble(NxF64 f) override;
    /// Appends `size` bytes, growing the block to the needed size plus 4096 when it is full.
    /// A store that cannot be made room for is dropped whole (the reader's checksum sees it).
    NxStream& storeBuffer(const void* buffer, NxU32 size) override;

    NxU32 written;  ///< bytes stored so far; the next store goes to this offset
    NxU32 capacity; ///< size of `block` in bytes
    NxU8* block;    ///< owned; null until the first store that needs room
};

/// A reader over `size` bytes it does not own; its stores are inert. Reads past the end
/// yield zeros and never touch memory beyond the block.
class MemoryReadBuffer : public NxStream {
public:
    MemoryReadBuffer(const NxU8* data, NxU32 size);

    NxU8 readByte() const override;
    NxU16 readWord() const override;
    NxU32 readDword() const override;
    NxF32 readFloat() const override;
    NxF64 readDouble() const override;
    void readBuffer(void* buffer, NxU32 size) const override;

    NxStream& storeByte(NxU8) override { return *this; }
    NxStream& storeWord(NxU16) override { return *this; }
    NxStream& storeDword(NxU32) override { return *this; }
    NxStream& storeFloat(NxF32) override { return *this; }
    NxStream& storeDouble(NxF64) override { return *this; }
    NxStream& storeBuffer(const void*, NxU32) override { return *this; }

    /// The next byte to read; reads are const for the stream interface and still advance it.
    mutable const NxU8* cursor;

private:
    const NxU8* end_;
};
