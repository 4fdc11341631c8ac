/* A small Windows program for the Wine checks: it looks at the settings file
 * the way the desktop application and Windows do.
 *
 *   probe.exe get FILE SECTION KEY   prints GetPrivateProfileStringW's value
 *   probe.exe hide FILE              sets the hidden attribute
 *   probe.exe hidden FILE            prints "hidden" or "visible"
 *   probe.exe dacl FILE              prints the DACL as SDDL ("D:...")
 *   probe.exe version FILE           prints the version resource, one "Name=value"
 *                                    line each: FixedFileVersion and
 *                                    FixedProductVersion ("a.b.c.d"), then the
 *                                    strings of the first translation
 *   probe.exe manifest FILE          prints the application manifest (resource 1
 *                                    of type RT_MANIFEST) as it is stored
 *
 * Output is UTF-8 without a line end (version: a line end after each line);
 * the exit code is 0 unless a call fails.
 */
#include <windows.h>

#include <sddl.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static void print(const wchar_t* text) {
    char bytes[8192];
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, NULL, NULL);
    if (n > 0) {
        fwrite(bytes, 1, (size_t)n - 1, stdout);
    }
}

/* The version resource through GetFileVersionInfoW and VerQueryValueW, the
 * way Explorer's Details tab and setup programs read it. */
static int version(const wchar_t* file) {
    static const wchar_t* const names[] = {L"CompanyName",  L"FileDescription", L"FileVersion",
                                           L"InternalName", L"LegalCopyright",  L"OriginalFilename",
                                           L"ProductName",  L"ProductVersion"};
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(file, &handle);
    if (size == 0) {
        return 1;
    }
    void* data = malloc(size);
    if (data == NULL || !GetFileVersionInfoW(file, 0, size, data)) {
        free(data);
        return 1;
    }
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    struct {
        WORD language, codepage;
    }* translation = NULL;
    UINT translations = 0;
    if (!VerQueryValueW(data, L"\\", (void**)&fixed, &length) || length < sizeof *fixed ||
        fixed->dwSignature != VS_FFI_SIGNATURE ||
        !VerQueryValueW(data, L"\\VarFileInfo\\Translation", (void**)&translation, &translations) ||
        translations < sizeof *translation) {
        free(data);
        return 1;
    }
    wchar_t line[512];
    swprintf(line, 512, L"FixedFileVersion=%u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
             LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
             LOWORD(fixed->dwFileVersionLS));
    print(line);
    swprintf(line, 512, L"FixedProductVersion=%u.%u.%u.%u\n", HIWORD(fixed->dwProductVersionMS),
             LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
             LOWORD(fixed->dwProductVersionLS));
    print(line);
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        wchar_t key[128];
        swprintf(key, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language,
                 translation->codepage, names[i]);
        wchar_t* value = NULL;
        UINT units = 0;
        if (VerQueryValueW(data, key, (void**)&value, &units) && value != NULL) {
            swprintf(line, 512, L"%ls=%ls\n", names[i], value);
            print(line);
        }
    }
    free(data);
    return 0;
}

/* The manifest the loader reads: resource 1 of type RT_MANIFEST. */
static int manifest(const wchar_t* file) {
    const HMODULE module =
        LoadLibraryExW(file, NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == NULL) {
        return 1;
    }
    const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
    const HGLOBAL loaded = found != NULL ? LoadResource(module, found) : NULL;
    const void* bytes = loaded != NULL ? LockResource(loaded) : NULL;
    if (bytes == NULL) {
        FreeLibrary(module);
        return 1;
    }
    fwrite(bytes, 1, SizeofResource(module, found), stdout);
    FreeLibrary(module);
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    if (argc == 5 && wcscmp(argv[1], L"get") == 0) {
        wchar_t value[4096];
        GetPrivateProfileStringW(argv[3], argv[4], L"<none>", value, 4096, argv[2]);
        print(value);
        return 0;
    }
    if (argc == 3 && wcscmp(argv[1], L"hide") == 0) {
        const DWORD a = GetFileAttributesW(argv[2]);
        return a != INVALID_FILE_ATTRIBUTES &&
                       SetFileAttributesW(argv[2],
                                          (a & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_HIDDEN)
                   ? 0
                   : 1;
    }
    if (argc == 3 && wcscmp(argv[1], L"hidden") == 0) {
        const DWORD a = GetFileAttributesW(argv[2]);
        if (a == INVALID_FILE_ATTRIBUTES) {
            return 1;
        }
        print((a & FILE_ATTRIBUTE_HIDDEN) ? L"hidden" : L"visible");
        return 0;
    }
    if (argc == 3 && wcscmp(argv[1], L"dacl") == 0) {
        static BYTE descriptor[65536];
        DWORD needed = 0;
        wchar_t* text = NULL;
        if (!GetFileSecurityW(argv[2], DACL_SECURITY_INFORMATION, descriptor, sizeof descriptor,
                              &needed) ||
            !ConvertSecurityDescriptorToStringSecurityDescriptorW(
                descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, NULL)) {
            return 1;
        }
        print(text);
        LocalFree(text);
        return 0;
    }
    if (argc == 3 && wcscmp(argv[1], L"version") == 0) {
        return version(argv[2]);
    }
    if (argc == 3 && wcscmp(argv[1], L"manifest") == 0) {
        return manifest(argv[2]);
    }
    return 2;
}
