// --check (InstallerCheck.h). [DATABASES] is read twice, by the run's own
// code each time: first by the loader of the current layout, then line by
// line by the line parser (entryline: numbers that are no numbers, files that
// do not exist), whose entry the merge of the old one takes. The loader's and
// the merge's observers turn their verdicts into findings. What the check
// keeps of a line between the reads is a few numbers (the loader's verdict),
// and of the trees only the merge's: the loader's goes before the merge
// begins.
// [CloudServerItems] is read line by line through the loader's own reader,
// past a line that would stop a run, so that every bad line is found at once.
#include "cli/InstallerCheck.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "base/Convert.h"
#include "base/Errors.h"
#include "ini/IniFile.h"
#include "platform/Platform.h"
#include "sections/DatabaseMerge.h"
#include "sections/DatabaseSection.h"
#include "sections/EntryLine.h"
#include "sections/LineFields.h"
#include "sections/SectionNames.h"
#include "sections/SectionObserver.h"
#include "sections/ServerLine.h"

namespace {

using section::kDatabases;
using section::kServers;

std::u16string Num(int64_t value) {
    return rtl::IntToStr(value);
}

std::u16string Quoted(std::u16string_view text) {
    return u"'" + std::u16string(text) + u"'";
}

std::u16string Fields(int n) {
    return Num(n) + (n == 1 ? u" field" : u" fields");
}

std::u16string KindName(int32_t kind) {
    switch (kind) {
    case Folder:
        return u"folder";
    case Database:
        return u"database";
    case Directory:
        return u"directory";
    default:
        return u"entry of kind " + Num(kind);
    }
}

// Digits with optional blanks and sign before them: what the lenient number
// conversion reads whole.
bool IsDecimal(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) {
        ++i;
    }
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        ++i;
    }
    if (i == text.size()) {
        return false;
    }
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
                       [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// The findings of a line come in the order of the reads that made them.
enum class Read { Fields, Level, Placement, Files };

class CFindings;
void UnclosedQuotes(CFindings& out, size_t line, std::u16string_view key,
                    std::u16string_view value);

class CFindings {
public:
    void Error(size_t line, Read read, std::u16string text) {
        all_.push_back({read, {line, true, std::move(text)}});
    }
    void Warning(size_t line, Read read, std::u16string text) {
        all_.push_back({read, {line, false, std::move(text)}});
    }

    // By line, then by read, else in the order they came.
    std::vector<SCheckFinding> Sorted() {
        std::stable_sort(all_.begin(), all_.end(), [](const auto& a, const auto& b) {
            return a.second.Line != b.second.Line ? a.second.Line < b.second.Line
                                                  : a.first < b.first;
        });
        std::vector<SCheckFinding> out;
        out.reserve(all_.size());
        for (auto& [read, finding] : all_) {
            out.push_back(std::move(finding));
        }
        return out;
    }

private:
    std::vector<std::pair<Read, SCheckFinding>> all_;
};

// A key or value whose last field opens a double quote that is never
// closed: the splitter takes the rest of the text into that field.
void UnclosedQuotes(CFindings& out, size_t line, std::u16string_view key,
                    std::u16string_view value) {
    for (const auto& [text, what] : {std::pair{key, u"key"}, std::pair{value, u"value"}}) {
        if (linefields::HasUnclosedQuote(text)) {
            out.Error(line, Read::Fields,
                      u"a double quote in the " + std::u16string(what) +
                          u" is never closed: a run reads the rest of the " + std::u16string(what) +
                          u" as one field");
        }
    }
}

// The finding on a line that is no key line.
std::u16string NoKeyLine(std::u16string_view text) {
    const size_t eq = text.find(u'=');
    return eq == std::u16string_view::npos
               ? u"the line has no \"=\" (key=value): a run passes it over"
               : u"the line has no key before its \"=\": a run passes it over";
}

// ---- [DATABASES] ------------------------------------------------------------------

// The line parser's findings.
class CDatabaseFields {
public:
    CDatabaseFields(platform::Env& env, const std::u16string& sourceDir, CFindings& out)
        : env_(env), sourceDir_(sourceDir), out_(out) {}

    // The findings of one line; the line's entry, joined to the source
    // folder, when it has one of the two forms.
    std::optional<SDBIniItem> Line(std::u16string_view key, std::u16string_view value,
                                   size_t line) {
        const entryline::Form form = split_.Split(key, value);
        const rtl::TStringList& keys = split_.Keys;
        const rtl::TStringList& values = split_.Values;
        UnclosedQuotes(out_, line, key, value);
        if (keys.Count() < 2) {
            out_.Error(line, Read::Fields,
                       u"the key has " + Fields(keys.Count()) +
                           u", a database line needs level,name,index: a run passes the line "
                           u"over");
            return std::nullopt;
        }
        if (form != entryline::Form::Short && form != entryline::Form::Long) {
            out_.Error(line, Read::Fields,
                       u"the value has " + Fields(values.Count()) +
                           u", neither 2 (,kind) nor 4 (path,detail,number,kind): a run passes "
                           u"the line over");
            return std::nullopt;
        }
        SDBIniItem item = entryline::Parse(keys, values);
        entryline::Resolve(item, form, sourceDir_, env_);
        const entryline::STexts texts = entryline::Texts(keys, values);
        const bool longForm = form == entryline::Form::Long;

        if (item.Name.empty() && entryline::IsKnownKind(item.Kind)) {
            out_.Error(line, Read::Fields,
                       u"the name is empty: a run writes the " + KindName(item.Kind) +
                           u" without a name");
        }
        if ((item.Kind == Database || item.Kind == Directory) && !item.Path.empty()) {
            // A database and a directory with one path: the merge takes the
            // directory for the database (by its path) and renames it, so that
            // the directory's own line no longer finds it.
            std::u16string path = item.Path;
            env_.LowerCase(path);
            // The first line of each kind with the path: [0] a database, [1] a
            // directory.
            std::array<size_t, 2>& first = paths_[path];
            const size_t mine = item.Kind == Database ? 0 : 1;
            const size_t other = first[1 - mine];
            if (first[mine] == 0) {
                first[mine] = line;
            }
            if (other != 0) {
                out_.Error(line, Read::Fields,
                           u"the " + KindName(mine == 0 ? Directory : Database) + u" on line " +
                               Num(static_cast<int64_t>(other)) +
                               u" has the same path: a run may take the one for the other, and "
                               u"a second run changes the settings file again");
            }
        }

        if (!rtl::TryStrToInt(texts.Level)) {
            out_.Warning(line, Read::Fields,
                         u"the level " + Quoted(texts.Level) +
                             u" is no number: a run reads it as 0");
        }
        if (!rtl::TryStrToInt(texts.Kind)) {
            out_.Warning(line, Read::Fields,
                         u"the kind " + Quoted(texts.Kind) + u" is no number: a run reads it as " +
                             Num(item.Kind) + u" (" + KindName(item.Kind) + u")");
        } else if (!entryline::IsKnownKind(item.Kind)) {
            out_.Error(line, Read::Fields,
                       u"the kind " + Num(item.Kind) +
                           u" is none of 0 (folder), 1 (database), 2 (directory): a run never "
                           u"writes the line");
        }
        if (longForm && item.Kind == Database && !texts.Number.empty() &&
            !IsDecimal(texts.Number)) {
            out_.Warning(line, Read::Fields,
                         u"the number " + Quoted(texts.Number) +
                             u" is no number: a run reads it as " + Num(item.Number));
        }
        if (longForm && item.Kind == Directory && !texts.Number.empty() &&
            !rtl::TryStrToInt(texts.Number)) {
            out_.Warning(line, Read::Fields,
                         u"the flag " + Quoted(texts.Number) +
                             u" is no number: a run reads it as 0");
        }
        if (longForm && item.Kind == Database && !env_.FileExists(item.Path)) {
            out_.Warning(line, Read::Files,
                         u"the database " + Quoted(texts.Path) +
                             u" does not exist under the source folder: no file " + item.Path);
        }
        if (longForm && item.Kind == Directory && !env_.DirectoryExists(item.Path)) {
            out_.Warning(line, Read::Files,
                         u"the directory " + Quoted(texts.Path) +
                             u" does not exist under the source folder: no folder " + item.Path);
        }
        return item;
    }

private:
    platform::Env& env_;
    const std::u16string& sourceDir_;
    CFindings& out_;
    entryline::CSplitter split_;
    // By lower-cased path, the first line of a Database and of a Directory
    // with it (0: none).
    std::unordered_map<std::u16string, std::array<size_t, 2>> paths_;
};

// Where the current layout's loader put a line's entry: 20 bytes a line, the
// words made when a finding needs them.
struct SLoaded {
    enum class Where : uint8_t {
        Written,
        UnderDirectory, // never written
        UnderOther,     // under a database or an entry of another kind
    };
    uint32_t Line = 0;
    uint32_t Depth = 0;
    uint32_t Other = 0;          // the line of the directory above it, or of its parent
    int32_t ParentKind = Folder; // UnderOther
    Where At = Where::Written;

    // "the current layout ..."
    std::u16string Text() const {
        switch (At) {
        case Where::UnderDirectory:
            return u"the current layout puts it under the directory on line " + Num(Other) +
                   u" and never writes it";
        case Where::UnderOther:
            return u"the current layout puts it at level " + Num(Depth) + u" under the " +
                   KindName(ParentKind) + u" on line " + Num(Other);
        case Where::Written:
            break;
        }
        return u"the current layout writes it at level " + Num(Depth);
    }
};

// The loader's verdicts, kept for the merge's findings. The loader appends
// every entry at the end of the path from the top to the entry before it
// (DatabaseSection.h): the nodes of that path, with their lines, are all that
// is kept of its tree.
class CLoaderVerdicts : public CSectionObserver {
public:
    void Placed(size_t line, const CNode& node, int32_t) override {
        while (!path_.empty() && path_.back().Node != node.Parent) {
            path_.pop_back();
        }
        if (node.Parent != nullptr && path_.empty()) {
            throw std::logic_error("the loader placed an entry off the path to its last one");
        }
        SLoaded loaded;
        loaded.Line = static_cast<uint32_t>(line);
        loaded.Depth = node.Level;
        // The line of the topmost Directory above the node: its parent's,
        // else the parent itself when it is one.
        uint32_t directory = 0;
        if (node.Parent != nullptr) {
            const SOnPath& parent = path_.back();
            directory = parent.Directory != 0            ? parent.Directory
                        : node.Parent->Kind == Directory ? parent.Line
                                                         : 0;
            if (directory != 0) {
                loaded.At = SLoaded::Where::UnderDirectory;
                loaded.Other = directory;
            } else if (node.Parent->Kind != Folder) {
                loaded.At = SLoaded::Where::UnderOther;
                loaded.ParentKind = node.Parent->Kind;
                loaded.Other = parent.Line;
            }
        }
        path_.push_back({&node, loaded.Line, directory});
        loaded_.push_back(loaded);
    }

    // The verdicts in line order, once the loader is done.
    std::vector<SLoaded> Take() {
        path_ = {};
        return std::move(loaded_);
    }

private:
    struct SOnPath {
        const CNode* Node;
        uint32_t Line;
        uint32_t Directory; // the line of the topmost Directory above it, 0 for none
    };
    std::vector<SOnPath> path_;
    std::vector<SLoaded> loaded_;
};

// The loader's verdicts by line, asked for in line order (a step back is
// looked up by halving).
class CLoadedLines {
public:
    explicit CLoadedLines(std::vector<SLoaded> lines) : lines_(std::move(lines)) {}

    const SLoaded& At(size_t line) {
        if (next_ > 0 && lines_[next_ - 1].Line >= line) {
            next_ = static_cast<size_t>(
                std::lower_bound(lines_.begin(),
                                 lines_.begin() + static_cast<std::ptrdiff_t>(next_), line,
                                 [](const SLoaded& l, size_t n) { return l.Line < n; }) -
                lines_.begin());
        }
        while (next_ < lines_.size() && lines_[next_].Line < line) {
            ++next_;
        }
        if (next_ == lines_.size() || lines_[next_].Line != line) {
            throw std::out_of_range("the loader has no verdict on the line");
        }
        return lines_[next_++];
    }

private:
    std::vector<SLoaded> lines_;
    size_t next_ = 0;
};

// By node: the line that last placed or matched it (First), the line that
// placed it (Second).
struct SLines {
    uint32_t First = 0; // a section has fewer than 2^32 lines (its file's size is bounded)
    uint32_t Second = 0;
};

// The merge's verdicts as findings.
class CMergeVerdicts : public CSectionObserver {
public:
    CMergeVerdicts(platform::Env& env, CLoadedLines& loaded, CFindings& out)
        : env_(env), loaded_(loaded), out_(out) {}

    // The key line the merge reads next, and its entry when it has one: the
    // entry its verdicts are about.
    void NextLine(const std::optional<SDBIniItem>& entry, size_t line) {
        Flush();
        line_ = line;
        item_ = entry;
    }

    void LinePassedOver(size_t line, PassReason reason, const CNode* folder) override {
        if (reason != PassReason::NoPlace) {
            return; // the line parser has said why
        }
        out_.Error(line, Read::Placement,
                   LevelProblem(Item(line).Level, folder) +
                       u": the old layout passes the line over, " + loaded_.At(line).Text());
    }

    void Placed(size_t line, const CNode& node, int32_t) override {
        lines_[&node] = {0, static_cast<uint32_t>(line)};
        Verdict(line, node, std::nullopt);
    }

    void Matched(size_t line, const CNode& node, MatchKind how) override {
        matchedFrom_ = LineOf(&node);
        Verdict(line, node, how);
    }

    void FoundOutOfPlace(size_t line, const CNode&, const CNode* folder) override {
        out_.Error(line, Read::Level,
                   LevelProblem(Item(line).Level, folder) +
                       u": the old layout finds it as the entry on line " + Num(matchedFrom_) +
                       u" instead of placing it, and a run into a settings file that holds more "
                       u"may find another");
    }

    // The merge tells a line's duplicates in the order of its index of the
    // tree (by address): they are told here by the lines they name, updates
    // first, once the line is done (Flush).
    void DuplicateUpdated(size_t line, const CNode& node) override {
        duplicates_.push_back({line, false, LineOf(&node)});
    }

    void DuplicateRemoved(size_t line, const CNode& node) override {
        duplicates_.push_back({line, true, LineOf(&node)});
        const CNode* end = node.GetNextSkippingChildren();
        for (const CNode* n = &node; n != end; n = n->GetNext()) {
            lines_.erase(n); // its memory may hold a later node
        }
    }

    // The duplicates of the last line.
    void Flush() {
        std::sort(duplicates_.begin(), duplicates_.end(),
                  [](const SDuplicate& a, const SDuplicate& b) {
                      return a.Removed != b.Removed ? b.Removed : a.Named < b.Named;
                  });
        for (const SDuplicate& d : duplicates_) {
            if (d.Removed) {
                out_.Error(d.Line, Read::Placement,
                           u"the database on line " + Num(d.Named) +
                               u" has the same number: the old layout removes it");
            } else {
                out_.Warning(d.Line, Read::Placement,
                             u"the database on line " + Num(d.Named) +
                                 u" has the same path: the old layout gives it this line's name, "
                                 u"detail and number");
            }
        }
        duplicates_.clear();
    }

private:
    // Why the merge cannot place an entry of `level` with `folder` current.
    std::u16string LevelProblem(int32_t level, const CNode* folder) const {
        std::u16string problem = u"the level " + Num(level);
        if (level < 0) {
            problem += u" is negative";
        } else if (folder == nullptr) {
            problem += u" has no folder above it";
        } else {
            problem += u" is more than one below the folder it would go in (line " +
                       Num(LineOf(folder)) + u", level " + Num(folder->Level) + u")";
        }
        return problem;
    }

    void Verdict(size_t line, const CNode& node, std::optional<MatchKind> how) {
        const SDBIniItem& item = Item(line);
        const SLoaded& loaded = loaded_.At(line);
        if (loaded.At == SLoaded::Where::UnderDirectory) {
            out_.Error(line, Read::Placement, loaded.Text());
        } else if (loaded.Depth != static_cast<uint32_t>(item.Level)) {
            out_.Warning(line, Read::Placement,
                         u"the level is " + Num(item.Level) + u" but " + loaded.Text());
        } else if (loaded.At == SLoaded::Where::UnderOther) {
            out_.Warning(line, Read::Placement,
                         loaded.Text() + (node.Parent != nullptr
                                              ? u", the old layout into the folder on line " +
                                                    Num(LineOf(node.Parent))
                                              : u", the old layout on the top level"));
        }

        std::u16string name = item.Name;
        env_.LowerCase(name);
        const auto [seen, fresh] = names_.try_emplace({node.Parent, std::move(name)}, line);
        if (how == MatchKind::Name && item.Kind == Folder) {
            out_.Warning(line, Read::Placement,
                         u"the name " + Quoted(item.Name) + u" is already on line " +
                             Num(PlacedBy(&node)) +
                             u" in the same folder: the old layout merges the two folders");
        } else if (!fresh) {
            out_.Warning(line, Read::Placement,
                         u"the name " + Quoted(item.Name) + u" is already on line " +
                             Num(static_cast<int64_t>(seen->second)) + u" in the same folder");
        }
        if (how == MatchKind::Path) {
            out_.Warning(line, Read::Placement,
                         u"the path is already on line " + Num(LineOf(&node)) +
                             u": the old layout updates that " + KindName(node.Kind) +
                             u" instead of adding one");
        } else if (how == MatchKind::Number) {
            out_.Error(line, Read::Placement,
                       u"the number " + Num(item.Number) + u" is already on line " +
                           Num(LineOf(&node)) + u": the old layout updates that " +
                           KindName(node.Kind) +
                           u" instead of adding one, and keeps one of the "
                           u"two");
        } else if (how == MatchKind::InDirectory) {
            out_.Warning(line, Read::Placement,
                         u"the database lies in the directory on line " + Num(LineOf(&node)) +
                             u": the old layout adds nothing");
        }
        lines_[&node].First = static_cast<uint32_t>(line);
    }

    // The entry of `line`, the line the merge reads.
    const SDBIniItem& Item(size_t line) const {
        if (!item_ || line != line_) {
            throw std::out_of_range("a verdict on a line the merge does not read");
        }
        return *item_;
    }

    // The line that last placed or matched the node.
    int64_t LineOf(const CNode* node) const {
        const auto found = lines_.find(node);
        return found != lines_.end() ? static_cast<int64_t>(found->second.First) : 0;
    }
    // The line that placed it.
    int64_t PlacedBy(const CNode* node) const {
        const auto found = lines_.find(node);
        return found != lines_.end() ? static_cast<int64_t>(found->second.Second) : 0;
    }

    platform::Env& env_;
    CLoadedLines& loaded_;
    CFindings& out_;
    size_t line_ = 0;
    std::optional<SDBIniItem> item_; // of line_, when it has one
    std::unordered_map<const CNode*, SLines> lines_;
    int64_t matchedFrom_ = 0; // the line of the node the last match found
    struct SDuplicate {
        size_t Line;
        bool Removed;  // else updated
        int64_t Named; // the line of the duplicate
    };
    std::vector<SDuplicate> duplicates_; // of the line the merge reads
    // The first line of each lower-cased name, by the folder it is in (null:
    // the top level) and the name.
    struct SFolderNameHash {
        size_t operator()(const std::pair<const CNode*, std::u16string>& key) const {
            return std::hash<const CNode*>{}(key.first) * 31 +
                   std::hash<std::u16string>{}(key.second);
        }
    };
    std::unordered_map<std::pair<const CNode*, std::u16string>, size_t, SFolderNameHash> names_;
};

// Returns the number of lines of the section.
size_t CheckDatabases(rtl::IniDocument& document, platform::Env& env,
                      const std::u16string& sourceDir, CFindings& out) {
    CLoadedLines loaded = [&] {
        CLoaderVerdicts loader;
        CTreeContainer tree;
        databasesection::Load(document, kDatabases, tree, sourceDir, env, &loader);
        return CLoadedLines(loader.Take());
    }();
    // The merge line by line as databasesection::Merge runs it, each line's
    // entry parsed once: for the line's own findings, for the verdicts, and
    // for the merge.
    size_t lines = 0;
    CDatabaseFields fields(env, sourceDir, out);
    CMergeVerdicts verdicts(env, loaded, out);
    CTreeContainer merged;
    CDatabaseMerge merge(merged, env, sourceDir, &verdicts);
    document.ForEachLine(
        kDatabases,
        [&](std::u16string_view key, std::u16string_view value, size_t line) {
            ++lines;
            const std::optional<SDBIniItem> entry = fields.Line(key, value, line);
            verdicts.NextLine(entry, line);
            if (entry) {
                merge.Merge(*entry, line);
            } else {
                merge.Line(key, value, line); // passed over
            }
        },
        [&](std::u16string_view text, size_t line) {
            out.Error(line, Read::Fields, NoKeyLine(text));
        });
    verdicts.Flush();
    return lines;
}

// ---- [CloudServerItems] -------------------------------------------------------------

class CServerCheck {
public:
    explicit CServerCheck(CFindings& out) : out_(out) {}

    void OtherLine(std::u16string_view text, size_t line) {
        out_.Error(line, Read::Fields, NoKeyLine(text));
    }

    void Line(std::u16string_view key, std::u16string_view value, size_t line) {
        UnclosedQuotes(out_, line, key, value);
        // What the run itself makes of this line, or raises on it in its own
        // words.
        std::optional<Vek::CDataServerInfo> record;
        std::u16string stop;
        try {
            record = reader_.Read(key, value);
        } catch (const rtl::Exception& e) {
            stop = e.Describe();
        }
        const rtl::TStringList& keys = reader_.Keys;
        const rtl::TStringList& values = reader_.Values;
        std::vector<SCheckFinding> found;
        if (values.Count() < serverline::kValueFields) {
            found.push_back({line, true,
                             u"the value has " + Fields(values.Count()) +
                                 u", a server line needs " + Num(serverline::kValueFields)});
        }
        Number(found, line, values, serverline::kPortField, u"port");
        Number(found, line, values, serverline::kNumber10Field, u"last number");
        if (keys.Count() <= serverline::kNameField) {
            found.push_back(
                {line, true,
                 u"the key has " + Fields(keys.Count()) + u", a server line needs 0,name,index"});
        }
        // The first error says where a run stops; the rest of this line is
        // beside the point.
        const auto error = std::find_if(found.begin(), found.end(),
                                        [](const SCheckFinding& f) { return f.Error; });
        if (error != found.end()) {
            error->Text += u": a run stops here" + (stop.empty() ? u"" : u" (" + stop + u")");
        }
        for (SCheckFinding& f : found) {
            if (f.Error) {
                out_.Error(line, Read::Fields, std::move(f.Text));
            } else {
                out_.Warning(line, Read::Fields, std::move(f.Text));
            }
        }
        if (error != found.end() || !record) {
            return;
        }
        if (record->Name.empty()) {
            out_.Error(line, Read::Fields, u"the server name is empty");
        }
        // Two servers with one name: the merge gives a server of the user's
        // with that name the values of each in turn, and a second run the
        // two servers a first run appended; one of them is lost.
        const auto [byName, freshName] = names_.try_emplace(record->Name, line);
        if (!freshName) {
            out_.Error(line, Read::Fields,
                       u"the server name " + Quoted(record->Name) + u" is already on line " +
                           Num(static_cast<int64_t>(byName->second)) +
                           u": a run overwrites that server with this one (a second run at the "
                           u"latest)");
        }
        const auto [byHost, freshHost] =
            hosts_.try_emplace(record->Text1 + u"," + record->Text2, line);
        if (!freshHost && freshName) {
            out_.Warning(line, Read::Fields,
                         u"the host texts " + Quoted(record->Text1) + u", " +
                             Quoted(record->Text2) + u" are already on line " +
                             Num(static_cast<int64_t>(byHost->second)));
        }
    }

private:
    // A number field the run converts, if the line has it.
    static void Number(std::vector<SCheckFinding>& found, size_t line,
                       const rtl::TStringList& values, int index, const std::u16string& what) {
        if (values.Count() <= index) {
            return;
        }
        const std::u16string& text = values[index];
        const std::optional<int32_t> n = rtl::TryStrToInt(text);
        if (!n) {
            found.push_back({line, true, u"the " + what + u" " + Quoted(text) + u" is no integer"});
        } else if (*n < 0 || *n > 65535) {
            found.push_back({line, false,
                             u"the " + what + u" " + Num(*n) +
                                 u" does not fit 0..65535: a run keeps " +
                                 Num(static_cast<uint16_t>(*n))});
        }
    }

    CFindings& out_;
    serverline::CReader reader_;
    std::map<std::u16string, size_t> names_;
    std::map<std::u16string, size_t> hosts_;
};

} // namespace

std::vector<SCheckFinding> CheckInstaller(platform::Env& env, const std::u16string& installerPath,
                                          const std::u16string& sourceDir) {
    CFindings findings;
    if (!env.FileExists(installerPath)) {
        findings.Error(0, Read::Fields,
                       u"no such file: a run stops with \"Could not locate file\"");
        return findings.Sorted();
    }
    rtl::TIniFile ini(installerPath, env);
    rtl::IniDocument& document = ini.Document();
    if (!document.IsText()) {
        // NUL bytes without a UTF-16 byte-order mark: a run reads no section.
        const std::string& bytes = document.Original();
        const size_t nul = bytes.find('\0');
        const size_t line =
            1 + static_cast<size_t>(std::count(
                    bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(nul), '\n'));
        findings.Error(line, Read::Fields,
                       u"the file is not text: it holds a NUL byte (UTF-16 needs its byte-order "
                       u"mark): a run reads nothing from it");
        return findings.Sorted();
    }
    size_t lines = CheckDatabases(document, env, sourceDir, findings);
    CServerCheck servers(findings);
    document.ForEachLine(
        kServers,
        [&](std::u16string_view key, std::u16string_view value, size_t line) {
            ++lines;
            servers.Line(key, value, line);
        },
        [&](std::u16string_view text, size_t line) { servers.OtherLine(text, line); });
    if (lines == 0) {
        findings.Warning(0, Read::Fields,
                         u"no line in [DATABASES] or [CloudServerItems]: a run adds nothing");
    }
    return findings.Sorted();
}

std::u16string FormatFindings(const std::u16string& fileName,
                              const std::vector<SCheckFinding>& findings) {
    std::u16string out;
    int64_t errors = 0;
    int64_t warnings = 0;
    for (const SCheckFinding& f : findings) {
        out += fileName;
        if (f.Line != 0) {
            out += u":" + Num(static_cast<int64_t>(f.Line));
        }
        out += f.Error ? u": error: " : u": warning: ";
        out += f.Text;
        out += u"\n";
        (f.Error ? errors : warnings) += 1;
    }
    out += fileName + u": " + Num(errors) + (errors == 1 ? u" error, " : u" errors, ") +
           Num(warnings) + (warnings == 1 ? u" warning\n" : u" warnings\n");
    return out;
}
