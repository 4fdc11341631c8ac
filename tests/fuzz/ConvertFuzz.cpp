// The comma splitter and the integer conversions on arbitrary texts.
//
// Input: one byte of flags (bit 0: the rest is UTF-16LE code units rather
// than UTF-8; bit 1: split with ';' and '\'' instead of ',' and '"'), then the
// text. Checked, besides the absence of crashes:
// - splitting: no fields for an empty text; a text without quotes splits at
//   every delimiter; never fewer fields than delimiters outside quoted fields
//   plus one, never more than delimiters plus quotes plus one, never more
//   characters than the text; the fields written back the way the tool writes
//   them (quoted when they hold a delimiter or begin with a quote) split into
//   the same fields; Names/ValueFromIndex take the line apart at its first
//   '='; an index outside the list raises EStringListError;
// - integers: StrToIntDef and StrToInt agree with TryStrToInt (StrToInt
//   raising EConvertError exactly when it gives nothing), leading spaces
//   change nothing, a value prints and reads back the same (IntToStr,
//   Format "%d"), and StrToUIntPrefix reads a plain decimal text as
//   TryStrToInt does, modulo 2^32.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "base/Convert.h"
#include "base/Errors.h"
#include "base/StringList.h"

namespace {

std::vector<std::u16string> Fields(const rtl::TStringList& list) {
    std::vector<std::u16string> out;
    for (int i = 0; i < list.Count(); ++i) {
        out.push_back(list[i]);
    }
    return out;
}

// Delimiters that do not lie inside a quoted field: a quote opens a quoted
// field only where a field begins, a doubled quote inside stands for one, a
// lone one closes it.
size_t DelimitersOutsideQuotes(const std::u16string& text, char16_t delimiter, char16_t quote) {
    size_t count = 0;
    bool atFieldStart = true;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (quoted) {
            if (c == quote) {
                if (i + 1 < text.size() && text[i + 1] == quote) {
                    ++i;
                } else {
                    quoted = false;
                    atFieldStart = true; // what follows the closing quote is a field of its own
                }
            }
            continue;
        }
        if (c == delimiter) {
            ++count;
            atFieldStart = true;
        } else if (c == quote && atFieldStart) {
            quoted = true;
            atFieldStart = false;
        } else {
            atFieldStart = false;
        }
    }
    return count;
}

// A field as the tool's writers put it in a line.
std::u16string AsWritten(const std::u16string& field, char16_t delimiter, char16_t quote) {
    if (field.find(delimiter) == std::u16string::npos && (field.empty() || field[0] != quote)) {
        return field;
    }
    std::u16string out(1, quote);
    for (char16_t c : field) {
        out += c;
        if (c == quote) {
            out += quote;
        }
    }
    out += quote;
    return out;
}

bool IsPlainDecimal(const std::u16string& text) {
    size_t i = 0;
    while (i < text.size() && text[i] == u' ') {
        ++i;
    }
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        ++i;
    }
    if (i == text.size()) {
        return false;
    }
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') {
            return false;
        }
    }
    return true;
}

void CheckSplitting(const std::u16string& text, char16_t delimiter, char16_t quote) {
    rtl::TStringList list;
    list.Delimiter = delimiter;
    list.QuoteChar = quote;
    list.Add(u"stale");
    list.SetDelimitedText(text);
    const std::vector<std::u16string> fields = Fields(list);

    size_t delimiters = 0;
    size_t quotes = 0;
    for (char16_t c : text) {
        delimiters += c == delimiter ? 1 : 0;
        quotes += c == quote ? 1 : 0;
    }
    if (text.empty()) {
        FUZZ_CHECK(fields.empty(), "an empty text gave fields");
        return;
    }
    if (quotes == 0) {
        std::vector<std::u16string> plain(1);
        for (char16_t c : text) {
            if (c == delimiter) {
                plain.emplace_back();
            } else {
                plain.back() += c;
            }
        }
        FUZZ_CHECK(fields == plain, "a text without quotes split otherwise: " + fuzz::Show(text));
    }
    FUZZ_CHECK(fields.size() >= DelimitersOutsideQuotes(text, delimiter, quote) + 1,
               "fewer fields than delimiters outside quotes: " + fuzz::Show(text));
    FUZZ_CHECK(fields.size() <= delimiters + quotes + 1,
               "more fields than delimiters and quotes: " + fuzz::Show(text));
    size_t characters = 0;
    for (const std::u16string& f : fields) {
        characters += f.size();
    }
    FUZZ_CHECK(characters <= text.size(), "the fields hold more than the text");

    // Written back as the tool writes fields, they split the same. A single
    // empty field is written as an empty text, which has no fields.
    if (!(fields.size() == 1 && fields[0].empty())) {
        std::u16string line;
        for (size_t i = 0; i < fields.size(); ++i) {
            line += (i == 0 ? u"" : std::u16string(1, delimiter)) +
                    AsWritten(fields[i], delimiter, quote);
        }
        rtl::TStringList back;
        back.Delimiter = delimiter;
        back.QuoteChar = quote;
        back.SetDelimitedText(line);
        FUZZ_CHECK(Fields(back) == fields,
                   "fields written back split otherwise: " + fuzz::Show(text));
    }

    for (int bad : {-1, list.Count()}) {
        bool raised = false;
        try {
            (void)list[bad];
        } catch (const rtl::EStringListError&) {
            raised = true;
        }
        FUZZ_CHECK(raised, "an index outside the list did not raise");
    }

    rtl::TStringList lines;
    lines.Add(text);
    const size_t eq = text.find(u'=');
    if (eq == std::u16string::npos) {
        FUZZ_CHECK(lines.Names(0).empty() && lines.ValueFromIndex(0).empty(),
                   "a line without '=' has a name or a value");
    } else {
        FUZZ_CHECK(lines.Names(0) == text.substr(0, eq) &&
                       lines.ValueFromIndex(0) == text.substr(eq + 1),
                   "a line is not taken apart at its first '='");
    }
}

void CheckIntegers(const std::u16string& text) {
    const std::optional<int32_t> value = rtl::TryStrToInt(text);
    FUZZ_CHECK(rtl::StrToIntDef(text, 7) == value.value_or(7), "StrToIntDef disagrees");
    FUZZ_CHECK(rtl::StrToIntDef(text, -8) == value.value_or(-8), "StrToIntDef disagrees");
    try {
        const int32_t strict = rtl::StrToInt(text);
        FUZZ_CHECK(value && strict == *value, "StrToInt took a text TryStrToInt refuses");
    } catch (const rtl::EConvertError& e) {
        FUZZ_CHECK(!value, "StrToInt refused a text TryStrToInt takes");
        FUZZ_CHECK(e.Message() == u"'" + text + u"' is not a valid integer value",
                   "StrToInt's message: " + fuzz::Show(e.Message()));
    }
    FUZZ_CHECK(rtl::TryStrToInt(u"  " + text) == value, "leading spaces changed the value");

    const uint32_t prefix = rtl::StrToUIntPrefix(text);
    if (value && IsPlainDecimal(text)) {
        FUZZ_CHECK(prefix == static_cast<uint32_t>(*value),
                   "StrToUIntPrefix reads a decimal text otherwise: " + fuzz::Show(text));
    }
    if (value) {
        const std::u16string printed = rtl::IntToStr(*value);
        FUZZ_CHECK(rtl::TryStrToInt(printed) == value, "a printed value reads back otherwise");
        FUZZ_CHECK(rtl::Format(u"%d", {*value}) == printed, "Format %d prints otherwise");
        FUZZ_CHECK(rtl::StrToUIntPrefix(printed) == static_cast<uint32_t>(*value),
                   "StrToUIntPrefix reads a printed value otherwise");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::u16string text;
    if ((data[0] & 1) != 0) {
        for (size_t i = 0; i + 1 < rest.size(); i += 2) {
            text += static_cast<char16_t>(static_cast<unsigned char>(rest[i]) |
                                          static_cast<unsigned char>(rest[i + 1]) << 8);
        }
    } else {
        text = rtl::Utf8ToUtf16(rest);
    }
    if ((data[0] & 2) != 0) {
        CheckSplitting(text, u';', u'\'');
    } else {
        CheckSplitting(text, u',', u'"');
    }
    CheckIntegers(text);
    return 0;
}
