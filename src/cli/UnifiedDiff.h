// A unified diff of two texts, as `diff -u` prints it, so that `patch`
// applies it: the preview of a dry run.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace diff {

// The lines of a text, each with its line end: a line ends after "\n" (a CR
// before it belongs to the line, as for diff and patch); a last line without
// one is a line too. An empty text has no lines.
std::vector<std::string_view> SplitLines(std::string_view text);

// The hunks that turn `before` into `after`, lines compared as bytes with
// their line ends, under the two header lines "--- <fromLabel>" and
// "+++ <toLabel>": "@@ -l,s +l,s @@" ranges as diff prints them (a range of
// one line without its length, an empty range with the line before it), the
// given number of context lines around each change (changes closer than
// twice that share a hunk), within a change the removed lines before the
// added ones, and "\ No newline at end of file" after a last line without a
// line end. Empty when the texts are equal.
std::string UnifiedDiff(std::string_view before, std::string_view after, std::string_view fromLabel,
                        std::string_view toLabel, int context = 3);
// The same text, handed to `sink` in pieces as it is made (nothing at all when
// the texts are equal).
void UnifiedDiff(std::string_view before, std::string_view after, std::string_view fromLabel,
                 std::string_view toLabel, const std::function<void(std::string_view)>& sink,
                 int context = 3);

} // namespace diff
