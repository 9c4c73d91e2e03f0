#include "CpuTime.h"

#include <ctime>

double processCpuMilliseconds()
{
    timespec now{};
    // The process clock sums every thread, the SDK's worker included.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}
