/* Starts a program with an exact command line, the way a setup program does,
 * and returns its exit code. Wine's own `wine prog.exe args...` quotes the
 * arguments again, so the Wine tests of the tool's command line go through
 * this launcher instead.
 *
 *   launch.exe [--hold LOCKED] FILE
 *
 * FILE holds the whole command line in UTF-8, program first, without a line
 * end (one at the very end is dropped). The program is found from the command
 * line itself (CreateProcessW with no application name) and shares the
 * launcher's standard handles and current folder. With --hold, the launcher
 * opens LOCKED (creating it when it is missing) without sharing before it
 * starts the program and closes it when the program has ended: another
 * process that holds a lock file the whole run long. Exit code: the
 * program's, or 125 when the file cannot be read, LOCKED cannot be opened or
 * the program cannot be started (with one line on standard error). Built by
 * tests/wine/run.sh with MinGW-w64. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static int Fail(const char* what) {
    fprintf(stderr, "launch: %s (error %lu)\n", what, (unsigned long)GetLastError());
    return 125;
}

int wmain(int argc, wchar_t** argv) {
    const int hold = argc == 4 && wcscmp(argv[1], L"--hold") == 0;
    if (argc != 2 && !hold) {
        fprintf(stderr, "usage: launch [--hold LOCKED] FILE\n");
        return 125;
    }

    FILE* file = _wfopen(argv[hold ? 3 : 1], L"rb");
    if (file == NULL) {
        return Fail("cannot open the command line file");
    }
    static char bytes[65536];
    const size_t size = fread(bytes, 1, sizeof bytes - 1, file);
    const int complete = feof(file) && !ferror(file);
    fclose(file);
    if (!complete) {
        return Fail("cannot read the whole command line file");
    }
    int length = (int)size;
    if (length > 0 && bytes[length - 1] == '\n') {
        --length;
    }

    /* CreateProcessW may write to the command line: a buffer of our own. */
    static wchar_t line[65536];
    const int units = length == 0 ? 0
                                  : MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes,
                                                        length, line, 65535);
    if (length > 0 && units == 0) {
        return Fail("the command line is not UTF-8");
    }
    line[units] = L'\0';

    HANDLE held = INVALID_HANDLE_VALUE;
    if (hold) {
        held = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
        if (held == INVALID_HANDLE_VALUE) {
            return Fail("cannot open the file to hold");
        }
    }

    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process;
    if (!CreateProcessW(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        return Fail("cannot start the program");
    }
    CloseHandle(process.hThread);
    DWORD code = 125;
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &code)) {
        code = 125;
        Fail("cannot wait for the program");
    }
    CloseHandle(process.hProcess);
    if (held != INVALID_HANDLE_VALUE) {
        CloseHandle(held);
    }
    return (int)code;
}
