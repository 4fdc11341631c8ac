// The INI reader and writer: arbitrary bytes as a document, a few replaced
// sections and writes taken from the input, then the bytes it serializes to.
//
// Input: one byte of flags (bit 0: the legacy encoding is Latin-1, which
// cannot hold every text, instead of UTF-8; bit 1: new files end lines with
// CRLF), the document's bytes up to the separator "\n%%\n", then the edits
// (FuzzedDataProvider). Checked:
// - a document without edits serializes to exactly its bytes, every time;
// - a write, or a section replaced with lines, raises EIniFileException
//   exactly when the document is no text or IniDocument::Accepts refuses the
//   texts, and a refused edit changes nothing;
// - every key written and not replaced since reads back exactly as written,
//   from the edited document and from its bytes parsed anew;
// - a section that no edit touched reads the same as before the edits, and a
//   section replaced with no lines and not written again is gone;
// - serializing again gives the same bytes, and the new bytes parsed anew
//   serialize to exactly themselves.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "base/Errors.h"
#include "base/StringList.h"
#include "ini/IniDocument.h"
#include "ini/TextCodec.h"
#include "support/MemEnv.h"

using rtl::TStringList;

namespace {

using rtl::IniDocument;
using testutil::MemEnv;

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f' || c == u'\x1A';
}

std::u16string Trim(std::u16string_view s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsBlank(s[b])) {
        ++b;
    }
    while (e > b && IsBlank(s[e - 1])) {
        --e;
    }
    return std::u16string(s.substr(b, e - b));
}

// How the document tells names apart: without the blanks around them and
// without regard to case.
std::u16string Identity(MemEnv& system, std::u16string_view name) {
    std::u16string out = Trim(name);
    system.LowerCase(out);
    return out;
}

// The names of the headers in the bytes (at most a few), as the document's
// line rules describe them.
std::vector<std::u16string> HeaderNames(const std::string& bytes, MemEnv& system) {
    std::vector<std::u16string> names;
    const rtl::TextCodec codec = rtl::TextCodec::Detect(bytes, system);
    std::string_view body(bytes);
    body.remove_prefix(codec.Bom().size());
    if (codec.UnitWidth() == 2) {
        body.remove_suffix(body.size() % 2);
    }
    codec.SplitLines(body, [&](std::string_view raw, rtl::Eol) {
        if (names.size() >= 8) {
            return;
        }
        const std::u16string text = Trim(codec.Decode(raw));
        const size_t close = text.find(u']');
        if (!text.empty() && text[0] == u'[' && close != std::u16string::npos) {
            names.push_back(Trim(std::u16string_view(text).substr(1, close - 1)));
        }
    });
    return names;
}

std::vector<std::u16string> SectionLines(IniDocument& doc, std::u16string_view section) {
    TStringList list;
    doc.ReadSectionValues(section, list);
    std::vector<std::u16string> out;
    for (int i = 0; i < list.Count(); ++i) {
        out.push_back(list[i]);
    }
    return out;
}

// A short text from the input, decoded as UTF-8 with surrogate escapes (as
// the tool's texts come from files and arguments).
std::u16string Text(FuzzedDataProvider& in, size_t maxBytes) {
    return rtl::Utf8ToUtf16(in.ConsumeRandomLengthString(maxBytes));
}

struct Written {
    std::u16string Section;
    std::u16string Key;
    std::u16string Value;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    MemEnv system;
    system.Native = (data[0] & 1) != 0 ? MemEnv::NativeMode::Latin1 : MemEnv::NativeMode::Utf8;
    system.LineEnd = (data[0] & 2) != 0 ? u"\r\n" : u"\n";
    const fuzz::Parts parts =
        fuzz::SplitInput(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    const std::string bytes(parts.First);
    FuzzedDataProvider in(reinterpret_cast<const uint8_t*>(parts.Second.data()),
                          parts.Second.size());

    {
        IniDocument plain(u"plain.ini", bytes, system);
        FUZZ_CHECK(plain.Serialize() == bytes, "a document without edits changed its bytes");
        FUZZ_CHECK(plain.Serialize() == bytes, "a second serialization changed the bytes");
    }

    IniDocument doc(u"fuzz.ini", bytes, system);
    const std::vector<std::u16string> names = HeaderNames(bytes, system);
    std::map<std::u16string, std::vector<std::u16string>> before; // by the name as found
    for (const std::u16string& name : names) {
        before[name] = SectionLines(doc, name);
    }

    std::set<std::u16string> touched;          // section identities
    std::map<std::u16string, bool> erasedLast; // identity -> erased for good
    std::map<std::pair<std::u16string, std::u16string>, Written> written; // by identities
    const int edits = in.ConsumeIntegralInRange(0, 8);
    for (int e = 0; e < edits && in.remaining_bytes() > 0; ++e) {
        const bool replace = in.ConsumeIntegralInRange(0, 3) == 0;
        std::u16string section = !names.empty() && in.ConsumeBool()
                                     ? names[in.ConsumeIntegralInRange<size_t>(0, names.size() - 1)]
                                     : Text(in, 12);
        const std::u16string sectionId = Identity(system, section);
        if (replace) {
            rtl::KeyValueLines lines(in.ConsumeIntegralInRange(0, 3));
            bool accepted = lines.empty() || doc.IsText();
            for (auto& [key, value] : lines) {
                key = Text(in, 12);
                value = Text(in, 24);
                accepted = accepted && IniDocument::Accepts(section, key, value);
            }
            if (!accepted) {
                const std::string unchanged = doc.Serialize();
                bool raised = false;
                try {
                    doc.ReplaceSection(section, lines);
                } catch (const rtl::EIniFileException&) {
                    raised = true;
                }
                FUZZ_CHECK(raised, "a section of texts that do not read back was taken: " +
                                       fuzz::Show(section));
                FUZZ_CHECK(doc.Serialize() == unchanged, "a refused section changed the document");
                continue;
            }
            doc.ReplaceSection(section, lines);
            touched.insert(sectionId);
            erasedLast[sectionId] = lines.empty();
            for (auto it = written.begin(); it != written.end();) {
                it = it->first.first == sectionId ? written.erase(it) : std::next(it);
            }
            // Of a key given twice, the first line is the one that is read.
            for (const auto& [key, value] : lines) {
                written.emplace(std::make_pair(sectionId, Identity(system, key)),
                                Written{section, key, value});
            }
            continue;
        }
        std::u16string key;
        const std::vector<std::u16string> lines = SectionLines(doc, section);
        if (!lines.empty() && in.ConsumeBool()) {
            TStringList list;
            list.Add(lines[in.ConsumeIntegralInRange<size_t>(0, lines.size() - 1)]);
            key = list.Names(0);
        } else {
            key = Text(in, 12);
        }
        const std::u16string value = Text(in, 24);
        const bool accepted = doc.IsText() && IniDocument::Accepts(section, key, value);
        if (!accepted) {
            const std::string unchanged = doc.Serialize();
            bool raised = false;
            try {
                doc.WriteString(section, key, value);
            } catch (const rtl::EIniFileException&) {
                raised = true;
            }
            FUZZ_CHECK(raised, "a write of texts that do not read back was taken: " +
                                   fuzz::Show(section) + " / " + fuzz::Show(key));
            FUZZ_CHECK(doc.Serialize() == unchanged, "a refused write changed the document");
            continue;
        }
        doc.WriteString(section, key, value);
        touched.insert(sectionId);
        erasedLast[sectionId] = false;
        written[{sectionId, Identity(system, key)}] = Written{section, key, value};
    }

    const std::string out = doc.Serialize();
    FUZZ_CHECK(doc.Serialize() == out, "serializing again without edits changed the bytes");
    if (!doc.IsText()) {
        FUZZ_CHECK(out == bytes, "a document that is no text changed");
    }
    IniDocument again(u"again.ini", out, system);
    for (const auto& [ids, w] : written) {
        const auto inDoc = doc.ReadString(w.Section, w.Key);
        FUZZ_CHECK(inDoc && *inDoc == w.Value, "a written key reads back otherwise: [" +
                                                   fuzz::Show(w.Section) + "] " +
                                                   fuzz::Show(w.Key) + "=" + fuzz::Show(w.Value));
        const auto inBytes = again.ReadString(w.Section, w.Key);
        FUZZ_CHECK(inBytes && *inBytes == w.Value,
                   "a written key reads back otherwise from the new bytes: [" +
                       fuzz::Show(w.Section) + "] " + fuzz::Show(w.Key) + "=" +
                       fuzz::Show(w.Value) + " -> " +
                       (inBytes ? fuzz::Show(*inBytes) : std::string("<none>")));
    }
    for (const auto& [name, lines] : before) {
        if (touched.count(Identity(system, name)) != 0) {
            continue;
        }
        FUZZ_CHECK(SectionLines(doc, name) == lines,
                   "an untouched section reads otherwise: " + fuzz::Show(name));
        FUZZ_CHECK(SectionLines(again, name) == lines,
                   "an untouched section reads otherwise from the new bytes: " + fuzz::Show(name));
    }
    for (const auto& [id, erased] : erasedLast) {
        if (erased) {
            FUZZ_CHECK(!doc.SectionExists(id), "an erased section is still there");
            FUZZ_CHECK(!again.SectionExists(id), "an erased section is back in the new bytes");
        }
    }
    FUZZ_CHECK(again.Serialize() == out, "the new bytes parsed anew serialize otherwise");
    return 0;
}
