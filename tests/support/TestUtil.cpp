/*
 * Gives tests real temporary folders and whole-file I/O helpers. TempDir makes a uniquely named
 * folder under TempBase when constructed and deletes it with all its contents when destroyed.
 * ReadBytes and WriteBytes move whole files as bytes and throw on failure. SectionLines pulls one
 * INI section's lines out of raw bytes, and U16 and U8 convert between UTF-8 and UTF-16.
 */
#include "support/TestUtil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "base/Encoding.h"

namespace testutil {

namespace {

// Where the temporary folders go. A root run of the tool takes a path with a
// folder on its way that another account may write (/tmp) for no one's
// files, so as root they go where only root can write: /run, or /var/lib.
std::filesystem::path TempBase() {
    // Non-root runs use the system temporary folder.
    if (::geteuid() != 0) {
        return std::filesystem::temp_directory_path();
    }
    // True when dir and every folder above it, up to the root, is a real directory, owned by root
    // and writable by neither group nor others. lstat is used, so a symbolic link fails the test.
    const auto rootOnly = [](std::filesystem::path dir) {
        for (;; dir = dir.parent_path()) {
            struct stat st {};
            if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 ||
                (st.st_mode & 022) != 0) {
                return false;
            }
            if (dir == dir.root_path()) {
                return true;
            }
        }
    };
    // The first of these that passes is used; if neither passes, the system temporary folder is
    // the fallback.
    for (const char* base : {"/run", "/var/lib"}) {
        if (rootOnly(base)) {
            return base;
        }
    }
    return std::filesystem::temp_directory_path();
}

} // namespace

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy
    // of the pattern.
    std::string pattern = (TempBase() / "dbini-test-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = buf.data();
}

TempDir::~TempDir() {
    // The error-code overloads keep the destructor from throwing; any failure only leaves files
    // behind.
    std::error_code ec;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Owner rights are added when a directory is visited, before the iterator descends into
        // it, so a read-only folder becomes readable and its entries removable; links are skipped.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::remove_all(path_, ec);
}

std::string ReadBytes(const std::filesystem::path& file) {
    // Binary mode keeps CR bytes, so line ends compare exactly.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
    // Truncates the file. The stream state is checked only after the write, which also fails if
    // the file could not be opened.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

std::vector<std::string> SectionLines(const std::string& bytes, const std::string& header) {
    std::vector<std::string> lines;
    std::istringstream in(bytes);
    std::string line;
    bool inside = false;
    // getline splits on LF, and a trailing CR is dropped, so CRLF files give the same lines.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Any line starting with '[' ends the current section, and collecting starts only if the
        // line equals header exactly, brackets included. Example: CRLF lines "[A]", "x=1", "",
        // "[B]", "y=2" with header "[A]" give only "x=1"; empty lines and lines before the first
        // header are left out.
        if (!line.empty() && line.front() == '[') {
            inside = line == header;
        } else if (inside && !line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::u16string U16(const std::string& utf8) {
    return rtl::Utf8ToUtf16(utf8);
}
std::string U8(const std::u16string& text) {
    return rtl::Utf16ToUtf8(text);
}

} // namespace testutil
