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
//   changes nothing and reports nothing, unless --check reports an error for
//   the installer (CheckInstaller, with the run's source folder).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "cli/EntryPoint.h"
#include "cli/InstallerCheck.h"
#include "support/MemEnv.h"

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
    // A server line that does not read names its file, section and line.
    const bool namesLine =
        EndsWith(body, u")") &&
        (body.find(u" (" + kInstaller + u", [CloudServerItems], line ") != std::u16string::npos ||
         body.find(u" (" + kUserIni + u", [CloudServerItems], line ") != std::u16string::npos);
    return StartsWith(body, u"Unable to write to " + kUserIni + u" (") ||
           (namesLine && StartsWith(body, u"List index out of bounds (")) ||
           (namesLine && StartsWith(body, u"'") &&
            body.find(u"' is not a valid integer value (") != std::u16string::npos);
}

// Whether --check finds an error in the installer.
bool CheckFindsAnError(MemEnv& env, const std::u16string& sourceDir) {
    for (const SCheckFinding& f : CheckInstaller(env, kInstaller, sourceDir)) {
        if (f.Error) {
            return true;
        }
    }
    return false;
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
    if (!env.Errors.empty() || !env.Messages.empty() ||
        CheckFindsAnError(env, layout != nullptr ? u"/srv/source/" : u"/setup/")) {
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
