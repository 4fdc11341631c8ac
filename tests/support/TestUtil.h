// Small helpers shared by the tests: temporary folders and whole-file I/O.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testutil {

// A fresh directory under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string ReadBytes(const std::filesystem::path& file);
void WriteBytes(const std::filesystem::path& file, const std::string& bytes);

// The lines of one section of an INI file's bytes ("[Name]" as `header`), in
// order, without their line ends; blank lines are left out.
std::vector<std::string> SectionLines(const std::string& bytes, const std::string& header);

// UTF-16 helpers for assertions and messages.
std::u16string U16(const std::string& utf8);
std::string U8(const std::u16string& text);

} // namespace testutil
