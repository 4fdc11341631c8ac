// A whole run (DBIniUpdaterMain) on an in-memory system whose newdbs.ini and
// Quorvel.ini come from the input.
//
// Input: one byte of flags (bits 0-1: no layout argument, "1" (the old
// layout), "2" (the current one) or "0" (the file's own); bit 2: the legacy
// encoding is Latin-1), then the installer's bytes and, after the separator
// "\n%%\n", the settings file's (no settings file without a separator).
// Checked:
// - the entry point catches everything; what reaches it is one error line
//   "DBIniUpdater: " of a documented kind (a file that cannot be written, an
//   index outside a string list, a text that is no integer), and the only
//   message is the one about an unsupported layout;
// - no temporary file is left beside the settings file;
// - a run that ended without error or message, made again on its result,
//   changes nothing and reports nothing; except when two of the installer's
//   servers match each other (the same name, or the same first two texts):
//   the first run adds both, the second overwrites the first of them with
//   the later one; and except when an entry of the installer's DATABASES
//   cannot be placed where its level says (a level below 0, or more than one
//   below the last folder line before it): the first run passes it over, the
//   second may find a match for it in the list it searches; except when two
//   of its database lines have the same number: each placed one removes the
//   other, so the second run places the first anew and the order changes;
//   and except when a database line and a directory line have the same path:
//   the database takes the directory as its match and renames it, and the
//   second run no longer finds the directory by its name. None of these is
//   checked.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "base/Convert.h"
#include "base/StringList.h"
#include "cli/EntryPoint.h"
#include "ini/IniFile.h"
#include "sections/EntryLine.h"
#include "sections/ServerList.h"
#include "support/MemEnv.h"

using rtl::TIniFile;

using rtl::TStringList;

namespace {

using testutil::MemEnv;

const std::u16string kExe = u"/setup/DBIniUpdater";
const std::u16string kInstaller = u"/setup/newdbs.ini";
const std::u16string kUserIni = u"/home/u/Documents/Quorvel/Quorvel.ini";

bool StartsWith(const std::u16string& text, std::u16string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::u16string& text, std::u16string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// An error line of a kind the lower layers document.
bool IsDocumentedError(const std::u16string& line) {
    constexpr std::u16string_view kHead = u"DBIniUpdater: ";
    if (!StartsWith(line, kHead)) {
        return false;
    }
    const std::u16string body = line.substr(kHead.size());
    return StartsWith(body, u"Unable to write to " + kUserIni + u" (") ||
           StartsWith(body, u"List index out of bounds (") ||
           (StartsWith(body, u"'") && EndsWith(body, u"' is not a valid integer value"));
}

// Whether two of the installer's servers match each other as the merge
// matches records.
bool InstallerServersMatchEachOther(MemEnv& env) {
    TIniFile ini(kInstaller, env);
    const TCloudList list = serverlist::Load(ini.Document(), u"CloudServerItems");
    for (auto a = list.begin(); a != list.end(); ++a) {
        for (auto b = std::next(a); b != list.end(); ++b) {
            if (a->Name == b->Name || (a->Text1 == b->Text1 && a->Text2 == b->Text2)) {
                return true;
            }
        }
    }
    return false;
}

// Whether every entry line that the merge takes from the installer has a
// place (a level of 0, or at most one below the last folder line before it),
// no two of its databases have the same number, and no two of its databases
// and directories the same path. `sourceDir` ends in a separator, as the
// run's does.
bool InstallerTreeIsWellFormed(MemEnv& env, const std::u16string& sourceDir) {
    TIniFile ini(kInstaller, env);
    TStringList lines;
    ini.ReadSectionValues(u"DATABASES", lines);
    TStringList keys;
    TStringList values;
    std::set<uint32_t> numbers;
    std::set<std::u16string> paths;
    int64_t lastFolder = -1;
    for (int i = 0; i < lines.Count(); ++i) {
        keys.SetDelimitedText(lines.Names(i));
        values.SetDelimitedText(lines.ValueFromIndex(i));
        if (keys.Count() < 2 || (values.Count() != 2 && values.Count() != 4)) {
            continue; // passed over by the merge
        }
        const SDBIniItem item = entryline::Parse(keys, values, sourceDir, env);
        if (item.Level < 0 || item.Level > lastFolder + 1) {
            return false;
        }
        if (item.Kind == Folder) {
            lastFolder = item.Level;
        }
        if (item.Kind == Database && item.Number != 0 && !numbers.insert(item.Number).second) {
            return false;
        }
        std::u16string path = item.Path;
        env.LowerCase(path);
        if ((item.Kind == Database || item.Kind == Directory) && !path.empty() &&
            !paths.insert(path).second) {
            return false;
        }
    }
    return true;
}

void Run(MemEnv& env, const std::vector<std::u16string>& args) {
    env.Errors.clear();
    env.Messages.clear();
    DBIniUpdaterMain(args, env);
    FUZZ_CHECK(env.Errors.size() <= 1, "more than one error line");
    for (const std::u16string& line : env.Errors) {
        FUZZ_CHECK(IsDocumentedError(line), "an undocumented error: " + fuzz::Show(line));
    }
    for (const std::u16string& message : env.Messages) {
        FUZZ_CHECK(message == u"Unsupported database version number!",
                   "an unexpected message: " + fuzz::Show(message));
    }
    for (const std::u16string& path : env.FilePaths()) {
        FUZZ_CHECK(path.find(u".dbini-") == std::u16string::npos,
                   "a temporary file was left: " + fuzz::Show(path));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static const char16_t* const kLayouts[] = {nullptr, u"1", u"2", u"0"};
    const char16_t* layout = kLayouts[data[0] & 3];
    MemEnv env;
    env.Native = (data[0] & 4) != 0 ? MemEnv::NativeMode::Latin1 : MemEnv::NativeMode::Utf8;
    env.Documents = u"/home/u/Documents";
    env.AddDirectory(u"/home/u/Documents");
    env.AddDirectory(u"/srv/source");
    const fuzz::Parts parts =
        fuzz::SplitInput(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    env.SetFile(kInstaller, std::string(parts.First));
    if (parts.HasSecond) {
        env.SetFile(kUserIni, std::string(parts.Second));
    }
    std::vector<std::u16string> args{kExe};
    if (layout != nullptr) {
        args.insert(args.end(), {u"/srv/source", layout});
    }

    Run(env, args);
    if (!env.Errors.empty() || !env.Messages.empty() || InstallerServersMatchEachOther(env) ||
        !InstallerTreeIsWellFormed(env, layout != nullptr ? u"/srv/source/" : u"/setup/")) {
        return 0;
    }
    const std::optional<std::string> first = env.File(kUserIni);
    Run(env, args);
    const std::optional<std::string> second = env.File(kUserIni);
    FUZZ_CHECK(
        env.Errors.empty() && env.Messages.empty(),
        "a second run reported what the first did not: " +
            (env.Errors.empty() ? fuzz::Show(env.Messages.at(0)) : fuzz::Show(env.Errors.at(0))));
    FUZZ_CHECK(second == first, "a second run changed the file:\n" + first.value_or("<missing>") +
                                    "\n---\n" + second.value_or("<missing>"));
    return 0;
}
