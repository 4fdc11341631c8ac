/*
 * Runs the check mode: CheckInstaller looks over the installer INI with the source folder, its
 * findings go to standard output, and status 1 marks an error finding or any reported error.
 */
#include <algorithm>
#include <vector>

#include "cli/InstallerCheck.h"
#include "cli/Modes.h"
#include "updater/DBIniUpdater.h"

SModeEnd CheckMode(const SModeRun& run) {
    const CDBIniUpdater& updater = run.Updater;
    const SCommandLine& cl = run.Cl;
    CDiagnostics& ui = run.ui;
    SModeEnd end;
    end.Summary = u"Summary: checked " + updater.InstallerIniPath;
    // Findings are headed by the file named on the command line, if any.
    const std::u16string shown = cl.ModeFile.empty() ? updater.InstallerIniPath : cl.ModeFile;
    const std::vector<SCheckFinding> findings =
        CheckInstaller(run.env, updater.InstallerIniPath, updater.SourceDir);
    ui.WriteOutput(FormatFindings(shown, findings));
    const bool errors = std::any_of(findings.begin(), findings.end(),
                                    [](const SCheckFinding& f) { return f.Error; });
    end.Status = errors || ui.Errors() > 0 ? 1 : 0; // or standard output could not be written
    return end;
}
