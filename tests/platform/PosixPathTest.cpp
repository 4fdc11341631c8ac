// The absolute form of a path as the POSIX backend and the in-memory Env give it.
#include "platform/PosixPath.h"

#include <gtest/gtest.h>

#include "base/Encoding.h"

namespace {

TEST(PosixPath, NormalForms) {
    const struct {
        std::u16string path, expected;
    } cases[] = {
        {u"", u""},
        {u"/", u"/"},
        {u"/a/b", u"/a/b"},
        {u"/a/b/", u"/a/b/"},
        {u"/a//b", u"/a/b"},
        {u"//a", u"/a"},
        {u"/a/./b", u"/a/b"},
        {u"/a/.", u"/a"},
        {u"/a/..", u"/"},
        {u"/a/../b", u"/b"},
        {u"/..", u"/"},
        {u"/../x/./y", u"/x/y"},
        {u"/a/...", u"/a/..."},
        {u"/a/..b/.c", u"/a/..b/.c"},
        {u"/a\\b", u"/a/b"},
        {u"\\a\\b\\", u"/a/b/"},
        {u"rel", u"/cwd/rel"},
        {u"rel/../x/", u"/cwd/x/"},
        {u".", u"/cwd"},
        {u"\\\\srv\\share\\x", u"\\\\srv\\share\\x"}, // a stored UNC name stays
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::NormalizePosixPath(c.path, u"/cwd"), c.expected) << rtl::U8(c.path);
        // A path taken as it is must be what normalizing it gives, whatever
        // the current directory.
        if (platform::IsNormalPosixPath(c.path)) {
            EXPECT_EQ(c.path, c.expected) << rtl::U8(c.path);
            EXPECT_EQ(platform::NormalizePosixPath(c.path, u"/elsewhere"), c.path);
        }
    }
    EXPECT_TRUE(platform::IsNormalPosixPath(u"/a/b/"));
    EXPECT_FALSE(platform::IsNormalPosixPath(u"/a/b\\"));
    EXPECT_FALSE(platform::IsNormalPosixPath(u"rel"));
}

} // namespace
