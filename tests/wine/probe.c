/* A small Windows program for the Wine checks: it looks at the settings file
 * the way the desktop application and Windows do.
 *
 *   probe.exe get FILE SECTION KEY   prints GetPrivateProfileStringW's value
 *   probe.exe hide FILE              sets the hidden attribute
 *   probe.exe hidden FILE            prints "hidden" or "visible"
 *   probe.exe dacl FILE              prints the DACL as SDDL ("D:...")
 *
 * Output is UTF-8 without a line end; the exit code is 0 unless a call fails.
 */
#include <windows.h>

#include <sddl.h>
#include <stdio.h>
#include <wchar.h>

static void print(const wchar_t* text) {
    char bytes[8192];
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, NULL, NULL);
    if (n > 0) {
        fwrite(bytes, 1, (size_t)n - 1, stdout);
    }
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
    return 2;
}
