/*
 * Pins down how the in-memory write and read streams behave: growth, byte layout, reads on a
 * writer, stores on a reader, and data that runs out. The writer tests look straight at block,
 * written and capacity, so they fix the allocation arithmetic as well as the stored bytes. The
 * reader tests wrap existing memory and follow the cursor; in the round trip that memory is the
 * writer's block, so the writer has to outlive the reader.
 */
#include "world/MemoryStreams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Stores `count` single bytes of value `value`.
void storeBytes(MemoryWriteBuffer& buffer, NxU32 count, NxU8 value)
{
    for (NxU32 i = 0; i < count; ++i)
        buffer.storeByte(value);
}

} // namespace

TEST(MemoryWriteBuffer, GrowsOnlyWhenAStorePassesCapacityAndKeepsEarlierBytes)
{
    MemoryWriteBuffer buffer;
    EXPECT_EQ(buffer.written, 0u);
    EXPECT_EQ(buffer.capacity, 0u);
    EXPECT_EQ(buffer.block, nullptr);

    buffer.storeBuffer("x", 0);
    EXPECT_EQ(buffer.block, nullptr) << "an empty store allocates nothing";

    // Growth reserves the needed size plus 4096 bytes, here 0 + 4 + 4096 = 4100.
    buffer.storeDword(0x04030201u);
    EXPECT_EQ(buffer.capacity, 4100u);
    EXPECT_EQ(buffer.written, 4u);

    // Up to exactly the capacity: the same block.
    const NxU8* firstBlock = buffer.block;
    storeBytes(buffer, 4096, 0xAB);
    EXPECT_EQ(buffer.written, 4100u);
    EXPECT_EQ(buffer.capacity, 4100u);
    EXPECT_EQ(buffer.block, firstBlock);

    // One byte more: needed 4101, grown to 4101 + 4096.
    buffer.storeWord(0xCDEF);
    // The word arrives as one two-byte store, so the needed size is 4100 + 2 = 4102 and the new
    // capacity 8198.
    EXPECT_EQ(buffer.capacity, 4102u + 4096u);
    EXPECT_EQ(buffer.written, 4102u);
    const NxU8 head[] = {1, 2, 3, 4, 0xAB};
    EXPECT_EQ(std::memcmp(buffer.block, head, sizeof head), 0);
    EXPECT_EQ(buffer.block[4099], 0xAB);
    EXPECT_EQ(buffer.block[4100], 0xEF) << "little-endian: low byte first";
    EXPECT_EQ(buffer.block[4101], 0xCD);
}

TEST(MemoryWriteBuffer, StoresFloatsAsTheirIeeeBytesAndReadsNothing)
{
    MemoryWriteBuffer buffer;
    buffer.storeFloat(1.0f);
    // 1.0f has the bit pattern 0x3F800000, stored low byte first.
    const NxU8 one[] = {0x00, 0x00, 0x80, 0x3F};
    ASSERT_EQ(buffer.written, 4u);
    EXPECT_EQ(std::memcmp(buffer.block, one, 4), 0);

    EXPECT_EQ(buffer.readByte(), 0);
    EXPECT_EQ(buffer.readWord(), 0);
    EXPECT_EQ(buffer.readDword(), 0u);
    EXPECT_EQ(buffer.readFloat(), 0.0f);
    EXPECT_EQ(buffer.readDouble(), 0.0);
    NxU8 untouched[3] = {7, 7, 7};
    buffer.readBuffer(untouched, 3);
    EXPECT_EQ(untouched[0], 7);
    EXPECT_EQ(untouched[2], 7);
}

// Every typed store goes through storeBuffer, so replacing it replaces them all.
TEST(MemoryWriteBuffer, TypedStoresGoThroughStoreBuffer)
{
    struct CountingBuffer : MemoryWriteBuffer {
        int calls = 0;
        NxStream& storeBuffer(const void* b, NxU32 size) override
        {
            // Counts, then forwards to the base so that written still advances and the total of 19
            // below can be checked too.
            ++calls;
            return MemoryWriteBuffer::storeBuffer(b, size);
        }
    } buffer;
    buffer.storeByte(1).storeWord(2).storeDword(3).storeFloat(4).storeDouble(5);
    EXPECT_EQ(buffer.calls, 5);
    EXPECT_EQ(buffer.written, 1u + 2 + 4 + 4 + 8);
}

TEST(MemoryReadBuffer, ReadsBackWhatTheWriterStoredInOrder)
{
    MemoryWriteBuffer writer;
    writer.storeByte(0x12).storeWord(0x3456).storeDword(0x789ABCDEu).storeFloat(-2.5f);
    writer.storeDouble(3.25).storeBuffer("hello", 5);

    MemoryReadBuffer reader(writer.block, writer.written);
    const NxU8* start = reader.cursor;
    EXPECT_EQ(reader.readByte(), 0x12);
    EXPECT_EQ(reader.readWord(), 0x3456);
    EXPECT_EQ(reader.readDword(), 0x789ABCDEu);
    EXPECT_EQ(reader.readFloat(), -2.5f);
    EXPECT_EQ(reader.readDouble(), 3.25);
    char text[5];
    reader.readBuffer(text, 5);
    EXPECT_EQ(std::memcmp(text, "hello", 5), 0);
    // Fields are packed without padding: 1 + 2 + 4 + 4 + 8 + 5 = 24.
    EXPECT_EQ(reader.cursor, start + 24);
}

TEST(MemoryReadBuffer, ReadsPastTheEndGiveZerosAndStoresChangeNothing)
{
    const NxU8 bytes[] = {0x01, 0x02, 0x03};
    MemoryReadBuffer reader(bytes, sizeof bytes);

    NxStream& same = reader.storeByte(9).storeWord(9).storeDword(9).storeFloat(9);
    EXPECT_EQ(&same, &reader);
    EXPECT_EQ(&reader.storeDouble(9).storeBuffer(bytes, 3), &reader);
    EXPECT_EQ(reader.cursor, bytes);

    // The word takes 01 02 and leaves only 03, which sets up the short dword read that follows.
    EXPECT_EQ(reader.readWord(), 0x0201);
    // One byte left: a dword gets it and zeros for the rest.
    EXPECT_EQ(reader.readDword(), 0x03u);
    EXPECT_EQ(reader.readDouble(), 0.0);
    // Filled with 0xFF first, so zeros afterwards prove that the read wrote them.
    std::vector<NxU8> tail(16, 0xFF);
    reader.readBuffer(tail.data(), 16);
    EXPECT_EQ(tail, std::vector<NxU8>(16, 0));
    // The cursor stops at the end however much was asked for, instead of running on by the
    // requested sizes.
    EXPECT_EQ(reader.cursor, bytes + sizeof bytes);
}
