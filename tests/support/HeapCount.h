// The heap a piece of code takes, counted allocation by allocation (glibc's
// usable size of each block of operator new; no clock, no process size), on
// the calling thread. The unit tests' operator new and delete count while a
// HeapCount is alive.
#pragma once

#include <cstdint>

namespace testutil {

class HeapCount {
public:
    // Whether the heap can be counted here: glibc without AddressSanitizer.
    static bool Works();

    HeapCount();
    ~HeapCount();
    HeapCount(const HeapCount&) = delete;
    HeapCount& operator=(const HeapCount&) = delete;

    // The bytes taken and not given back since the count began, and their
    // most at any moment.
    int64_t Live() const;
    int64_t Peak() const;
};

} // namespace testutil
