// The heap that --check takes, counted allocation by allocation (glibc's
// usable size of each block; no clock, no process size): a deep installer,
// a list under every folder, once took 1.6 KB a line (two trees, six indexes
// for every list, a record of every line in three hash maps).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "base/Sanitizer.h"
#include "cli/InstallerCheck.h"
#include "support/MemEnv.h"

#if defined(__GLIBC__) && !DBINI_ADDRESS_SANITIZER
#include <malloc.h>
#define DBINI_COUNTS_HEAP 1

namespace {
// The blocks this thread holds while counting, and their most.
struct SHeap {
    bool counting;
    int64_t live;
    int64_t peak;
};
thread_local SHeap tHeap;
} // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    if (tHeap.counting) {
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

namespace {

TEST(InstallerCheckMemory, ADeepInstallerTakesAFewHundredBytesALine) {
#ifndef DBINI_COUNTS_HEAP
    GTEST_SKIP() << "the heap is counted with glibc, without AddressSanitizer";
#else
    for (const int levels : {5'000, 20'000}) {
        std::string text = "[DATABASES]\n";
        for (int i = 0; i < levels; ++i) {
            text += std::to_string(i) + ",F," + std::to_string(i) + "=,0\n";
        }
        testutil::MemEnv env;
        env.SetFile(u"/kit/newdbs.ini", text);
        tHeap = {true, 0, 0};
        const std::vector<SCheckFinding> findings =
            CheckInstaller(env, u"/kit/newdbs.ini", u"/kit/");
        tHeap.counting = false;
        EXPECT_TRUE(findings.empty());
        // The file's bytes and their line records, one node of the merge's
        // tree and a few numbers a line: some 285 bytes (1,600 before).
        EXPECT_LE(tHeap.peak / levels, 350) << levels << " levels";
    }
#endif
}

} // namespace
