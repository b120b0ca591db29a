// Another program holding a file open, as a game holds its save, for the tests of what the editor
// does then: holdfile PATH r|rw SHARE, SHARE the FILE_SHARE_* flags as a number. It says "held"
// once the file is open and keeps it open until its standard input ends; it says "refused" and
// ends with 1 when the system refuses it the file.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 4)
        return 2;
    const DWORD access = GENERIC_READ | (wcscmp(argv[2], L"rw") == 0 ? GENERIC_WRITE : 0);
    const DWORD share = DWORD(wcstoul(argv[3], nullptr, 10));
    const HANDLE file = CreateFileW(argv[1], access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool held = file != INVALID_HANDLE_VALUE;
    const char *said = held ? "held\n" : "refused\n";
    DWORD done = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), said, DWORD(strlen(said)), &done, nullptr);
    if (!held)
        return 1;
    char byte = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &done, nullptr) && done > 0) {
    }
    CloseHandle(file);
    return 0;
}
