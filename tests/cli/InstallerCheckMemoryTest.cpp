// The heap that --check takes, counted allocation by allocation (glibc's
// usable size of each block; no clock, no process size): a deep installer,
// a list under every folder, once took 1.6 KB a line (two trees, six indexes
// for every list, a record of every line in three hash maps).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/InstallerCheck.h"
#include "support/HeapCount.h"
#include "support/MemEnv.h"

namespace {

TEST(InstallerCheckMemory, ADeepInstallerTakesAFewHundredBytesALine) {
    if (!testutil::HeapCount::Works()) {
        GTEST_SKIP() << "the heap is counted with glibc, without AddressSanitizer";
    }
    for (const int levels : {5'000, 20'000}) {
        std::string text = "[DATABASES]\n";
        for (int i = 0; i < levels; ++i) {
            text += std::to_string(i) + ",F," + std::to_string(i) + "=,0\n";
        }
        testutil::MemEnv env;
        env.SetFile(u"/kit/newdbs.ini", text);
        int64_t peak = 0;
        {
            const testutil::HeapCount heap;
            const std::vector<SCheckFinding> findings =
                CheckInstaller(env, u"/kit/newdbs.ini", u"/kit/");
            peak = heap.Peak();
            EXPECT_TRUE(findings.empty());
        }
        // The file's bytes and their line records, one node of the merge's
        // tree and a few numbers a line: some 285 bytes (1,600 before).
        EXPECT_LE(peak / levels, 350) << levels << " levels";
    }
}

} // namespace
