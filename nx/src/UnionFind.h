// Union-find over indices, for the islands of bodies joined by contacts.
#pragma once

#include <cstddef>
#include <vector>

namespace nx {

/// Disjoint sets of the indices [0, count), with path halving. The smaller root wins a union,
/// so a set's root is its smallest index whatever the order of the unions: islands numbered
/// by their roots come out the same run after run.
class UnionFind {
public:
    /// Every index in a set of its own.
    void reset(int count)
    {
        parent_.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            parent_[static_cast<std::size_t>(i)] = i;
    }

    int root(int i)
    {
        while (parent_[static_cast<std::size_t>(i)] != i) {
            int& up = parent_[static_cast<std::size_t>(i)];
            up = parent_[static_cast<std::size_t>(up)];
            i = up;
        }
        return i;
    }

    /// Puts a and b in one set.
    void join(int a, int b)
    {
        const int ra = root(a), rb = root(b);
        if (ra < rb)
            parent_[static_cast<std::size_t>(rb)] = ra;
        else if (rb < ra)
            parent_[static_cast<std::size_t>(ra)] = rb;
    }

private:
    std::vector<int> parent_;
};

} // namespace nx
