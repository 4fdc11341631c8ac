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
    std::vector<int64_t> peaks;
    const std::vector<int64_t> depths = {20'000, 80'000};
    for (const int64_t levels : depths) {
        std::string text = "[DATABASES]\n";
        for (int64_t i = 0; i < levels; ++i) {
            text += std::to_string(i) + ",F," + std::to_string(i) + "=,0\n";
        }
        testutil::MemEnv env;
        env.SetFile(u"/kit/newdbs.ini", text);
        const testutil::HeapCount heap;
        const std::vector<SCheckFinding> findings =
            CheckInstaller(env, u"/kit/newdbs.ini", u"/kit/");
        peaks.push_back(heap.Peak());
        EXPECT_TRUE(findings.empty());
    }
    // The file's bytes and their line records, one node of the merge's tree
    // and a few numbers a line: some 155 bytes a line more (1,600 once, 180
    // with a set of the nodes the merge placed, which a merge into an empty
    // tree does without).
    const int64_t perLine = (peaks[1] - peaks[0]) / (depths[1] - depths[0]);
    EXPECT_LE(perLine, 170) << "bytes a line";
    EXPECT_LE(peaks[1] / depths[1], 180) << "bytes a line at " << depths[1];
}

} // namespace
