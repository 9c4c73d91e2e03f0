#include "nx/src/Colouring.h"

#include "nx/src/Assert.h"

namespace nx {

int GraphColouring::colour(const int* a, const int* b, int count, int bodyCount, int* colours)
{
    used_.assign(static_cast<std::size_t>(bodyCount > 0 ? bodyCount : 0), 0);
    const auto mask = [&](int body) -> std::uint64_t* {
        NX_ASSERT(body < bodyCount);
        return body >= 0 ? &used_[static_cast<std::size_t>(body)] : nullptr;
    };
    int colourCount = 0;
    for (int i = 0; i < count; ++i) {
        std::uint64_t* maskA = mask(a[i]);
        std::uint64_t* maskB = mask(b[i]);
        const std::uint64_t taken = (maskA ? *maskA : 0) | (maskB ? *maskB : 0);
        if (taken == ~std::uint64_t(0)) {
            colours[i] = kOverflow;
            continue;
        }
        const int c = __builtin_ctzll(~taken);
        const std::uint64_t bit = std::uint64_t(1) << c;
        if (maskA)
            *maskA |= bit;
        if (maskB)
            *maskB |= bit;
        colours[i] = c;
        colourCount = c + 1 > colourCount ? c + 1 : colourCount;
    }
    return colourCount;
}

} // namespace nx
