// Two models of how a run places the installer's database lines, one per
// layout, kept to the code they follow (DBIniUpdaterDatabases.cpp):
// - the old layout's merge (MergeSection) keeps a current folder: a line of
//   level 0 goes on the top level, a line of level L >= 1 into the current
//   folder's ancestor at depth L - 1 when L is at most one below the current
//   folder, and is passed over otherwise; a folder line makes the new entry
//   the current folder, other lines leave it where the placement took it;
// - the current layout's loader (LoadSection) follows the line before: the
//   first line goes on the top level whatever its level, a deeper level makes
//   the entry a child of the line before (whatever its kind), the same level
//   a sibling, a shallower one a sibling of its ancestor at that depth (a
//   negative level climbs nowhere); the writer passes over a directory's
//   subtree.
#include "InstallerCheck.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "DBIniUpdater.h"
#include "LineFields.h"
#include "platform/Platform.h"
#include "rtl/Convert.h"
#include "rtl/Errors.h"
#include "rtl/IniFile.h"
#include "rtl/StringList.h"

namespace {

// Shared by every message that prints a count, level, kind or line number.
std::u16string Num(int64_t value) {
    return rtl::IntToStr(value);
}

// Single quotes set a field's text apart inside a message, so an empty field shows as ''.
std::u16string Quoted(const std::u16string& text) {
    return u"'" + text + u"'";
}

// Names used in findings; an unknown kind prints its number, so kind 7 reads "entry of kind 7".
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

// The three kinds the merge model places; Place stops before the merge model for any other kind,
// and Line reports it as an error.
bool IsKnownKind(int32_t kind) {
    return kind == Folder || kind == Database || kind == Directory;
}

// Digits with optional blanks and sign before them: what the lenient number
// conversion reads whole.
bool IsDecimal(const std::u16string& text) {
    // Leading blanks and then one sign are skipped; at least one digit must follow and nothing
    // else: " -12" passes, while "+" and "12 " fail.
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

// Replays the installer's [DATABASES] lines through both placement models of the file header, so
// each finding can say where each layout puts the entry. Line checks the field counts and warns
// about texts a run reads leniently, then Place advances both models. loaded_, folders_ and names_
// carry over between calls, so lines must arrive in file order, one call each.
class CDatabaseCheck {
public:
    CDatabaseCheck(CDBIniUpdater& updater, std::vector<SCheckFinding>& out)
        : updater_(updater), out_(out) {
        linefields::SetUpSplitter(keys_);
        linefields::SetUpSplitter(values_);
    }

    void Line(std::u16string_view key, std::u16string_view value, size_t line) {
        keys_.SetDelimitedText(key);
        values_.SetDelimitedText(value);
        // With fewer than two key fields a run passes the line over, so neither model is advanced
        // and later lines are placed as if this one were absent.
        if (keys_.Count() < 2) {
            Error(line, u"the key has " + Fields(keys_.Count()) +
                            u", a database line needs level,name,index: a run passes the line "
                            u"over");
            return;
        }
        // Only the short form (2 fields) and the long form (4 fields) are parsed; a run drops an
        // installer line with any other count, so the models skip it too.
        if (values_.Count() != 2 && values_.Count() != 4) {
            Error(line, u"the value has " + Fields(values_.Count()) +
                            u", neither 2 (,kind) nor 4 (path,detail,number,kind): a run passes "
                            u"the line over");
            return;
        }
        // Parsed with the updater's own routine and source directory, so level, kind, number and
        // path match what a run computes.
        const SDBIniItem item = updater_.ParseEntry(keys_, values_, updater_.SourceDir);
        const bool longForm = values_.Count() == 4;

        // The strict conversion only detects text that the run read leniently; the models use
        // item.Level from the parse.
        if (!rtl::TryStrToInt(keys_[0])) {
            Warning(line, u"the level " + Quoted(keys_[0]) + u" is no number: a run reads it as 0");
        }
        // The kind is the last field in both forms: index 1 in the short form, index 3 in the long
        // form.
        const std::u16string& kindText = longForm ? values_[3] : values_[1];
        const bool knownKind = IsKnownKind(item.Kind);
        // A kind that is not a number only draws a warning naming the kind the parse produced; a
        // numeric kind outside the three is an error, and Place then skips the merge model.
        if (!rtl::TryStrToInt(kindText)) {
            Warning(line, u"the kind " + Quoted(kindText) + u" is no number: a run reads it as " +
                              Num(item.Kind) + u" (" + KindName(item.Kind) + u")");
        } else if (!knownKind) {
            Error(line, u"the kind " + Num(item.Kind) +
                            u" is none of 0 (folder), 1 (database), 2 (directory): a run never "
                            u"writes the line");
        }
        // A Database's number is tested with IsDecimal and a Directory's flag with the strict
        // conversion; an empty third field is never reported.
        if (longForm && item.Kind == Database && !values_[2].empty() && !IsDecimal(values_[2])) {
            Warning(line, u"the number " + Quoted(values_[2]) +
                              u" is no number: a run reads it as " + Num(item.Number));
        }
        if (longForm && item.Kind == Directory && !values_[2].empty() &&
            !rtl::TryStrToInt(values_[2])) {
            Warning(line,
                    u"the flag " + Quoted(values_[2]) + u" is no number: a run reads it as 0");
        }

        // Placement runs before the existence checks, so one line can be reported both as
        // misplaced and as missing on disk.
        Place(item, line, knownKind);

        // item.Path is the path ParseEntry resolved against SourceDir, while the message quotes
        // the field as written.
        if (longForm && item.Kind == Database && !updater_.System.FileExists(item.Path)) {
            Warning(line, u"the database " + Quoted(values_[0]) +
                              u" does not exist under the source folder: no file " + item.Path);
        }
        if (longForm && item.Kind == Directory && !updater_.System.DirectoryExists(item.Path)) {
            Warning(line, u"the directory " + Quoted(values_[0]) +
                              u" does not exist under the source folder: no folder " + item.Path);
        }
    }

private:
    // One per depth of the loader's current path: the kind and source line of the entry at that
    // depth.
    struct LoadedEntry {
        int32_t Kind;
        size_t Line;
    };
    // One link in the merge's current folder chain; Id is what names_ uses as the parent of
    // entries inside it.
    struct MergedFolder {
        int Id;
        size_t Line;
    };
    // The first line seen for a (parent, name) key, with the id that a folder merge reuses.
    struct NameSeen {
        size_t Line;
        int Id;
        int32_t Kind;
    };

    // Singular only for one: 1 gives "1 field", 3 gives "3 fields".
    static std::u16string Fields(int n) { return Num(n) + (n == 1 ? u" field" : u" fields"); }

    void Error(size_t line, std::u16string text) { out_.push_back({line, true, std::move(text)}); }
    void Warning(size_t line, std::u16string text) {
        out_.push_back({line, false, std::move(text)});
    }

    // Runs the loader model for every line and the merge model for known kinds only. The loader's
    // result is put into words in current first, because the merge findings and the
    // hidden-under-a-directory error both quote it.
    void Place(const SDBIniItem& item, size_t line, bool knownKind) {
        const int32_t level = item.Level;

        // ---- the current layout's loader: every line that got this far
        const int loadedDepth = Load(item.Kind, line, level);
        // The first Directory above the new entry (depths 0 to size - 2) hides it, because the
        // writer skips a Directory's subtree.
        std::optional<LoadedEntry> underDirectory;
        for (size_t d = 0; d + 1 < loaded_.size(); ++d) {
            if (loaded_[d].Kind == Directory) {
                underDirectory = loaded_[d];
                break;
            }
        }
        // The entry's parent in the loader model, absent at the top level; a parent that is not a
        // folder still takes children, because the loader goes by levels only.
        const std::optional<LoadedEntry> loadedParent =
            loaded_.size() >= 2 ? std::optional<LoadedEntry>(loaded_[loaded_.size() - 2])
                                : std::nullopt;
        std::u16string current;
        if (underDirectory) {
            current = u"the current layout puts it under the directory on line " +
                      Num(static_cast<int64_t>(underDirectory->Line)) + u" and never writes it";
        } else if (loadedParent && loadedParent->Kind != Folder) {
            current = u"the current layout puts it at level " + Num(loadedDepth) + u" under the " +
                      KindName(loadedParent->Kind) + u" on line " +
                      Num(static_cast<int64_t>(loadedParent->Line));
        } else {
            current = u"the current layout writes it at level " + Num(loadedDepth);
        }

        // Unknown kinds have advanced the loader model but leave the merge state untouched.
        if (!knownKind) {
            return; // reported; the merge never places it
        }

        // ---- the old layout's merge
        int parentId = 0;
        // Level L >= 1 needs a chain of at least L folders so that folders_[L - 1] exists. With
        // folders at depths 0 and 1, levels 0, 1 and 2 are placed and level 3 is not.
        const bool placed = level == 0 || (!folders_.empty() && level >= 1 &&
                                           static_cast<size_t>(level) <= folders_.size());
        // Checked in order: a negative level, then no current folder, then a level too deep for
        // the chain; each is an error, and the merge state stays as it was.
        if (!placed) {
            std::u16string problem;
            if (level < 0) {
                problem = u"the level " + Num(level) + u" is negative";
            } else if (folders_.empty()) {
                problem = u"the level " + Num(level) + u" has no folder above it";
            } else {
                problem = u"the level " + Num(level) +
                          u" is more than one below the folder it would go in (line " +
                          Num(static_cast<int64_t>(folders_.back().Line)) + u", level " +
                          Num(static_cast<int64_t>(folders_.size() - 1)) + u")";
            }
            Error(line, problem + u": the old layout passes the line over, " + current);
            return;
        }
        // The chain is cut back to the parent's depth. For level 1 with three folders in the
        // chain, the parent is folders_[0] and only that folder stays.
        if (level >= 1) {
            parentId = folders_[static_cast<size_t>(level) - 1].Id;
            folders_.resize(static_cast<size_t>(level));
        }
        // At most one finding per placed line: being hidden by a directory outranks a level
        // mismatch, which outranks a parent that is not a folder.
        if (underDirectory) {
            Error(line, current);
        } else if (loadedDepth != level) {
            Warning(line, u"the level is " + Num(level) + u" but " + current);
        } else if (loadedParent && loadedParent->Kind != Folder) {
            Warning(line, current + u", the old layout into the folder on line " +
                              Num(static_cast<int64_t>(folders_.back().Line)));
        }

        // Names are compared lower-cased by the platform and keyed with the parent id, so the same
        // name in two different folders is no clash.
        std::u16string name = item.Name;
        updater_.System.LowerCase(name);
        int id = nextId_++;
        // Every line takes a fresh id, even on a clash; only a folder meeting a folder switches to
        // the first id, so later children of both share one parent key.
        const auto [seen, fresh] =
            names_.try_emplace({parentId, name}, NameSeen{line, id, item.Kind});
        if (!fresh) {
            const bool merged = item.Kind == Folder && seen->second.Kind == Folder;
            Warning(line,
                    u"the name " + Quoted(item.Name) + u" is already on line " +
                        Num(static_cast<int64_t>(seen->second.Line)) +
                        (merged ? u" in the same folder: the old layout merges the two folders"
                                : u" in the same folder"));
            if (merged) {
                id = seen->second.Id; // the merge goes on in the folder it found
            }
        }
        // A top-level folder starts a new chain; a deeper one has already been cut to its level
        // above, so pushing it makes it the current folder. Other kinds leave the chain as the cut
        // left it.
        if (item.Kind == Folder) {
            if (level == 0) {
                folders_.clear();
            }
            folders_.push_back({id, line});
        }
    }

    // The loader's step; returns the depth the entry gets.
    int Load(int32_t kind, size_t line, int32_t level) {
        // Mirrors CSectionLoader::Line: the first line takes depth 0 whatever its level, an equal
        // level replaces the last entry as its sibling, and a deeper level adds exactly one depth
        // however large the jump.
        if (loaded_.empty()) {
            loaded_.push_back({kind, line});
        } else if (level == previousLevel_) {
            loaded_.back() = {kind, line};
        } else if (level > previousLevel_) {
            loaded_.push_back({kind, line});
        } else {
            // A negative level converts to a very large target, so nothing is popped and the entry
            // replaces the line before. A level 1 after depth 3 pops down to two entries and
            // replaces the second.
            const uint32_t target = static_cast<uint32_t>(level);
            while (loaded_.size() > 1 && loaded_.size() - 1 > target) {
                loaded_.pop_back();
            }
            loaded_.back() = {kind, line};
        }
        // The declared level, not the depth, is kept, as in the loader, so the next comparison
        // uses what the file said.
        previousLevel_ = level;
        return static_cast<int>(loaded_.size()) - 1;
    }

    CDBIniUpdater& updater_;
    std::vector<SCheckFinding>& out_;
    rtl::TStringList keys_;
    rtl::TStringList values_;
    // The loader: the entry of the line before and its ancestors, by depth.
    std::vector<LoadedEntry> loaded_;
    int32_t previousLevel_ = 0;
    // The merge: the current folder and its ancestors, by depth (empty: none).
    std::vector<MergedFolder> folders_;
    // Names by (parent, lower-cased name); parent 0 is the top level.
    std::map<std::pair<int, std::u16string>, NameSeen> names_;
    // Ids start at 1 because 0 stands for the top level as a parent in names_.
    int nextId_ = 1;
};

// Checks [CloudServerItems] lines. It captures the exception a run raises on the fields, reports
// field counts and port-like numbers, adds the run's message to the line's first error, and warns
// about names and host pairs that repeat across lines.
class CServerCheck {
public:
    CServerCheck(CDBIniUpdater& updater, std::vector<SCheckFinding>& out)
        : updater_(updater), out_(out) {
        linefields::SetUpSplitter(keys_);
        linefields::SetUpSplitter(values_);
    }

    void Line(std::u16string_view key, std::u16string_view value, size_t line) {
        keys_.SetDelimitedText(key);
        values_.SetDelimitedText(value);
        // What the run itself raises on this line, in its own words.
        std::u16string stop;
        // The parse and the keys_[1] access run only to capture any rtl::Exception a run raises on
        // these fields; their results are discarded.
        try {
            (void)updater_.ParseServerInfo(values_);
            (void)keys_[1];
        } catch (const rtl::Exception& e) {
            stop = e.Describe();
        }
        // This line's findings start at index before, and only those can get the stop note.
        const size_t before = out_.size();
        if (values_.Count() < 10) {
            Error(line, u"the value has " + Num(values_.Count()) +
                            (values_.Count() == 1 ? u" field" : u" fields") +
                            u", a server line needs 10");
        }
        Number(line, 4, u"port");
        Number(line, 9, u"last number");
        if (keys_.Count() < 2) {
            Error(line, u"the key has " + Num(keys_.Count()) +
                            (keys_.Count() == 1 ? u" field" : u" fields") +
                            u", a server line needs 0,name,index");
        }
        // The first error of this line gets the note and ends the checks, so duplicate names and
        // hosts are looked for only on lines without errors.
        for (size_t i = before; i < out_.size(); ++i) {
            if (out_[i].Error) {
                out_[i].Text += u": a run stops here" + (stop.empty() ? u"" : u" (" + stop + u")");
                return; // the rest of this line is beside the point
            }
        }
        const std::u16string& name = keys_[1];
        const auto [byName, freshName] = names_.try_emplace(name, line);
        if (!freshName) {
            Warning(line, u"the server name " + Quoted(name) + u" is already on line " +
                              Num(static_cast<int64_t>(byName->second)));
        }
        // Hosts are keyed by the first two value fields joined with a comma. A repeat is reported
        // only when the name is new, so a fully duplicated line draws one warning, not two.
        const auto [byHost, freshHost] = hosts_.try_emplace(values_[0] + u"," + values_[1], line);
        if (!freshHost && freshName) {
            Warning(line, u"the host texts " + Quoted(values_[0]) + u", " + Quoted(values_[1]) +
                              u" are already on line " + Num(static_cast<int64_t>(byHost->second)));
        }
    }

private:
    void Error(size_t line, std::u16string text) { out_.push_back({line, true, std::move(text)}); }
    void Warning(size_t line, std::u16string text) {
        out_.push_back({line, false, std::move(text)});
    }

    // Fields past the count are left to the count error. Out of range is only a warning because a
    // run keeps the value modulo 65536: 70000 is kept as 4464, and -1 as 65535.
    void Number(size_t line, int index, const std::u16string& what) {
        if (values_.Count() <= index) {
            return;
        }
        const std::u16string& text = values_[index];
        const std::optional<int32_t> n = rtl::TryStrToInt(text);
        if (!n) {
            Error(line, u"the " + what + u" " + Quoted(text) + u" is no integer");
        } else if (*n < 0 || *n > 65535) {
            Warning(line, u"the " + what + u" " + Num(*n) +
                              u" does not fit 0..65535: a run keeps " +
                              Num(static_cast<uint16_t>(*n)));
        }
    }

    CDBIniUpdater& updater_;
    std::vector<SCheckFinding>& out_;
    rtl::TStringList keys_;
    rtl::TStringList values_;
    std::map<std::u16string, size_t> names_;
    std::map<std::u16string, size_t> hosts_;
};

} // namespace

std::vector<SCheckFinding> CheckInstaller(CDBIniUpdater& updater) {
    std::vector<SCheckFinding> findings;
    if (!updater.System.FileExists(updater.InstallerIniPath)) {
        findings.push_back({0, true, u"no such file: a run stops with \"Could not locate file\""});
        return findings;
    }
    rtl::IniDocument& document = updater.Ini(updater.InstallerIniPath).Document();
    // Counts the lines of both sections together, so the warning below appears only when both
    // sections are empty.
    size_t lines = 0;
    CDatabaseCheck databases(updater, findings);
    document.ForEachKeyLine(u"DATABASES",
                            [&](std::u16string_view key, std::u16string_view value, size_t line) {
                                ++lines;
                                databases.Line(key, value, line);
                            });
    CServerCheck servers(updater, findings);
    document.ForEachKeyLine(u"CloudServerItems",
                            [&](std::u16string_view key, std::u16string_view value, size_t line) {
                                ++lines;
                                servers.Line(key, value, line);
                            });
    if (lines == 0) {
        findings.push_back(
            {0, false, u"no line in [DATABASES] or [CloudServerItems]: a run adds nothing"});
    }
    std::stable_sort(
        findings.begin(), findings.end(),
        [](const SCheckFinding& a, const SCheckFinding& b) { return a.Line < b.Line; });
    return findings;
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
    out += Num(errors) + (errors == 1 ? u" error, " : u" errors, ") + Num(warnings) +
           (warnings == 1 ? u" warning\n" : u" warnings\n");
    return out;
}
