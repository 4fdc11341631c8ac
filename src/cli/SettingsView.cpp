/*
 * Renders the --show text for one settings file or installer INI. CShowOutput gathers the text and
 * hands it to the sink in chunks that end at a line end. ShowFile writes a header, stops early for
 * a missing or unreadable file, and adds a layout line for settings files. It then walks each
 * database tree through Indent and Describe, tracking whether a node lies under a directory, and
 * lists the servers. Read failures bump *errors and are written in place; the string overload just
 * collects the pieces.
 */
#include "cli/SettingsView.h"

#include <exception>

#include "base/Convert.h"
#include "base/Errors.h"
#include "ini/IniFile.h"
#include "platform/Platform.h"
#include "sections/DatabaseSection.h"
#include "sections/SectionNames.h"
#include "sections/ServerList.h"

namespace {

// Levels deeper than this are indented as this one, their level written out.
constexpr uint32_t kIndentedLevels = 32;

// Hands the text on in pieces of whole lines, so that the output of a large
// file never lies in memory at once.
class CShowOutput {
public:
    // Only a reference to the sink is held, so the function object must outlive this buffer.
    explicit CShowOutput(const std::function<void(std::u16string_view)>& sink) : sink_(sink) {}
    ~CShowOutput() {
        // During unwinding the buffered tail is dropped instead of flushed, so a sink failure
        // cannot arise inside a destructor run by another exception.
        if (std::uncaught_exceptions() == 0) {
            Flush(); // not while an error unwinds: the output ends where it stopped
        }
    }
    CShowOutput(const CShowOutput&) = delete;
    CShowOutput& operator=(const CShowOutput&) = delete;

    CShowOutput& operator+=(std::u16string_view text) {
        text_ += text;
        // A chunk is sent only once it is at least 32 KiB and ends in a newline. Text appended
        // without a line end keeps accumulating until one arrives, so every chunk holds whole
        // lines.
        if (text_.size() >= kPiece && text_.back() == u'\n') {
            Flush();
        }
        return *this;
    }
    void Flush() {
        if (!text_.empty()) {
            sink_(text_);
            text_.clear();
        }
    }

private:
    static constexpr size_t kPiece = 32 * 1024;
    const std::function<void(std::u16string_view)>& sink_;
    std::u16string text_;
};

void Indent(CShowOutput& out, uint32_t level) {
    // blanks holds 66 spaces, and level L takes 2*(L+1) of them: level 0 gets 2, level 32 gets all
    // 66. Deeper levels reuse the full 66 and state the level instead of indenting further.
    static const std::u16string blanks(2 * (size_t{kIndentedLevels} + 1), u' ');
    if (level <= kIndentedLevels) {
        out += std::u16string_view(blanks).substr(0, 2 * (size_t{level} + 1));
    } else {
        out += blanks;
        out += u"(level " + rtl::IntToStr(static_cast<int64_t>(level)) + u") ";
    }
}

std::u16string Describe(const CNode& node, bool underDirectory) {
    std::u16string text = node.Name;
    // The "(no path)" placeholder is used only by the database and directory descriptions.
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
    // Any kind other than the four handled above is shown with its number.
    default:
        text += u": kind " + rtl::IntToStr(node.Kind) + u", never written";
        break;
    }
    if (underDirectory) {
        text += u" (under a directory: never written)";
    }
    return text;
}

// The layout a run reads off the settings file (DatabaseManager in [INFO]).
std::u16string LayoutLine(rtl::IniDocument& document) {
    const std::optional<std::u16string> text =
        document.ReadString(section::kInfo, section::kLayoutKey);
    // A missing key or a non-numeric value reads as 0, the old layout.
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

void ShowFile(platform::Env& env, const std::u16string& file, const std::u16string& baseDir,
              int* errors, const std::function<void(std::u16string_view)>& sink) {
    CShowOutput out(sink);
    out += baseDir.empty() ? u"Settings file " : u"Installer ";
    out += file;
    if (!baseDir.empty()) {
        out += u" (paths under " + baseDir + u")";
    }
    // A missing file is reported in the header line but is not counted in *errors.
    if (!env.FileExists(file)) {
        out += u": no such file\n";
        return;
    }
    rtl::TIniFile ini(file, env);
    // Reading the document here surfaces a parse failure on the header line, so no section is
    // attempted for an unreadable file.
    try {
        (void)ini.Document();
    } catch (const rtl::Exception& e) {
        ++*errors;
        out += u": cannot be read: " + e.Describe() + u"\n";
        return;
    }
    out += u"\n";
    if (baseDir.empty()) {
        // Only a settings file (baseDir empty) states its layout; an installer INI has none to
        // report.
        out += LayoutLine(ini.Document());
    }

    for (const std::u16string name : {section::kDatabases, section::kDatabaseAdditions}) {
        out += u"[" + name + u"]\n";
        CTreeContainer tree;
        databasesection::Load(ini.Document(), name, tree, baseDir, env);
        // An empty tree prints "(none)", and the walk below then runs zero times.
        if (tree.GetFirstEntry() == nullptr) {
            out += u"  (none)\n";
        }
        // The level of the topmost Directory above the node walked, if any: a
        // walk in document order leaves its subtree at the first node that is
        // not deeper.
        bool underDirectory = false;
        uint32_t directoryLevel = 0;
        for (const CNode* node = tree.GetFirstEntry(); node != nullptr; node = node->GetNext()) {
            // Document order visits a directory's subtree right after it, so the first node at or
            // above its level ends the subtree. For example, Directory at level 1, children at
            // level 2 marked, next level-1 node clears the mark.
            if (underDirectory && node->Level <= directoryLevel) {
                underDirectory = false;
            }
            Indent(out, node->Level);
            out += Describe(*node, underDirectory);
            out += u"\n";
            // Only the topmost directory is recorded; directories nested inside it neither move
            // directoryLevel nor end the marking early.
            if (node->Kind == Directory && !underDirectory) {
                underDirectory = true;
                directoryLevel = node->Level;
            }
        }
    }

    out += u"[CloudServerItems]\n";
    // Server loading errors are caught here, counted, and printed under the heading, after the
    // database trees were already written.
    try {
        const TCloudList servers = serverlist::Load(ini.Document(), section::kServers);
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
}

std::u16string ShowFile(platform::Env& env, const std::u16string& file,
                        const std::u16string& baseDir, int* errors) {
    std::u16string text;
    // The string overload runs the streaming version with a sink that appends every piece to one
    // result.
    ShowFile(env, file, baseDir, errors, [&](std::u16string_view piece) { text += piece; });
    return text;
}
