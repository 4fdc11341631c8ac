#include "cli/SettingsView.h"

#include "base/Convert.h"
#include "base/Errors.h"
#include "ini/IniFile.h"
#include "platform/Platform.h"
#include "sections/DatabaseSection.h"
#include "sections/ServerList.h"

namespace {

bool UnderDirectory(const CNode& node) {
    for (const CNode* up = node.Parent; up != nullptr; up = up->Parent) {
        if (up->Kind == Directory) {
            return true;
        }
    }
    return false;
}

std::u16string Describe(const CNode& node) {
    std::u16string text = node.Name;
    const std::u16string path = node.Path.empty() ? u"(no path)" : node.Path;
    switch (node.Kind) {
    case Folder:
        text += u"/";
        break;
    case Database:
        text += u": database " + path + u", number " + rtl::IntToStr(node.Number);
        if (!node.Detail.empty()) {
            text += u", detail \"" + node.Detail + u"\"";
        }
        break;
    case Directory:
        text += u": directory " + path + u", flag " + (node.Flag ? u"1" : u"0");
        break;
    case Verbatim:
        text += u": kept as read: " + node.RawValue;
        break;
    default:
        text += u": kind " + rtl::IntToStr(node.Kind) + u", never written";
        break;
    }
    if (UnderDirectory(node)) {
        text += u" (under a directory: never written)";
    }
    return text;
}

// The layout a run reads off the settings file (DatabaseManager in [INFO]).
std::u16string LayoutLine(rtl::IniDocument& document) {
    const std::optional<std::u16string> text = document.ReadString(u"INFO", u"DatabaseManager");
    const int32_t version = text ? rtl::StrToIntDef(*text, 0) : 0;
    const std::u16string from =
        text ? u"DatabaseManager=" + *text + u" in [INFO]" : u"no DatabaseManager in [INFO]";
    switch (version) {
    case 0:
        return u"Layout: old, DATABASES (" + from + u")\n";
    case 1:
        return u"Layout: current, DATABASES_ADDITIONS (" + from + u")\n";
    default:
        return u"Layout: none that a run supports (" + from + u")\n";
    }
}

} // namespace

std::u16string ShowFile(platform::Env& system, const std::u16string& file,
                        const std::u16string& baseDir, int* errors) {
    std::u16string out = (baseDir.empty() ? u"Settings file " : u"Installer ") + file;
    if (!baseDir.empty()) {
        out += u" (paths under " + baseDir + u")";
    }
    if (!system.FileExists(file)) {
        return out + u": no such file\n";
    }
    rtl::TIniFile ini(file, system);
    try {
        (void)ini.Document();
    } catch (const rtl::Exception& e) {
        ++*errors;
        return out + u": cannot be read: " + e.Describe() + u"\n";
    }
    out += u"\n";
    if (baseDir.empty()) {
        out += LayoutLine(ini.Document());
    }

    for (const std::u16string section : {u"DATABASES", u"DATABASES_ADDITIONS"}) {
        out += u"[" + section + u"]\n";
        CTreeContainer tree;
        databasesection::Load(ini.Document(), section, tree, baseDir, system);
        if (tree.GetFirstEntry() == nullptr) {
            out += u"  (none)\n";
        }
        for (const CNode* node = tree.GetFirstEntry(); node != nullptr; node = node->GetNext()) {
            out += std::u16string(2 * (size_t{node->Level} + 1), u' ') + Describe(*node) + u"\n";
        }
    }

    out += u"[CloudServerItems]\n";
    try {
        const TCloudList servers = serverlist::Load(ini.Document(), u"CloudServerItems");
        if (servers.empty()) {
            out += u"  (none)\n";
        }
        for (const Vek::CDataServerInfo& server : servers) {
            out += u"  " + server.Name + u": " + server.Text1 + u", " + server.Text2 + u", port " +
                   rtl::IntToStr(server.Port) + u"\n";
        }
    } catch (const rtl::Exception& e) {
        ++*errors;
        out += u"  cannot be read: " + e.Describe() + u"\n";
    }
    return out;
}
