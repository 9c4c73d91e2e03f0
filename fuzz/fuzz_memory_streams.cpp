// The memory streams under arbitrary sequences of stores and reads: the write buffer holds
// exactly what was stored, and the read buffer returns it, then zeros, never reading past
// its block.
#include "world/MemoryStreams.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

template <class T>
void storeValue(MemoryWriteBuffer& out, std::vector<NxU8>& expected, T value,
                NxStream& (NxStream::*store)(T))
{
    NxStream& same = (out.*store)(value);
    check(&same == &out);
    const auto* p = reinterpret_cast<const NxU8*>(&value);
    expected.insert(expected.end(), p, p + sizeof value);
}

// What a read of `size` bytes at `at` must give: the stored bytes, then zeros.
std::vector<NxU8> expectedRead(const std::vector<NxU8>& stored, std::size_t at, std::size_t size)
{
    std::vector<NxU8> out(size, 0);
    for (std::size_t i = 0; i < size && at + i < stored.size(); ++i)
        out[i] = stored[at + i];
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int kMaxOperations = 256;
    const std::size_t kMaxBufferStore = 10000; // past the 4096 bytes of growth slack
    FuzzedDataProvider in(data, size);
    MemoryWriteBuffer out;
    std::vector<NxU8> stored;
    const int stores = in.ConsumeIntegralInRange(0, kMaxOperations);
    for (int i = 0; i < stores && in.remaining_bytes() > 0; ++i) {
        switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0:
            storeValue<NxU8>(out, stored, in.ConsumeIntegral<NxU8>(), &NxStream::storeByte);
            break;
        case 1:
            storeValue<NxU16>(out, stored, in.ConsumeIntegral<NxU16>(), &NxStream::storeWord);
            break;
        case 2:
            storeValue<NxU32>(out, stored, in.ConsumeIntegral<NxU32>(), &NxStream::storeDword);
            break;
        case 3:
            storeValue<NxF32>(out, stored, in.ConsumeFloatingPoint<NxF32>(),
                              &NxStream::storeFloat);
            break;
        case 4:
            storeValue<NxF64>(out, stored, in.ConsumeFloatingPoint<NxF64>(),
                              &NxStream::storeDouble);
            break;
        default: {
            const std::vector<NxU8> chunk =
                in.ConsumeBytes<NxU8>(in.ConsumeIntegralInRange<std::size_t>(0, kMaxBufferStore));
            check(&out.storeBuffer(chunk.data(), static_cast<NxU32>(chunk.size())) == &out);
            stored.insert(stored.end(), chunk.begin(), chunk.end());
        }
        }
        check(out.written == stored.size() && out.written <= out.capacity);
        check(out.written == 0 || std::memcmp(out.block, stored.data(), stored.size()) == 0);
    }
    // The write buffer's reads are inert.
    NxU8 untouched[4] = {1, 2, 3, 4};
    out.readBuffer(untouched, sizeof untouched);
    check(untouched[0] == 1 && untouched[3] == 4 && out.readDword() == 0);

    // Reads run past the end on purpose; the reader owns no copy, so ASan sees any overrun.
    std::vector<NxU8> block(out.block, out.block + out.written);
    MemoryReadBuffer reader(block.data(), static_cast<NxU32>(block.size()));
    std::size_t at = 0;
    while (in.remaining_bytes() > 0) {
        const std::size_t want = in.ConsumeIntegralInRange<std::size_t>(0, 2 * kMaxBufferStore);
        std::vector<NxU8> got(want, 0xAB);
        switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: {
            const NxU32 v = reader.readDword();
            got.assign(reinterpret_cast<const NxU8*>(&v), reinterpret_cast<const NxU8*>(&v) + 4);
            break;
        }
        case 1: {
            const NxF64 v = reader.readDouble();
            got.assign(reinterpret_cast<const NxU8*>(&v), reinterpret_cast<const NxU8*>(&v) + 8);
            break;
        }
        default: reader.readBuffer(got.data(), static_cast<NxU32>(got.size()));
        }
        check(got == expectedRead(block, at, got.size()));
        at = std::min(at + got.size(), block.size());
        check(reader.cursor == block.data() + at);
        check(&reader.storeDword(7) == &reader && reader.cursor == block.data() + at);
    }
    return 0;
}
