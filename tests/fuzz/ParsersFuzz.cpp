// The database entry line and the server line, alone and as sections of a
// file, on an in-memory system.
//
// Input: one byte of flags (bit 0: entries are read with a base directory, as
// the installer's are; bit 1: the legacy encoding is Latin-1), then either an
// entry or server line (its key before the first '=', its value after it) or,
// after the separator "\n%%\n", the bytes of a whole settings file. Only the
// documented errors may come out: EStringListError and EConvertError from the
// line parsers, and EIniFileException from a writer that refuses a text.
// Checked besides:
// - ParseEntry raises nothing when the key has at least two fields;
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

#include "DBIniUpdater.h"
#include "FuzzSupport.h"
#include "rtl/Errors.h"
#include "rtl/StringList.h"
#include "support/MemEnv.h"

using rtl::TStringList;

namespace {

using testutil::MemEnv;

const std::u16string kFile = u"/home/u/Documents/Quorvel/Quorvel.ini";
const std::u16string kCopy = u"/home/u/Documents/Quorvel/Copy.ini";

void SetUpSplitter(TStringList& list) {
    list.StrictDelimiter = true;
    list.Delimiter = u',';
    list.QuoteChar = u'"';
}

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

void CheckLine(CDBIniUpdater& updater, const std::u16string& line, const std::u16string& baseDir) {
    const size_t eq = line.find(u'=');
    TStringList keys;
    TStringList values;
    SetUpSplitter(keys);
    SetUpSplitter(values);
    keys.SetDelimitedText(eq == std::u16string::npos ? line : line.substr(0, eq));
    values.SetDelimitedText(eq == std::u16string::npos ? std::u16string() : line.substr(eq + 1));
    try {
        const SDBIniItem item = updater.ParseEntry(keys, values, baseDir);
        FUZZ_CHECK(values.Count() == 2 || values.Count() == 4 || item.Kind == Verbatim,
                   "a value of neither form is no Verbatim entry");
    } catch (const rtl::EStringListError&) {
        FUZZ_CHECK(keys.Count() < 2, "ParseEntry raised on a key of two fields or more");
    }
    try {
        updater.ParseServerInfo(values);
        FUZZ_CHECK(values.Count() >= 10, "a server line of fewer than ten fields was read");
    } catch (const rtl::EStringListError&) {
    } catch (const rtl::EConvertError&) {
    }
}

// Loads DATABASES from `from` and writes it to `to` (erasing it there first);
// the bytes of `to` afterwards, or nothing when the writer refused.
std::optional<std::string> LoadAndWrite(MemEnv& env, const std::u16string& from,
                                        const std::u16string& to, const std::u16string& baseDir) {
    CDBIniUpdater updater(u"/setup/", u"/setup/", u"newdbs.ini", env);
    updater.UserIniPath = to;
    updater.LoadSection(u"DATABASES", from, baseDir); // raises nothing
    try {
        updater.WriteSection(u"DATABASES", true);
        updater.Commit();
    } catch (const rtl::EIniFileException&) {
        return std::nullopt;
    }
    return env.File(to).value_or(std::string());
}

void CheckFile(MemEnv& env, const std::string& bytes, const std::u16string& baseDir) {
    env.SetFile(kFile, bytes);

    // The database section: loaded, written, loaded from what was written and
    // written again, the same bytes. (Read as an installer's, a line of a kind
    // that is never written still takes an index: only run through.)
    env.SetFile(kCopy, "");
    const auto first = LoadAndWrite(env, kFile, kCopy, baseDir);
    if (first && baseDir.empty()) {
        const auto second = LoadAndWrite(env, kCopy, kCopy, u"");
        FUZZ_CHECK(second && *second == *first,
                   "a written DATABASES section, loaded and written again, changed:\n" + *first +
                       "\n---\n" + second.value_or("<refused>"));
    }

    // The server list: whatever loads writes back to the same records.
    CDBIniUpdater updater(u"/setup/", u"/setup/", u"newdbs.ini", env);
    TCloudList list;
    try {
        list = updater.LoadServerList(u"CloudServerItems", kFile);
    } catch (const rtl::EStringListError&) {
        return;
    } catch (const rtl::EConvertError&) {
        return;
    }
    env.SetFile(kCopy, "");
    try {
        updater.SaveServerList(u"CloudServerItems", kCopy, list);
        updater.Commit();
    } catch (const rtl::EIniFileException&) {
        return;
    }
    CDBIniUpdater reader(u"/setup/", u"/setup/", u"newdbs.ini", env);
    const TCloudList back = reader.LoadServerList(u"CloudServerItems", kCopy);
    FUZZ_CHECK(Describe(back) == Describe(list), "a written server list reads back otherwise:\n" +
                                                     Describe(list) + "---\n" + Describe(back));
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
    {
        CDBIniUpdater updater(u"/setup/", u"/setup/", u"newdbs.ini", env);
        CheckLine(updater, env.DecodeNative(parts.First), baseDir);
    }
    if (parts.HasSecond) {
        CheckFile(env, std::string(parts.Second), baseDir);
    }
    return 0;
}
