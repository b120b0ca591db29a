// Load, store and save of images from 1 MiB to 1 GiB, each in a fresh process: the time and
// the peak resident memory, beside a process that only reads the file and writes it back.
#include "components/voqfileio.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Result {
    double seconds;
    long peakKiB;
};

template <typename F> Result inChild(F body)
{
    int out[2];
    if (::pipe(out) != 0)
        return {0, 0};
    const pid_t pid = ::fork();
    if (pid == 0) {
        const auto t0 = std::chrono::steady_clock::now();
        body();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        rusage ru{};
        ::getrusage(RUSAGE_SELF, &ru);
        Result r{s, ru.ru_maxrss};
        [[maybe_unused]] auto n = ::write(out[1], &r, sizeof r);
        ::_exit(0);
    }
    Result r{};
    [[maybe_unused]] auto n = ::read(out[0], &r, sizeof r);
    ::waitpid(pid, nullptr, 0);
    ::close(out[0]);
    ::close(out[1]);
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/scale-XXXXXX") : QString());
    std::printf("size_mib editor_s editor_peak_mib floor_s floor_peak_mib\n");
    for (qint64 mib : {1, 16, 256, 1024}) {
        const QString file = dir.filePath(QStringLiteral("big.h01"));
        {
            QFile f(file);
            f.open(QIODevice::WriteOnly);
            const QByteArray chunk(1 << 20, 'z');
            for (qint64 i = 0; i < mib; ++i)
                f.write(chunk);
        }
        const Result editor = inChild([&] {
            TVoqFileDump dump(nullptr);
            dump.setFileName(file);
            dump.LoadFile();
            dump.WriteLong(1, 400021);
            dump.SaveFile();
        });
        const Result floor = inChild([&] {
            QFile in(file);
            in.open(QIODevice::ReadOnly);
            QByteArray data = in.readAll();
            in.close();
            const int fd = ::open(QFile::encodeName(file + QStringLiteral(".tmp")).constData(),
                                  O_WRONLY | O_CREAT | O_TRUNC, 0644);
            [[maybe_unused]] auto n = ::write(fd, data.constData(), size_t(data.size()));
            ::fsync(fd);
            ::close(fd);
            ::rename(QFile::encodeName(file + QStringLiteral(".tmp")).constData(), QFile::encodeName(file).constData());
        });
        std::printf("%lld %.3f %.1f %.3f %.1f\n", mib, editor.seconds, editor.peakKiB / 1024.0, floor.seconds,
                    floor.peakKiB / 1024.0);
        std::fflush(stdout);
        QFile::remove(file);
    }
    return 0;
}
