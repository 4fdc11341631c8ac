/* A stand-in for shell32.dll in the Wine checks of long paths: it reports the
 * folder named by the environment variable DBINI_TEST_DOCUMENTS as the user's
 * Documents folder, at any length. Wine's own shell32 gives a known folder of
 * MAX_PATH characters or more as the default one instead, so a Documents
 * folder longer than that cannot be set up otherwise. run.sh puts it beside
 * the tool and runs the tool with WINEDLLOVERRIDES=shell32=n,b.
 *
 * It exports the two shell32 calls that tell a program its Documents folder
 * (the tool makes the first; builds before it made the second), and no other:
 *   SHGetKnownFolderPath(FOLDERID_Documents)  the folder whole (CoTaskMemAlloc)
 *   SHGetFolderPathW(CSIDL_PERSONAL)          the folder in a buffer of MAX_PATH
 *                                             characters; fails when it does
 *                                             not fit
 * Any other folder is E_INVALIDARG. */
#include <windows.h>

#include <wchar.h>

static const GUID kDocuments = {
    0xfdd39ad0, 0x238f, 0x46af, {0xad, 0xb4, 0x6c, 0x85, 0x48, 0x03, 0x69, 0xc7}};
enum { kPersonal = 0x0005, kFlagMask = 0xff00 };

/* The folder, in a buffer of the process heap; NULL when it is not set. */
static wchar_t* documents(void) {
    const DWORD size = GetEnvironmentVariableW(L"DBINI_TEST_DOCUMENTS", NULL, 0);
    if (size == 0) {
        return NULL;
    }
    wchar_t* text = HeapAlloc(GetProcessHeap(), 0, size * sizeof(wchar_t));
    if (text != NULL && GetEnvironmentVariableW(L"DBINI_TEST_DOCUMENTS", text, size) + 1 != size) {
        HeapFree(GetProcessHeap(), 0, text);
        return NULL;
    }
    return text;
}

__declspec(dllexport) HRESULT WINAPI
    SHGetKnownFolderPath(const GUID* id, DWORD flags, HANDLE token, wchar_t** path) {
    (void)flags;
    (void)token;
    *path = NULL;
    if (!IsEqualGUID(id, &kDocuments)) {
        return E_INVALIDARG;
    }
    wchar_t* folder = documents();
    if (folder == NULL) {
        return E_FAIL;
    }
    const size_t bytes = (wcslen(folder) + 1) * sizeof(wchar_t);
    *path = CoTaskMemAlloc(bytes);
    if (*path != NULL) {
        memcpy(*path, folder, bytes);
    }
    HeapFree(GetProcessHeap(), 0, folder);
    return *path != NULL ? S_OK : E_OUTOFMEMORY;
}

__declspec(dllexport) HRESULT WINAPI
    SHGetFolderPathW(HWND window, int csidl, HANDLE token, DWORD flags, wchar_t* path) {
    (void)window;
    (void)token;
    (void)flags;
    path[0] = L'\0';
    if ((csidl & ~kFlagMask) != kPersonal) {
        return E_INVALIDARG;
    }
    wchar_t* folder = documents();
    if (folder == NULL) {
        return E_FAIL;
    }
    const size_t length = wcslen(folder);
    if (length < MAX_PATH) {
        memcpy(path, folder, (length + 1) * sizeof(wchar_t));
    }
    HeapFree(GetProcessHeap(), 0, folder);
    return length < MAX_PATH ? S_OK : HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
