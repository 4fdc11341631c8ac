/*
 * Where glibc is used without AddressSanitizer, replaces the global operator new and delete so
 * that they add and subtract each block's usable size in a per-thread tally while counting is on.
 * A HeapCount turns counting on with both the live count and the peak at zero and turns it off
 * when destroyed; Live and Peak read the tally.
 */
#include "support/HeapCount.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "base/Sanitizer.h"

#if defined(__GLIBC__) && !DBINI_ADDRESS_SANITIZER
#include <malloc.h>
#define DBINI_COUNTS_HEAP 1
#endif

namespace {
// The blocks this thread holds while counting, and their most.
struct SHeap {
    bool counting;
    int64_t live;
    int64_t peak;
};
// Being thread_local keeps other threads' allocations out of the count. Zero-initialization leaves
// counting off until a HeapCount is made.
thread_local SHeap tHeap;
} // namespace

#ifdef DBINI_COUNTS_HEAP
void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    if (tHeap.counting) {
        // The usable size of the block is counted, which can be more than the size requested.
        tHeap.live += static_cast<int64_t>(malloc_usable_size(p));
        tHeap.peak = std::max(tHeap.peak, tHeap.live);
    }
    return p;
}
void operator delete(void* p) noexcept {
    if (p != nullptr && tHeap.counting) {
        tHeap.live -= static_cast<int64_t>(malloc_usable_size(p));
    }
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    ::operator delete(p);
}
#endif

namespace testutil {

bool HeapCount::Works() {
#ifdef DBINI_COUNTS_HEAP
    return true;
#else
    return false;
#endif
}

HeapCount::HeapCount() {
    tHeap = {true, 0, 0};
}

HeapCount::~HeapCount() {
    tHeap.counting = false;
}

int64_t HeapCount::Live() const {
    return tHeap.live;
}

int64_t HeapCount::Peak() const {
    return tHeap.peak;
}

} // namespace testutil
