#include "rtl/IniFile.h"

#include <stdexcept>

#include "platform/Platform.h"

namespace rtl {
struct TIniFile::Impl {
    std::u16string fileName;
};
TIniFile::TIniFile(std::u16string fileName) : TIniFile(std::move(fileName), platform::Env::Default()) {}
TIniFile::TIniFile(std::u16string fileName, platform::Env&) : impl_(new Impl{std::move(fileName)}) {}
TIniFile::~TIniFile() = default;
const std::u16string& TIniFile::FileName() const { return impl_->fileName; }
int32_t TIniFile::ReadInteger(const std::u16string&, const std::u16string&, int32_t) { throw std::logic_error("TODO"); }
std::u16string TIniFile::ReadString(const std::u16string&, const std::u16string&, const std::u16string&) { throw std::logic_error("TODO"); }
void TIniFile::ReadSectionValues(const std::u16string&, TStrings&) { throw std::logic_error("TODO"); }
void TIniFile::EraseSection(const std::u16string&) { throw std::logic_error("TODO"); }
void TIniFile::WriteString(const std::u16string&, const std::u16string&, const std::u16string&) { throw std::logic_error("TODO"); }
void TIniFile::UpdateFile() { throw std::logic_error("TODO"); }
} // namespace rtl
