// CPU time of one About box frame, drawn offscreen.
#include "forms/Aboutman.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <ctime>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TApplication application;
    TfrmAboutMan box(nullptr);
    box.Timer1->stop();
    const int frames = 4000;
    timespec a{}, b{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
    for (int i = 0; i < frames; ++i)
        box.Timer1Timer(box.Timer1);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    const double ms = ((b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6) / frames;
    std::printf("about_frame_cpu_ms %.4f\n", ms);
    return 0;
}
