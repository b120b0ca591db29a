// Holds a named object of one kind, as another program would, until it is killed, so that the
// check of the package can start the editor with the guard's name taken:
//   hold_name.exe event|semaphore|refusing-mutex NAME
// A refusing mutex has an access list that lets nobody else open it: what a normal copy of the
// editor meets while a copy started with administrator rights runs. It prints "held" once the
// object is made, and exits 1 when it cannot make it.
#include <windows.h>

#include <sddl.h>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    if (argc != 3)
        return 2;
    const char *kind = argv[1];
    const char *name = argv[2];
    HANDLE held = nullptr;
    if (std::strcmp(kind, "event") == 0) {
        held = ::CreateEventA(nullptr, TRUE, FALSE, name);
    } else if (std::strcmp(kind, "semaphore") == 0) {
        held = ::CreateSemaphoreA(nullptr, 1, 1, name);
    } else if (std::strcmp(kind, "refusing-mutex") == 0) {
        SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
        if (::ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P", SDDL_REVISION_1,
                                                                   &attributes.lpSecurityDescriptor, nullptr))
            held = ::CreateMutexA(&attributes, FALSE, name);
    } else {
        return 2;
    }
    if (!held || ::GetLastError() == ERROR_ALREADY_EXISTS)
        return 1;
    std::puts("held");
    std::fflush(stdout);
    ::Sleep(INFINITE);
    return 0;
}
