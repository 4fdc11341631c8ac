/*
 * Reads and writes the comma fields of one database entry line. CSplitter splits a key and a value
 * into its two string lists, and FormOf sorts the result by field counts. Parse turns the fields
 * into an SDBIniItem, then Resolve fixes its path against a base directory, given the same form.
 * For writing, KeyInto and ValueInto rebuild both texts from a tree node into buffers the caller
 * reuses; Key and Value wrap them, and FitsInLine is checked before any of it is written.
 */
#include "sections/EntryLine.h"

#include "base/Convert.h"
#include "ini/IniFile.h"
#include "platform/Platform.h"
#include "sections/LineFields.h"

namespace entryline {

namespace {

// Where each field stands, from 0 as the line is split.
constexpr int kLevelField = 0; // of the key
constexpr int kNameField = 1;
constexpr int kPathField = 0; // of a long-form value
constexpr int kDetailField = 1;
constexpr int kNumberField = 2; // a Directory's flag
constexpr int kLongKindField = 3;
constexpr int kShortKindField = 1; // of a short-form value

} // namespace

// The count alone decides: 2 fields give Short, 4 give Long, and 3 or 5 and more give Neither,
// whatever the fields hold.
Form ValueForm(const rtl::TStrings& values) {
    if (values.Count() < 2) {
        return Form::Unusable;
    }
    if (values.Count() == 2) {
        return Form::Short;
    }
    return values.Count() == 4 ? Form::Long : Form::Neither;
}

Form FormOf(const rtl::TStrings& keys, const rtl::TStrings& values) {
    // Keys are checked first, so a line with one key field is Unusable even when its value is
    // long-form.
    return keys.Count() < 2 ? Form::Unusable : ValueForm(values);
}

STexts Texts(const rtl::TStrings& keys, const rtl::TStrings& values) {
    STexts texts;
    // Each field is bounds-checked, unlike in Parse, so Texts also works on an Unusable line.
    if (keys.Count() > kLevelField) {
        texts.Level = keys[kLevelField];
    }
    if (keys.Count() > kNameField) {
        texts.Name = keys[kNameField];
    }
    switch (ValueForm(values)) {
    case Form::Long:
        texts.Path = values[kPathField];
        texts.Detail = values[kDetailField];
        texts.Number = values[kNumberField];
        texts.Kind = values[kLongKindField];
        break;
    case Form::Short:
        texts.Kind = values[kShortKindField];
        break;
    default:
        break;
    }
    return texts;
}

CSplitter::CSplitter() {
    linefields::SetUpSplitter(Keys);
    linefields::SetUpSplitter(Values);
}

Form CSplitter::Split(std::u16string_view key, std::u16string_view value) {
    Keys.SetDelimitedText(key);
    Values.SetDelimitedText(value);
    return FormOf(Keys, Values);
}

bool IsKnownKind(int32_t kind) {
    return kind == Folder || kind == Database || kind == Directory;
}

SDBIniItem Parse(const rtl::TStrings& keys, const rtl::TStrings& values) {
    SDBIniItem item;
    // keys[0] and keys[1] are read without a check, so the caller must have ruled out Unusable
    // first, as CSectionLoader::Line does.
    item.Level = rtl::StrToIntDef(keys[kLevelField], 0);
    item.Name = keys[kNameField];
    switch (ValueForm(values)) {
    case Form::Long:
        // An unconvertible kind defaults to Database here and to Folder in the short form; a
        // long-form line of another kind keeps an empty Path, Detail and Number.
        item.Kind = rtl::StrToIntDef(values[kLongKindField], Database);
        if (item.Kind == Database || item.Kind == Directory) {
            item.Path = values[kPathField];
            if (item.Kind == Database) {
                item.Detail = values[kDetailField];
                item.Number = rtl::StrToUIntPrefix(values[kNumberField]);
            } else {
                // Any nonzero number sets the flag: "2" gives true, while "0" and text that does
                // not convert give false.
                item.Flag = rtl::StrToIntDef(values[kNumberField], 0) != 0;
            }
        }
        break;
    case Form::Short:
        item.Kind = rtl::StrToIntDef(values[kShortKindField], Folder);
        break;
    default:
        item.Kind = Verbatim;
        break;
    }
    return item;
}

void Resolve(SDBIniItem& item, Form form, const std::u16string& baseDir, platform::Env& env) {
    // Only a long-form Database or Directory carries a path; every other record is left untouched.
    if (form != Form::Long || (item.Kind != Database && item.Kind != Directory)) {
        return;
    }
    std::u16string& path = item.Path;
    const bool keepsRoot = baseDir.empty() && (path.starts_with(u"\\\\") || path.starts_with(u"/"));
    // Dropping one leading separator makes the path relative, so it joins under baseDir rather
    // than beside it.
    if (!keepsRoot && !path.empty() && env.IsSeparator(path.front())) {
        path.erase(0, 1);
    }
    if (baseDir.empty()) {
        // The user's file is not joined to anything: its path is expanded in place.
        env.MakeFullPath(path);
    } else {
        path = env.FullPath(baseDir + path);
    }
}

SDBIniItem Parse(const rtl::TStrings& keys, const rtl::TStrings& values,
                 const std::u16string& baseDir, platform::Env& env) {
    SDBIniItem item = Parse(keys, values);
    Resolve(item, ValueForm(values), baseDir, env);
    return item;
}

void KeyInto(const CNode& node, int64_t index, std::u16string& out) {
    // As Format(u"%d,%s,%d") of the level, the name as a field and the index.
    out.clear();
    rtl::AppendFormatD(out, int64_t{node.Level});
    out += u',';
    // The start of the name is remembered so that only its '=' become '_', not anything in the
    // level or the index.
    const size_t name = out.size();
    linefields::AppendField(out, node.Name);
    for (size_t i = name; i < out.size(); ++i) {
        if (out[i] == u'=') {
            out[i] = u'_';
        }
    }
    out += u',';
    rtl::AppendFormatD(out, index);
}

bool ValueInto(const CNode& node, std::u16string& out) {
    using linefields::AppendField;
    out.clear();
    switch (node.Kind) {
    case Verbatim:
        // The text read is returned unchanged, so a line of an unknown kind or of neither form
        // writes back the same value.
        out = node.RawValue;
        return true;
    case Folder: // ",%i"
        out += u',';
        rtl::AppendFormatD(out, int64_t{node.Kind});
        return true;
    case Database: // "%s,%s,%u,%d"
        AppendField(out, node.Path);
        out += u',';
        AppendField(out, node.Detail);
        out += u',';
        rtl::AppendFormatU(out, uint64_t{node.Number});
        out += u',';
        rtl::AppendFormatD(out, int64_t{node.Kind});
        return true;
    case Directory: // "%s,,%d,%d"
        AppendField(out, node.Path);
        // The empty detail field keeps the value at four fields, so it reads back as Long.
        out += u",,";
        rtl::AppendFormatD(out, int64_t{node.Flag ? 1 : 0});
        out += u',';
        rtl::AppendFormatD(out, int64_t{node.Kind});
        return true;
    default:
        // The output is left empty; the writer then emits no line for the node, though the node
        // still takes its index.
        return false;
    }
}

std::u16string Key(const CNode& node, int64_t index) {
    std::u16string out;
    KeyInto(node, index, out);
    return out;
}

std::optional<std::u16string> Value(const CNode& node) {
    std::u16string out;
    if (!ValueInto(node, out)) {
        return std::nullopt;
    }
    return out;
}

bool FitsInLine(const CNode& node) {
    // RawValue is checked too, because a Verbatim node writes it as it stands.
    return rtl::IsLineText(node.Name) && rtl::IsLineText(node.Path) &&
           rtl::IsLineText(node.Detail) && rtl::IsLineText(node.RawValue);
}

} // namespace entryline
