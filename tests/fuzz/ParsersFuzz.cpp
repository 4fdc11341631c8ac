// The database entry line and the server line, alone and as sections of a
// document, through the section functions (DatabaseSection.h, ServerList.h);
// paths are expanded by an in-memory system.
//
// Input: one byte of flags (bit 0: entries are read with a base directory, as
// the installer's are; bit 1: the legacy encoding is Latin-1), then either an
// entry or server line (its key before the first '=', its value after it) or,
// after the separator "\n%%\n", the bytes of a whole settings file. Only the
// documented errors may come out: EStringListError and EConvertError from the
// line parsers, and EIniFileException from a writer that refuses a text.
// Checked besides:
// - entryline::Parse raises nothing when the key has at least two fields,
//   and resolving the path changes nothing else;
// - the pure splitter gives as many fields as the string list;
// - a server line of fewer than ten fields raises;
// - loading the file's DATABASES raises nothing, and (read as the user's)
//   writing the tree back and loading the written section gives a tree that
//   writes the same bytes;
// - a loaded server list written back reads back as the same records.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "base/Errors.h"
#include "base/StringList.h"
#include "ini/IniDocument.h"
#include "sections/DatabaseSection.h"
#include "sections/EntryLine.h"
#include "sections/LineFields.h"
#include "sections/ServerLine.h"
#include "sections/ServerList.h"
#include "support/MemEnv.h"

namespace {

using rtl::TStringList;
using testutil::MemEnv;

std::string Describe(const TCloudList& list) {
    std::string out;
    for (const Vek::CDataServerInfo& r : list) {
        for (const std::u16string* t : {&r.Name, &r.Text1, &r.Text2, &r.Text3, &r.Text4, &r.Text6,
                                        &r.Text7, &r.Text8, &r.Text9}) {
            out += fuzz::Show(*t) + "|";
        }
        out += std::to_string(r.Port) + "|" + std::to_string(r.Number10) + "\n";
    }
    return out;
}

void CheckLine(MemEnv& env, const std::u16string& line, const std::u16string& baseDir) {
    const size_t eq = line.find(u'=');
    const std::u16string key = eq == std::u16string::npos ? line : line.substr(0, eq);
    const std::u16string value =
        eq == std::u16string::npos ? std::u16string() : line.substr(eq + 1);
    TStringList keys;
    TStringList values;
    linefields::SetUpSplitter(keys);
    linefields::SetUpSplitter(values);
    keys.SetDelimitedText(key);
    values.SetDelimitedText(value);
    const std::vector<std::u16string> fields = linefields::Split(value);
    FUZZ_CHECK(fields.size() == static_cast<size_t>(values.Count()),
               "the pure splitter and the string list count the fields apart");
    for (int i = 0; i < values.Count(); ++i) {
        FUZZ_CHECK(fields[static_cast<size_t>(i)] == values[i],
                   "the pure splitter and the string list split a field apart");
    }
    try {
        const SDBIniItem raw = entryline::Parse(keys, values);
        SDBIniItem item = raw;
        entryline::Resolve(item, entryline::ValueForm(values), baseDir, env);
        FUZZ_CHECK(values.Count() == 2 || values.Count() == 4 || item.Kind == Verbatim,
                   "a value of neither form is no Verbatim entry");
        FUZZ_CHECK(item.Kind == raw.Kind && item.Name == raw.Name && item.Number == raw.Number,
                   "resolving a path changed more than the path");
    } catch (const rtl::EStringListError&) {
        FUZZ_CHECK(keys.Count() < 2, "entryline::Parse raised on a key of two fields or more");
    }
    try {
        serverline::ParseValue(values);
        FUZZ_CHECK(values.Count() >= 10, "a server line of fewer than ten fields was read");
    } catch (const rtl::EStringListError&) {
    } catch (const rtl::EConvertError&) {
    }
}

// Loads DATABASES from `from` and writes it into `to` (erasing it there
// first); the bytes of `to` afterwards, or nothing when the writer refused.
std::optional<std::string> LoadAndWrite(MemEnv& env, rtl::IniDocument& from, rtl::IniDocument& to,
                                        const std::u16string& baseDir) {
    CTreeContainer tree;
    databasesection::Load(from, u"DATABASES", tree, baseDir, env); // raises nothing
    try {
        databasesection::Write(tree, to, u"DATABASES", true);
    } catch (const rtl::EIniFileException&) {
        return std::nullopt;
    }
    return to.Serialize();
}

void CheckFile(MemEnv& env, const std::string& bytes, const std::u16string& baseDir) {
    // The database section: loaded, written, loaded from what was written and
    // written again, the same bytes. (Read as an installer's, a line of a kind
    // that is never written still takes an index: only run through.)
    rtl::IniDocument file(u"Quorvel.ini", bytes, env);
    rtl::IniDocument copy(u"Copy.ini", std::string(), env);
    const auto first = LoadAndWrite(env, file, copy, baseDir);
    if (first && baseDir.empty()) {
        rtl::IniDocument again(u"Copy.ini", *first, env);
        const auto second = LoadAndWrite(env, again, again, u"");
        FUZZ_CHECK(second && *second == *first,
                   "a written DATABASES section, loaded and written again, changed:\n" + *first +
                       "\n---\n" + second.value_or("<refused>"));
    }

    // The server list: whatever loads writes back to the same records.
    TCloudList list;
    try {
        list = serverlist::Load(file, u"CloudServerItems");
    } catch (const rtl::EStringListError&) {
        return;
    } catch (const rtl::EConvertError&) {
        return;
    }
    rtl::IniDocument written(u"Copy.ini", std::string(), env);
    try {
        serverlist::Save(written, u"CloudServerItems", list);
    } catch (const rtl::EIniFileException&) {
        return;
    }
    rtl::IniDocument reread(u"Copy.ini", written.Serialize(), env);
    const TCloudList back = serverlist::Load(reread, u"CloudServerItems");
    FUZZ_CHECK(back == list, "a written server list reads back otherwise:\n" + Describe(list) +
                                 "---\n" + Describe(back));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    MemEnv env;
    env.Native = (data[0] & 2) != 0 ? MemEnv::NativeMode::Latin1 : MemEnv::NativeMode::Utf8;
    const std::u16string baseDir = (data[0] & 1) != 0 ? u"/srv/source/" : u"";
    const fuzz::Parts parts =
        fuzz::SplitInput(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    CheckLine(env, env.DecodeNative(parts.First), baseDir);
    if (parts.HasSecond) {
        CheckFile(env, std::string(parts.Second), baseDir);
    }
    return 0;
}
