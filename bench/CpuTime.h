// The process's CPU time, beside the wall clock: a thread that spins while it waits shows up
// as CPU time above the wall time.
#pragma once

/// CPU time of all the process's threads so far, in milliseconds.
double processCpuMilliseconds();
