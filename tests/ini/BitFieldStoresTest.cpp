// The compiler must keep every bit-field store of a record like the INI
// layer's line record (IniDocument.cpp): GCC 12 at -O2 merged such stores
// wrongly (the line end came out as none), which the build turns off with
// -fno-store-merging. This holds the build to it.
#include <cstdint>
#include <deque>

#include <gtest/gtest.h>

namespace {

struct Record {
    uint64_t at : 40 = 0;
    uint64_t inArena : 1 = 0;
    uint64_t eol : 2 = 0;
    uint64_t kind : 3 = 0;
    uint64_t erased : 1 = 0;
    uint64_t hasExtra : 1 = 0;
    uint64_t packed : 1 = 0;
    uint64_t lead : 15 = 0;
    uint32_t size = 0;
    uint32_t aux = 0;
    void SetEnd(unsigned e) { eol = e & 3u; }
};

[[gnu::noinline]] void SetParts(Record& r) {
    r.kind = 3;
    r.packed = 1;
    r.lead = 0;
    r.aux = 4106;
}

[[gnu::noinline]] Record Like(const Record& old, unsigned end) {
    Record r;
    r.at = old.at;
    r.inArena = old.inArena;
    r.size = old.size;
    r.SetEnd(end);
    SetParts(r);
    return r;
}

TEST(BitFieldStores, EveryFieldKeepsWhatWasStored) {
    Record old;
    old.at = 34;
    old.eol = 1;
    old.kind = 3;
    old.erased = 1;
    old.size = 69;
    std::deque<Record> records;
    for (unsigned end = 0; end < 4; ++end) {
        records.push_back(Like(old, end));
        const Record& r = records.back();
        EXPECT_EQ(r.at, 34u);
        EXPECT_EQ(r.inArena, 0u);
        EXPECT_EQ(r.eol, end);
        EXPECT_EQ(r.kind, 3u);
        EXPECT_EQ(r.erased, 0u);
        EXPECT_EQ(r.packed, 1u);
        EXPECT_EQ(r.size, 69u);
        EXPECT_EQ(r.aux, 4106u);
    }
}

} // namespace
