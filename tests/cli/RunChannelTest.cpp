// The frames a run as another account hands back: cut right wherever the
// pipe splits them, and nothing that is not one taken for one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/RunChannel.h"

namespace {

// Tests the framing used to pass results back from a run: Frame encodes a kind and a payload, and
// CFrameReader::Feed takes bytes in any pieces and calls its callback once for each complete
// frame. SRunEnd::Encode and Decode carry the status, error count, change flag and summary of a
// run's end frame. The first test feeds the same bytes in differently sized pieces and expects the
// same three frames each time. The second test checks that malformed input makes Feed or Decode
// fail without delivering anything.
TEST(RunChannel, FramesComeThroughWhateverPiecesTheyArriveIn) {
    SRunEnd end;
    end.Status = 3;
    end.Errors = 2;
    end.Changes = true;
    end.Summary = u"Summary: /h/Quorvel.ini: written";
    const std::string bytes = Frame(FrameKind::Log, "2024-05-17T09:03:07.250Z a:b\n") +
                              Frame(FrameKind::Report, "{}\n") +
                              Frame(FrameKind::End, end.Encode());
    // Pieces of 1 and 7 bytes cut through frame headers and payloads; bytes.size() feeds
    // everything in one call.
    for (const size_t piece : {size_t{1}, size_t{7}, bytes.size()}) {
        SCOPED_TRACE(piece);
        CFrameReader reader;
        std::vector<std::string> got;
        // The last piece may be shorter, because substr stops at the end of the string.
        for (size_t at = 0; at < bytes.size(); at += piece) {
            ASSERT_TRUE(reader.Feed(std::string_view(bytes).substr(at, piece),
                                    [&](FrameKind kind, std::string_view payload) {
                                        // FrameKind converts to a character ('L' for Log, 'R' for
                                        // Report), which is put in front of the payload so one
                                        // string records both.
                                        got.push_back(static_cast<char>(kind) +
                                                      std::string(payload));
                                    }));
        }
        // After the last byte, no partly read frame may be left.
        EXPECT_FALSE(reader.Pending());
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0], "L2024-05-17T09:03:07.250Z a:b\n");
        EXPECT_EQ(got[1], "R{}\n");
        SRunEnd decoded;
        // substr(1) drops the kind character before decoding the end frame's payload.
        ASSERT_TRUE(SRunEnd::Decode(got[2].substr(1), &decoded));
        EXPECT_EQ(decoded.Status, 3);
        EXPECT_EQ(decoded.Errors, 2);
        EXPECT_TRUE(decoded.Changes);
        EXPECT_EQ(decoded.Summary, end.Summary);
    }
}

TEST(RunChannel, WhatIsNoFrameEndsTheReading) {
    for (const char* bytes :
         {"X3:abc", "L:abc", "L-1:a", "L99999999999999999999:", "Labc", "L3x:abc"}) {
        SCOPED_TRACE(bytes);
        CFrameReader reader;
        int frames = 0;
        // Covers an unknown kind letter, a missing, negative, overlong or non-numeric length, and
        // no colon. Each must make Feed return false with no callback.
        EXPECT_FALSE(reader.Feed(bytes, [&](FrameKind, std::string_view) { ++frames; }));
        EXPECT_EQ(frames, 0);
    }
    // Each of these payloads must make Decode return false: empty text, too few fields, a
    // non-number, a negative count, or trailing text.
    for (const char* payload : {"", "1 2\nx", "1 2 3\nx", "a 0 0\n", "0 -1 0\n", "0 0 0 x"}) {
        SCOPED_TRACE(payload);
        SRunEnd end;
        EXPECT_FALSE(SRunEnd::Decode(payload, &end));
    }
}

} // namespace
