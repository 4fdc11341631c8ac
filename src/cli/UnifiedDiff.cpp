// The edit script comes from dtl (Debian: libdtl-dev, header only), an
// implementation of Wu, Manber and Myers' O(NP) algorithm; the hunks are put
// together here, because diff and patch have their own conventions (ranges,
// the missing line end) that dtl's own unified printer does not follow.
#include "cli/UnifiedDiff.h"

#include <algorithm>
#include <cstddef>
#include <functional>

#include <dtl/dtl.hpp>

namespace diff {

namespace {

enum class OpType { Common, Removed, Added };

struct Op {
    OpType Type;
    std::string_view Line;
};

// The edit script: every line of both texts once, in the order a diff
// prints them, the removed lines of a change before its added ones.
std::vector<Op> EditScript(const std::vector<std::string_view>& a,
                           const std::vector<std::string_view>& b) {
    dtl::Diff<std::string_view, std::vector<std::string_view>> d(a, b, true);
    d.compose();
    std::vector<Op> ops;
    ops.reserve(a.size() + b.size());
    for (const auto& [line, info] : d.getSes().getSequence()) {
        ops.push_back({info.type == dtl::SES_COMMON   ? OpType::Common
                       : info.type == dtl::SES_DELETE ? OpType::Removed
                                                      : OpType::Added,
                       line});
    }
    // Within each change, removed lines first (dtl does so already when asked;
    // a stable partition keeps that true whatever it does).
    for (auto run = ops.begin(); run != ops.end();) {
        if (run->Type == OpType::Common) {
            ++run;
            continue;
        }
        auto end =
            std::find_if(run, ops.end(), [](const Op& op) { return op.Type == OpType::Common; });
        std::stable_partition(run, end, [](const Op& op) { return op.Type == OpType::Removed; });
        run = end;
    }
    return ops;
}

// A hunk range as diff prints it: "start,count", a single line as "start",
// an empty range as the number of the line before it with ",0".
std::string Range(size_t before, size_t count) {
    if (count == 0) {
        return std::to_string(before) + ",0";
    }
    if (count == 1) {
        return std::to_string(before + 1);
    }
    return std::to_string(before + 1) + "," + std::to_string(count);
}

} // namespace

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, next - start));
        start = next;
    }
    return lines;
}

std::string UnifiedDiff(std::string_view before, std::string_view after, std::string_view fromLabel,
                        std::string_view toLabel, int context) {
    std::string out;
    UnifiedDiff(
        before, after, fromLabel, toLabel, [&](std::string_view piece) { out.append(piece); },
        context);
    return out;
}

void UnifiedDiff(std::string_view before, std::string_view after, std::string_view fromLabel,
                 std::string_view toLabel, const std::function<void(std::string_view)>& sink,
                 int context) {
    constexpr size_t kPiece = 64 * 1024; // what is handed on at once, about
    std::vector<Op> ops;
    {
        const std::vector<std::string_view> a = SplitLines(before);
        const std::vector<std::string_view> b = SplitLines(after);
        if (a == b) {
            return;
        }
        ops = EditScript(a, b);
    }
    const size_t n = ops.size();
    const size_t c = static_cast<size_t>(std::max(context, 0));

    // aAt[i], bAt[i]: the lines of each text before op i.
    std::vector<size_t> aAt(n + 1, 0);
    std::vector<size_t> bAt(n + 1, 0);
    for (size_t i = 0; i < n; ++i) {
        aAt[i + 1] = aAt[i] + (ops[i].Type != OpType::Added ? 1 : 0);
        bAt[i + 1] = bAt[i] + (ops[i].Type != OpType::Removed ? 1 : 0);
    }
    auto isChange = [&](size_t i) { return ops[i].Type != OpType::Common; };

    std::string out;
    out.append("--- ").append(fromLabel).append("\n");
    out.append("+++ ").append(toLabel).append("\n");
    size_t i = 0;
    while (true) {
        while (i < n && !isChange(i)) {
            ++i;
        }
        if (i == n) {
            break;
        }
        const size_t first = i;
        // Take in the following changes while the common lines between them
        // are no more than twice the context.
        size_t changeEnd;
        while (true) {
            while (i < n && isChange(i)) {
                ++i;
            }
            changeEnd = i;
            size_t common = 0;
            while (i < n && !isChange(i)) {
                ++i;
                ++common;
            }
            if (i == n || common > 2 * c) {
                break;
            }
        }
        const size_t begin = first - std::min(first, c);
        const size_t end = std::min(n, changeEnd + c);
        out.append("@@ -")
            .append(Range(aAt[begin], aAt[end] - aAt[begin]))
            .append(" +")
            .append(Range(bAt[begin], bAt[end] - bAt[begin]))
            .append(" @@\n");
        for (size_t k = begin; k < end; ++k) {
            if (out.size() >= kPiece) {
                sink(out);
                out.clear();
            }
            out.push_back(ops[k].Type == OpType::Common    ? ' '
                          : ops[k].Type == OpType::Removed ? '-'
                                                           : '+');
            out.append(ops[k].Line);
            if (ops[k].Line.empty() || ops[k].Line.back() != '\n') {
                out.append("\n\\ No newline at end of file\n");
            }
        }
        i = end;
    }
    sink(out);
}

} // namespace diff
