// The SDK's assert for its invariants: checked in debug builds (NDEBUG not defined), where a
// broken one prints what failed and where, and aborts; nothing at all in release builds.
#pragma once

#ifdef NDEBUG
#define NX_ASSERT(condition) static_cast<void>(0)
#else
#define NX_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : ::nx::assertFailed(#condition, __FILE__, __LINE__))
#endif

namespace nx {

/// Reports a failed NX_ASSERT on stderr and aborts.
[[noreturn]] void assertFailed(const char* condition, const char* file, int line);

} // namespace nx
