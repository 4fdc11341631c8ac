#include "sections/EntryLine.h"

#include "base/Convert.h"
#include "ini/IniFile.h"
#include "platform/Platform.h"
#include "sections/LineFields.h"

namespace entryline {

CSplitter::CSplitter() {
    linefields::SetUpSplitter(Keys);
    linefields::SetUpSplitter(Values);
}

EForm CSplitter::Split(std::u16string_view key, std::u16string_view value) {
    Keys.SetDelimitedText(key);
    Values.SetDelimitedText(value);
    if (Values.Count() < 2 || Keys.Count() < 2) {
        return EForm::Unusable;
    }
    if (Values.Count() == 2) {
        return EForm::Short;
    }
    return Values.Count() == 4 ? EForm::Long : EForm::Neither;
}

bool IsKnownKind(int32_t kind) {
    return kind == Folder || kind == Database || kind == Directory;
}

SDBIniItem Parse(const TStrings& keys, const TStrings& values, const std::u16string& baseDir,
                 platform::Env& system) {
    SDBIniItem item;
    item.Level = rtl::StrToIntDef(keys[0], 0);
    item.Name = keys[1];
    if (values.Count() == 4) {
        item.Kind = rtl::StrToIntDef(values[3], Database);
        if (item.Kind == Database || item.Kind == Directory) {
            std::u16string path = values[0];
            const bool keepsRoot =
                baseDir.empty() && (path.starts_with(u"\\\\") || path.starts_with(u"/"));
            if (!keepsRoot && !path.empty() && system.IsSeparator(path.front())) {
                path.erase(0, 1);
            }
            item.Path = system.FullPath(baseDir + path);
            if (item.Kind == Database) {
                item.Detail = values[1];
                item.Number = rtl::StrToUIntPrefix(values[2]);
            } else {
                item.Flag = rtl::StrToIntDef(values[2], 0) != 0;
            }
        }
    } else if (values.Count() == 2) {
        item.Kind = rtl::StrToIntDef(values[1], Folder);
    } else {
        item.Kind = Verbatim;
    }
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
