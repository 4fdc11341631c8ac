#include "sections/LineFields.h"

namespace linefields {

void SetUpSplitter(TStringList& list) {
    list.StrictDelimiter = true;
    list.Delimiter = u',';
    list.QuoteChar = u'"';
}

std::u16string Quoted(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size() + 2);
    out.push_back(u'"');
    for (char16_t c : text) {
        out.push_back(c);
        if (c == u'"') {
            out.push_back(u'"');
        }
    }
    out.push_back(u'"');
    return out;
}

std::u16string Field(const std::u16string& text) {
    if (text.find(u',') == std::u16string::npos && (text.empty() || text.front() != u'"')) {
        return text;
    }
    return Quoted(text);
}

} // namespace linefields
