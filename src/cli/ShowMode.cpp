#include "base/Errors.h"
#include "cli/Modes.h"
#include "cli/SettingsView.h"
#include "ini/IniFile.h"
#include "platform/Files.h"
#include "sections/EntryLine.h"
#include "sections/SectionNames.h"
#include "updater/DBIniUpdater.h"

using rtl::TIniFile;

namespace {

// "/srv/x", "\\\\server\\share", "C:\\x" and "C:/x": a path that needs no folder.
bool IsFullPath(std::u16string_view path, platform::Env& env) {
    if (!path.empty() && env.IsSeparator(path[0])) {
        return true;
    }
    return path.size() >= 3 && path[1] == u':' && env.IsSeparator(path[2]) &&
           ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
}

// Whether a file that is not the run's own installer INI reads as one: it has
// no [INFO] and no [DATABASES_ADDITIONS] (which only a settings file has),
// and a database or directory line of its [DATABASES] has a relative path
// (a settings file holds full paths). Anything else is shown as a settings
// file, its paths as they stand.
bool LooksLikeInstaller(platform::Env& env, const std::u16string& file) {
    if (!env.FileExists(file)) {
        return false;
    }
    TIniFile ini(file, env);
    rtl::IniDocument* document = nullptr;
    try {
        document = &ini.Document();
    } catch (const rtl::Exception&) {
        return false; // ShowFile says why it cannot be read
    }
    if (document->SectionExists(section::kInfo) ||
        document->SectionExists(section::kDatabaseAdditions)) {
        return false;
    }
    bool relative = false;
    entryline::CSplitter split;
    document->ForEachKeyLine(
        section::kDatabases, [&](std::u16string_view key, std::u16string_view value, size_t) {
            if (relative || split.Split(key, value) != entryline::Form::Long) {
                return;
            }
            const std::u16string_view path = entryline::Texts(split.Keys, split.Values).Path;
            relative = !path.empty() && !IsFullPath(path, env);
        });
    return relative;
}

} // namespace

SModeEnd ShowMode(const SModeRun& run) {
    CDBIniUpdater& updater = run.Updater;
    const SCommandLine& cl = run.Cl;
    platform::Env& env = run.env;
    CDiagnostics& ui = run.ui;
    SModeEnd end;
    end.Summary = u"Summary: shown";
    std::u16string file;
    if (!cl.ModeFile.empty()) {
        file = env.FullPath(cl.ModeFile);
    } else if (updater.LocateUserSettings()) {
        file = updater.UserIniPath;
    } else {
        return end; // the message is out
    }
    const bool installer = file == updater.InstallerIniPath || LooksLikeInstaller(env, file);
    std::u16string baseDir;
    if (installer) {
        baseDir = cl.Positional.empty() ? platform::DirectoryOf(env, file) : updater.SourceDir;
    }
    int errors = 0;
    ShowFile(env, file, baseDir, &errors, [&](std::u16string_view text) { ui.WriteOutput(text); });
    if (errors > 0) {
        ui.ReportError(u"Unable to read every section of " + file);
    }
    return end;
}
