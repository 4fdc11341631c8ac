// The database sections: the entry line, loading a section into the tree,
// merging the installer's entries into it and writing it back.
//
// Entry line: key "level,name,index", value either the short form ",kind"
// (2 fields) or the long form "path,detail,number,kind" (4 fields).
//
// Decisions that keep a user's entries safe across rewrites:
// - A line of the user's file whose value has neither form (for instance a
//   path with a comma that an older writer left unquoted), or whose kind is
//   none of Folder, Database and Directory (a newer version of the desktop
//   application may write more kinds), becomes a Verbatim entry: it keeps its
//   value text as read (RawValue), takes its place by its level, is never
//   matched, and is written back with that value (its key gets the new level
//   and index), so the lines below it keep their levels. The installer's
//   lines of neither form are passed over, both when they are merged and when
//   they are loaded with a base directory (their relative paths could not be
//   resolved).
// - The first accepted line of a loaded section goes on the top level
//   whatever its level; the level it declared becomes the previous level.
// - Paths: one leading separator of a path field is dropped before the field
//   is joined to the base directory, except with an empty base directory
//   (the user's own file, which holds absolute paths) for a path that begins
//   with two backslashes (UNC) or with '/' (an absolute POSIX path): those
//   stay as they are, so a stored path reads back as it was written.
// - The merge searches the list where the entry would be placed: the
//   top-level chain for level 0; the children of ClimbToLevel(folder, L - 1)
//   for 1 <= L <= folder's Level + 1; otherwise the current folder's
//   children (the top-level chain without one). A matched entry moves the
//   current folder as its placement would, and a newly placed Database
//   updates and removes its duplicates as a matched one does, so a second
//   run with the same installer finds every entry where the first run put it
//   and changes nothing. For the same reason an unmatched entry of a kind
//   that is never written is not placed: it would add no line, only shift
//   the indexes of the lines after it on every run.
// - Number 0 and an empty path mean "none": they match nothing and make
//   UpdateDuplicates update or remove nothing. A Database entry that has
//   neither (a short-form ",1" line) would then be added again on every run;
//   it matches a Database of the scope that has neither either, by its
//   lower-cased name, and updates its name and detail.
// - Writing: a name, path or detail that contains a comma or begins with a
//   double quote is written as a quoted field with its quotes doubled, so it
//   reads back as it was; every other field is written as is. A name cannot
//   carry "=" in an INI key (the line splits at the first "="): each "=" of a
//   name is written as "_". Names read from a file never hold one.

#include <string_view>

#include "DBIniUpdater.h"
#include "platform/Platform.h"
#include "rtl/Convert.h"
#include "rtl/Errors.h"
#include "rtl/IniFile.h"
#include "rtl/StringList.h"

namespace {

void SetUpSplitter(TStringList& list) {
    list.StrictDelimiter = true;
    list.Delimiter = u',';
    list.QuoteChar = u'"';
}

bool IsKnownKind(int32_t kind) {
    return kind == Folder || kind == Database || kind == Directory;
}

// A field of an entry line: quoted (inner quotes doubled) when it would not
// read back otherwise.
std::u16string LineField(const std::u16string& text) {
    if (text.find(u',') == std::u16string::npos && (text.empty() || text.front() != u'"')) {
        return text;
    }
    std::u16string out = u"\"";
    for (char16_t c : text) {
        out.push_back(c);
        if (c == u'"') {
            out.push_back(u'"');
        }
    }
    out.push_back(u'"');
    return out;
}

std::u16string KeyNameField(std::u16string name) {
    for (char16_t& c : name) {
        if (c == u'=') {
            c = u'_';
        }
    }
    return LineField(name);
}

} // namespace

SDBIniItem CDBIniUpdater::ParseEntry(const TStrings& keys, const TStrings& values,
                                     const std::u16string& baseDir) {
    SDBIniItem item;
    item.Level = rtl::StrToIntDef(keys[0], 0);
    item.Name = keys[1];
    if (values.Count() == 4) {
        item.Kind = rtl::StrToIntDef(values[3], Database);
        if (item.Kind == Database || item.Kind == Directory) {
            std::u16string path = values[0];
            const bool keepsRoot =
                baseDir.empty() && (path.starts_with(u"\\\\") || path.starts_with(u"/"));
            if (!keepsRoot && !path.empty() && System.IsSeparator(path.front())) {
                path.erase(0, 1);
            }
            item.Path = System.FullPath(baseDir + path);
            if (item.Kind == Database) {
                item.Detail = values[1];
                item.Number = rtl::StrToUIntPrefix(values[2]);
            } else {
                item.Flag = rtl::StrToIntDef(values[2], 0) != 0;
            }
        }
    } else if (values.Count() == 2) {
        item.Kind = rtl::StrToIntDef(values[1], Folder);
    } else {
        item.Kind = Verbatim;
    }
    return item;
}

void CDBIniUpdater::LoadSection(const std::u16string& section, const std::u16string& file,
                                const std::u16string& baseDir) {
    TStringList keys;
    TStringList values;
    SetUpSplitter(keys);
    SetUpSplitter(values);
    TStringList lines;
    {
        TIniFile& ini = Ini(file);
        ini.ReadSectionValues(section, lines);
    }

    CNode* current = nullptr;
    int32_t previousLevel = 0;
    for (int i = 0; i < lines.Count(); ++i) {
        std::u16string value = lines.ValueFromIndex(i);
        keys.SetDelimitedText(lines.Names(i));
        values.SetDelimitedText(value);
        if (values.Count() < 2 || keys.Count() < 2) {
            continue;
        }
        const bool neitherForm = values.Count() != 2 && values.Count() != 4;
        if (neitherForm && !baseDir.empty()) {
            continue; // an installer's line: nothing to resolve its path with
        }
        SDBIniItem item = ParseEntry(keys, values, baseDir);
        const bool verbatim = baseDir.empty() && !IsKnownKind(item.Kind);
        if (verbatim) {
            item.Kind = Verbatim;
        }
        const int32_t level = item.Level;
        CNode* node;
        if (current == nullptr) {
            node = Tree.AddSibling(nullptr, item);
        } else if (level == previousLevel) {
            node = Tree.AddSibling(current, item);
        } else if (level > previousLevel) {
            node = Tree.AddChild(current, item);
        } else {
            node = Tree.AddSibling(ClimbToLevel(current, static_cast<uint32_t>(level)), item);
        }
        if (verbatim) {
            node->RawValue = std::move(value);
        }
        current = node;
        previousLevel = level;
    }
}

namespace {

// The folder whose children an entry of `level` goes among when a current
// folder is set: the current folder or its ancestor at depth level - 1; null
// when the level does not fit below the current folder (or is 0).
CNode* PlacementParent(CDBIniUpdater& updater, CNode* folder, int32_t level) {
    if (folder == nullptr || level < 1 ||
        static_cast<uint64_t>(level) > uint64_t{folder->Level} + 1) {
        return nullptr;
    }
    return updater.ClimbToLevel(folder, static_cast<uint32_t>(level) - 1);
}

} // namespace

void CDBIniUpdater::MergeSection() {
    TStringList keys;
    TStringList values;
    SetUpSplitter(keys);
    SetUpSplitter(values);
    TStringList lines;
    {
        TIniFile& ini = Ini(InstallerIniPath);
        ini.ReadSectionValues(u"DATABASES", lines);
    }

    CNode* folder = nullptr;
    for (int i = 0; i < lines.Count(); ++i) {
        keys.SetDelimitedText(lines.Names(i));
        values.SetDelimitedText(lines.ValueFromIndex(i));
        if (values.Count() < 2 || keys.Count() < 2) {
            continue;
        }
        if (values.Count() != 2 && values.Count() != 4) {
            continue; // neither form: nothing to merge
        }
        const SDBIniItem entry = ParseEntry(keys, values, SourceDir);
        const int32_t level = entry.Level;
        CNode* parent = PlacementParent(*this, folder, level);

        CNode* m = FindMatch(folder, entry);
        if (m == nullptr) {
            if (!IsKnownKind(entry.Kind)) {
                continue; // never written: placing it would only shift later indexes
            }
            if (level == 0) {
                m = Tree.AddSibling(nullptr, entry);
            } else if (parent != nullptr) {
                folder = parent;
                m = Tree.AddChild(folder, entry);
            } else {
                continue; // cannot be placed
            }
        } else if (parent != nullptr) {
            folder = parent; // found where it would have been placed
        }
        if (m->Kind == Database) {
            UpdateDuplicates(m, entry);
        }
        if (m->Kind == Folder) {
            folder = m;
        }
    }
}

CNode* CDBIniUpdater::FindMatch(CNode* currentFolder, const SDBIniItem& entry) {
    CNode* first;
    if (entry.Level == 0) {
        first = Tree.GetFirstEntry();
    } else if (CNode* parent = PlacementParent(*this, currentFolder, entry.Level)) {
        first = parent->GetFirstChild();
    } else if (currentFolder != nullptr) {
        first = currentFolder->GetFirstChild();
    } else {
        first = Tree.GetFirstEntry();
    }

    std::u16string entryName = entry.Name;
    std::u16string entryPath = entry.Path;
    System.LowerCase(entryName);
    System.LowerCase(entryPath);
    for (CNode* node = first; node != nullptr; node = node->GetNextSibling()) {
        if (node->Kind == Verbatim) {
            continue;
        }
        if (entry.Kind != Database) {
            if (node->Kind == entry.Kind) {
                std::u16string name = node->Name;
                System.LowerCase(name);
                if (name == entryName) {
                    return node;
                }
            }
            continue;
        }
        std::u16string path = node->Path;
        System.LowerCase(path);
        if (!entryPath.empty() && path == entryPath) {
            node->Name = entry.Name;
            node->Detail = entry.Detail;
            node->Number = entry.Number;
            return node;
        }
        if (entry.Number != 0 && node->Number == entry.Number) {
            node->Name = entry.Name;
            node->Detail = entry.Detail;
            node->Path = entry.Path;
            return node;
        }
        if (node->Kind == Directory && !path.empty() &&
            entryPath.find(path) != std::u16string::npos) {
            return node;
        }
        if (entryPath.empty() && entry.Number == 0 && node->Kind == Database &&
            node->Path.empty() && node->Number == 0) {
            std::u16string name = node->Name;
            System.LowerCase(name);
            if (name == entryName) {
                node->Name = entry.Name;
                node->Detail = entry.Detail;
                return node;
            }
        }
    }
    return nullptr;
}

void CDBIniUpdater::UpdateDuplicates(CNode* matched, const SDBIniItem& entry) {
    std::u16string entryPath = entry.Path;
    System.LowerCase(entryPath);
    CNode* node = Tree.GetFirstEntry();
    while (node != nullptr) {
        if (node->Kind == Database && node != matched) {
            std::u16string path = node->Path;
            System.LowerCase(path);
            if (!entryPath.empty() && path == entryPath) {
                node->Detail = entry.Detail;
                node->Number = entry.Number;
                node->Name = entry.Name;
            } else if (entry.Number != 0 && node->Number == entry.Number) {
                CNode* next = GetNextSkippingChildren(node);
                node->Remove();
                node = next;
                continue;
            }
        }
        node = node->GetNext();
    }
}

namespace {

// Calls fn(node, index) for every node the writer visits, in document order
// with the running index; a Directory's subtree is passed over.
template <class Fn> void ForEachVisited(CDBIniUpdater& updater, Fn fn) {
    int64_t index = 0;
    for (CNode* node = updater.Tree.GetFirstEntry(); node != nullptr; ++index) {
        fn(*node, index);
        node = node->Kind == Directory ? updater.GetNextSkippingChildren(node) : node->GetNext();
    }
}

} // namespace

void CDBIniUpdater::WriteSection(const std::u16string& section, bool eraseFirst) {
    // Every text is checked before anything changes: a line that would not
    // read back must not replace the section.
    ForEachVisited(*this, [&](const CNode& node, int64_t) {
        if (!rtl::IsLineText(node.Name) || !rtl::IsLineText(node.Path) ||
            !rtl::IsLineText(node.Detail) || !rtl::IsLineText(node.RawValue)) {
            throw EIniFileException(u"Unable to write to " + UserIniPath, rtl::kNotLineText);
        }
    });
    TIniFile& ini = Ini(UserIniPath);
    if (eraseFirst) {
        ini.EraseSection(section);
    }
    ForEachVisited(*this, [&](const CNode& node, int64_t index) {
        const std::u16string key =
            rtl::Format(u"%d,%s,%d", {int64_t{node.Level}, KeyNameField(node.Name), index});
        if (node.Kind == Verbatim) {
            ini.WriteString(section, key, node.RawValue);
        } else if (node.Kind == Folder) {
            ini.WriteString(section, key, rtl::Format(u",%i", {int64_t{node.Kind}}));
        } else if (node.Kind == Database) {
            ini.WriteString(
                section, key,
                rtl::Format(u"%s,%s,%u,%d", {LineField(node.Path), LineField(node.Detail),
                                             uint64_t{node.Number}, int64_t{node.Kind}}));
        } else if (node.Kind == Directory) {
            ini.WriteString(
                section, key,
                rtl::Format(u"%s,,%d,%d", {LineField(node.Path), int64_t{node.Flag ? 1 : 0},
                                           int64_t{node.Kind}}));
        }
    });
}
