// Starts a program on the X display and prints two times from its exec, in seconds: until its
// first window is mapped, and until that window's content last changed within the following
// settle time, which is the first complete paint (every caption drawn). The display is looked
// at every 5 ms, the first look at a random moment within the first 5 ms: with looks always at
// the same moments after exec, a program that maps its window just after one would always be
// seen almost 5 ms late and one just before it never, and medians of the two would differ by a
// whole step where the programs differ by a fraction of one.
//
// Usage: startup_probe SETTLE_MS PROGRAM [ARG ...]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<unsigned long> longProperty(Display *d, Window w, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d, w, property, 0, 4096, False, AnyPropertyType, &type, &format, &count, &after, &data)
            == Success
        && data && format == 32) {
        const auto *values = reinterpret_cast<const unsigned long *>(data);
        out.assign(values, values + count);
    }
    if (data)
        XFree(data);
    return out;
}

// The first mapped client window that belongs to the process, or None.
Window mappedWindow(Display *d, pid_t pid, Atom clientList, Atom wmPid)
{
    for (unsigned long w : longProperty(d, DefaultRootWindow(d), clientList)) {
        const auto owner = longProperty(d, w, wmPid);
        XWindowAttributes a{};
        if (!owner.empty() && pid_t(owner[0]) == pid && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable)
            return w;
    }
    return None;
}

std::uint64_t contentHash(Display *d, Window w)
{
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a))
        return 0;
    XImage *image = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!image)
        return 0;
    std::uint64_t h = 1469598103934665603ULL;
    const auto *p = reinterpret_cast<const unsigned char *>(image->data);
    for (long i = 0, n = long(image->bytes_per_line) * image->height; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ULL;
    XDestroyImage(image);
    return h;
}

int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup_probe SETTLE_MS PROGRAM [ARG ...]\n");
        return 2;
    }
    const auto settle = std::chrono::milliseconds(std::atoi(argv[1]));
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return 2;
    XSetErrorHandler(ignoreErrors); // the window may go away between two questions
    const Atom clientList = XInternAtom(d, "_NET_CLIENT_LIST", False);
    const Atom wmPid = XInternAtom(d, "_NET_WM_PID", False);
    const auto step = std::chrono::milliseconds(5);
    std::mt19937 random(std::random_device{}());
    const auto phase = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 4999)(random));

    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    const auto seconds = [&](Clock::time_point t) { return std::chrono::duration<double>(t - t0).count(); };
    const auto deadline = t0 + std::chrono::seconds(30);
    Window w = None;
    Clock::time_point mapped;
    for (auto next = t0 + phase; w == None && Clock::now() < deadline; next += step) {
        std::this_thread::sleep_until(next);
        w = mappedWindow(d, pid, clientList, wmPid);
        mapped = Clock::now();
    }
    int rc = 1;
    if (w != None) {
        std::uint64_t last = contentHash(d, w);
        Clock::time_point painted = mapped;
        for (auto next = mapped + step; Clock::now() < mapped + settle; next += step) {
            std::this_thread::sleep_until(next);
            const auto now = Clock::now();
            const std::uint64_t h = contentHash(d, w);
            if (h != last) {
                last = h;
                painted = now;
            }
        }
        std::printf("%.4f %.4f\n", seconds(mapped), seconds(painted));
        rc = 0;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    XCloseDisplay(d);
    return rc;
}
