// Graph colouring of the contact solver's constraints: a colour's constraints share no moving
// body, so they can be solved side by side (in SIMD lanes, on several threads) and still give
// what solving them one after the other would.
#pragma once

#include <cstdint>
#include <vector>

namespace nx {

class GraphColouring {
public:
    /// Colours kept apart; a constraint whose bodies already sit in all of them overflows.
    static constexpr int kMaxColours = 64;
    /// The colour of a constraint that fits none.
    static constexpr int kOverflow = -1;

    /// Gives each constraint i between bodies a[i] and b[i] (indices below `bodyCount`, or
    /// negative for a body that does not move: static, kinematic or asleep, which any number
    /// of a colour's constraints may share) the first colour neither body has yet, in the
    /// constraints' order, into colours[i]. Returns the colours used (the highest plus one).
    int colour(const int* a, const int* b, int count, int bodyCount, int* colours);

private:
    // The colours each body is in, a bit each; reused from call to call.
    std::vector<std::uint64_t> used_;
};

} // namespace nx
