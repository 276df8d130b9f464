// Counts the calls the real-time contract forbids, by interposing them in
// this test binary: heap allocation (malloc, calloc, realloc, the aligned
// forms; operator new takes its memory from malloc), stdio output (the
// printf and puts families, fwrite, fflush), locks (pthread mutexes and
// read/write locks, taken or tried) and sleeps or yields (nanosleep,
// clock_nanosleep, usleep, sleep, sched_yield). A call is counted when its
// thread counts explicitly (CountCallingThread) or, with CountIOCycle on,
// when it is made inside an I/O cycle (ThreadRole::InIOCycle). Mutexes
// given to IgnoreMutex (the IO guards, the one lock the cycle may take) are
// not counted. Sanitizer builds interpose these calls themselves: there
// Available() is false and nothing is counted.
#pragma once

#include <pthread.h>

namespace IOThreadCalls {

struct Counts {
    unsigned long allocations = 0;
    unsigned long stdio = 0;
    unsigned long locks = 0;
    unsigned long sleeps = 0;
};

bool Available();
void CountCallingThread(bool inOn);
void CountIOCycle(bool inOn);
// At most four at a time; ClearIgnoredMutexes forgets them.
void IgnoreMutex(const pthread_mutex_t* inMutex);
void ClearIgnoredMutexes();
// The counts so far, then zero.
Counts Take();

}  // namespace IOThreadCalls
