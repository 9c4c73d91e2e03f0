#include "nx/src/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace nx {

void assertFailed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: SDK invariant broken: %s\n", file, line, condition);
    std::abort();
}

} // namespace nx
