// Loading a database section into the tree and writing the tree back (the
// rules are in DatabaseSection.h).
#include "sections/DatabaseSection.h"

#include <utility>

#include "base/Errors.h"
#include "sections/EntryLine.h"
#include "sections/SectionObserver.h"

using rtl::EIniFileException;

namespace databasesection {
namespace {

// Places the lines of one section in the tree, one call of Line per line.
class CSectionLoader {
public:
    CSectionLoader(CTreeContainer& tree, platform::Env& env, const std::u16string& baseDir,
                   CSectionObserver* observer)
        : tree_(tree), env_(env), baseDir_(baseDir), observer_(observer) {}

    void PassOver(size_t lineNumber, PassReason reason) {
        if (observer_ != nullptr) {
            observer_->LinePassedOver(lineNumber, reason, nullptr);
        }
    }

    void Line(std::u16string_view key, std::u16string_view value, size_t lineNumber) {
        const entryline::Form form = split_.Split(key, value);
        if (form == entryline::Form::Unusable) {
            PassOver(lineNumber, PassReason::Unusable);
            return;
        }
        if (form == entryline::Form::Neither && !baseDir_.empty()) {
            // an installer's line: nothing to resolve its path with
            PassOver(lineNumber, PassReason::NeitherForm);
            return;
        }
        SDBIniItem item = entryline::Parse(split_.Keys, split_.Values);
        entryline::Resolve(item, form, baseDir_, env_);
        const bool verbatim = baseDir_.empty() && !entryline::IsKnownKind(item.Kind);
        if (verbatim) {
            item.Kind = Verbatim;
        }
        const int32_t level = item.Level;
        CNode* node;
        if (current_ == nullptr) {
            node = tree_.AddSibling(nullptr, item);
        } else if (level == previousLevel_) {
            node = tree_.AddSibling(current_, item);
        } else if (level > previousLevel_) {
            node = tree_.AddChild(current_, item);
        } else {
            node = tree_.AddSibling(current_->ClimbToLevel(static_cast<uint32_t>(level)), item);
        }
        if (verbatim) {
            node->RawValue = value;
        }
        current_ = node;
        previousLevel_ = level;
        if (observer_ != nullptr) {
            observer_->Placed(lineNumber, *node, level);
        }
    }

private:
    CTreeContainer& tree_;
    platform::Env& env_;
    const std::u16string& baseDir_;
    CSectionObserver* observer_;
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

// Raises EIniFileException naming `fileName` when a text of a line the
// writer would write cannot stand in a line.
void CheckLines(const CTreeContainer& tree, const std::u16string& fileName) {
    ForEachVisited(tree, [&](const CNode& node, int64_t) {
        if (!entryline::FitsInLine(node)) {
            throw EIniFileException(rtl::UnableToWrite(fileName), rtl::kNotLineText);
        }
    });
}

// Writes the lines, checked before, into `target` (a document, or a file whose
// document is read only when the section is replaced or a line written).
template <class Target>
void WriteChecked(const CTreeContainer& tree, Target& target, const std::u16string& section,
                  bool eraseFirst) {
    // One key and one value buffer serve every line.
    std::u16string key;
    std::u16string value;
    rtl::KeyValueLines lines;
    ForEachVisited(tree, [&](const CNode& node, int64_t index) {
        if (entryline::ValueInto(node, value)) {
            entryline::KeyInto(node, index, key);
            lines.emplace_back(key, value);
        }
    });
    if (eraseFirst) {
        target.ReplaceSection(section, std::move(lines));
    } else if (!lines.empty()) {
        target.WriteStrings(section, std::move(lines));
    }
}

} // namespace

void Load(rtl::IniDocument& document, std::u16string_view section, CTreeContainer& tree,
          const std::u16string& baseDir, platform::Env& env, CSectionObserver* observer) {
    CSectionLoader loader(tree, env, baseDir, observer);
    document.ForEachLine(
        section,
        [&](std::u16string_view key, std::u16string_view value, size_t lineNumber) {
            loader.Line(key, value, lineNumber);
        },
        [&](std::u16string_view, size_t lineNumber) {
            loader.PassOver(lineNumber, PassReason::NoKey);
        });
}

void Write(const CTreeContainer& tree, rtl::IniDocument& document, std::u16string_view section,
           bool eraseFirst) {
    CheckLines(tree, document.Name());
    WriteChecked(tree, document, std::u16string(section), eraseFirst);
}

void Write(const CTreeContainer& tree, rtl::TIniFile& file, std::u16string_view section,
           bool eraseFirst) {
    CheckLines(tree, file.FileName());
    WriteChecked(tree, file, std::u16string(section), eraseFirst);
}

} // namespace databasesection
