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
    return keys.Count() < 2 ? Form::Unusable : ValueForm(values);
}

STexts Texts(const rtl::TStrings& keys, const rtl::TStrings& values) {
    STexts texts;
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
    item.Level = rtl::StrToIntDef(keys[kLevelField], 0);
    item.Name = keys[kNameField];
    switch (ValueForm(values)) {
    case Form::Long:
        item.Kind = rtl::StrToIntDef(values[kLongKindField], Database);
        if (item.Kind == Database || item.Kind == Directory) {
            item.Path = values[kPathField];
            if (item.Kind == Database) {
                item.Detail = values[kDetailField];
                item.Number = rtl::StrToUIntPrefix(values[kNumberField]);
            } else {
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

void Resolve(SDBIniItem& item, Form form, const std::u16string& baseDir, platform::Env& system) {
    if (form != Form::Long || (item.Kind != Database && item.Kind != Directory)) {
        return;
    }
    std::u16string& path = item.Path;
    const bool keepsRoot = baseDir.empty() && (path.starts_with(u"\\\\") || path.starts_with(u"/"));
    if (!keepsRoot && !path.empty() && system.IsSeparator(path.front())) {
        path.erase(0, 1);
    }
    path = system.FullPath(baseDir + path);
}

SDBIniItem Parse(const rtl::TStrings& keys, const rtl::TStrings& values,
                 const std::u16string& baseDir, platform::Env& system) {
    SDBIniItem item = Parse(keys, values);
    Resolve(item, ValueForm(values), baseDir, system);
    return item;
}

std::u16string Key(const CNode& node, int64_t index) {
    std::u16string name = node.Name;
    for (char16_t& c : name) {
        if (c == u'=') {
            c = u'_';
        }
    }
    return rtl::Format(u"%d,%s,%d", {int64_t{node.Level}, linefields::Field(name), index});
}

std::optional<std::u16string> Value(const CNode& node) {
    using linefields::Field;
    switch (node.Kind) {
    case Verbatim:
        return node.RawValue;
    case Folder:
        return rtl::Format(u",%i", {int64_t{node.Kind}});
    case Database:
        return rtl::Format(u"%s,%s,%u,%d", {Field(node.Path), Field(node.Detail),
                                            uint64_t{node.Number}, int64_t{node.Kind}});
    case Directory:
        return rtl::Format(u"%s,,%d,%d",
                           {Field(node.Path), int64_t{node.Flag ? 1 : 0}, int64_t{node.Kind}});
    default:
        return std::nullopt;
    }
}

bool FitsInLine(const CNode& node) {
    return rtl::IsLineText(node.Name) && rtl::IsLineText(node.Path) &&
           rtl::IsLineText(node.Detail) && rtl::IsLineText(node.RawValue);
}

} // namespace entryline
