// The database sections: loading a section into the tree and writing the tree
// back (the line format is in EntryLine.h, the merge in DatabaseMerge.h).
//
// Loading, line by line:
// - A line with fewer than two key or value fields is passed over.
// - A line of the user's file whose value has neither form (for instance a
//   path with a comma that an older writer left unquoted), or whose kind is
//   none of Folder, Database and Directory (a newer version of the desktop
//   application may write more kinds), becomes a Verbatim entry: it keeps its
//   value text as read (RawValue), takes its place by its level, is never
//   matched, and is written back with that value (its key gets the new level
//   and index), so the lines below it keep their levels. The installer's
//   lines of neither form are passed over (their relative paths could not be
//   resolved).
// - The first accepted line goes on the top level whatever its level; the
//   level it declared becomes the previous level. A later line at the
//   previous level follows the current node, a deeper one becomes its last
//   child (one level down, however large the jump), a shallower one follows
//   ClimbToLevel(current, level). Lines are only ever added at the end of
//   the path from the top to the current node, so every one is appended.
//
// Writing: every node in document order with a running index; a Directory's
// subtree is passed over; a node of a kind without a line writes none but
// takes its index.

#include <optional>
#include <utility>

#include "DBIniUpdater.h"
#include "platform/Platform.h"
#include "rtl/Errors.h"
#include "rtl/IniFile.h"
#include "rtl/StringList.h"

namespace {

// Places the lines of one section in the tree, one call of Line per line.
class CSectionLoader {
public:
    CSectionLoader(CTreeContainer& tree, platform::Env& system, std::u16string baseDir)
        : tree_(tree), system_(system), baseDir_(std::move(baseDir)) {}

    void Line(std::u16string_view key, std::u16string_view value) {
        const entryline::Form form = split_.Split(key, value);
        if (form == entryline::Form::Unusable) {
            return;
        }
        if (form == entryline::Form::Neither && !baseDir_.empty()) {
            return; // an installer's line: nothing to resolve its path with
        }
        SDBIniItem item = entryline::Parse(split_.Keys, split_.Values, baseDir_, system_);
        const bool verbatim = baseDir_.empty() && !entryline::IsKnownKind(item.Kind);
        if (verbatim) {
            item.Kind = Verbatim;
        }
        const int32_t level = item.Level;
        CNode* node;
        if (current_ == nullptr) {
            node = tree_.AddSibling(nullptr, std::move(item));
        } else if (level == previousLevel_) {
            node = tree_.AddSibling(current_, std::move(item));
        } else if (level > previousLevel_) {
            node = tree_.AddChild(current_, std::move(item));
        } else {
            node = tree_.AddSibling(current_->ClimbToLevel(static_cast<uint32_t>(level)),
                                    std::move(item));
        }
        if (verbatim) {
            node->RawValue = value;
        }
        current_ = node;
        previousLevel_ = level;
    }

private:
    CTreeContainer& tree_;
    platform::Env& system_;
    std::u16string baseDir_;
    entryline::CSplitter split_;
    CNode* current_ = nullptr;
    int32_t previousLevel_ = 0;
};

// Calls fn(node, index) for every node the writer visits, in document order
// with the running index; a Directory's subtree is passed over.
template <class Fn> void ForEachVisited(const CTreeContainer& tree, Fn fn) {
    int64_t index = 0;
    for (const CNode* node = tree.GetFirstEntry(); node != nullptr; ++index) {
        fn(*node, index);
        node = node->Kind == Directory ? node->GetNextSkippingChildren() : node->GetNext();
    }
}

} // namespace

SDBIniItem CDBIniUpdater::ParseEntry(const rtl::TStrings& keys, const rtl::TStrings& values,
                                     const std::u16string& baseDir) {
    return entryline::Parse(keys, values, baseDir, System);
}

void CDBIniUpdater::LoadSection(const std::u16string& section, const std::u16string& file,
                                const std::u16string& baseDir) {
    CSectionLoader loader(Tree, System, baseDir);
    Ini(file).Document().ForEachKeyLine(section,
                                        [&](std::u16string_view key, std::u16string_view value,
                                            size_t) { loader.Line(key, value); });
}

void CDBIniUpdater::WriteSection(const std::u16string& section, bool eraseFirst) {
    // Every text is checked before anything changes: a line that would not
    // read back must not replace the section.
    ForEachVisited(Tree, [&](const CNode& node, int64_t) {
        if (!entryline::FitsInLine(node)) {
            throw EIniFileException(u"Unable to write to " + UserIniPath, rtl::kNotLineText);
        }
    });
    TIniFile& ini = Ini(UserIniPath);
    if (eraseFirst) {
        ini.EraseSection(section);
    }
    ForEachVisited(Tree, [&](const CNode& node, int64_t index) {
        if (std::optional<std::u16string> value = entryline::Value(node)) {
            ini.WriteString(section, entryline::Key(node, index), *value);
        }
    });
}
