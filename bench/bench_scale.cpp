// Load, store and save of images from 1 MiB to 1 GiB, each run in a fresh process: the time and
// the peak resident memory, beside a process that only reads the file whole and writes it back
// with the same flushes. The two alternate, and before every run the file's pages are dropped
// from the page cache, so neither side finds the file in memory that the other just wrote; an
// uncounted pass of the floor after each new file keeps either side from running first after it.
//
// Usage: bench_scale [DIR] [RUNS] [RUNS_AT_1_GIB]
#include "components/voqfileio.h"
#include "tests/support/SaveFacts.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

// Writes the file's dirty pages out and drops all of its pages from the page cache.
void dropCached(const QByteArray &file)
{
    const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

void syncFolder(const QByteArray &dir)
{
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/scale-XXXXXX") : QString());
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int runsAtGiB = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const QString file = dir.filePath(QStringLiteral("big.h01"));
    const QByteArray nativeFile = QFile::encodeName(file);
    const QByteArray nativeTemp = QFile::encodeName(file + QStringLiteral(".tmp"));
    const QByteArray nativeDir = QFile::encodeName(dir.path());
    std::printf("size_mib runs editor_s editor_peak_mib floor_s floor_peak_mib\n");
    for (qint64 mib : {1, 16, 256, 1024}) {
        {
            QFile f(file);
            if (!f.open(QIODevice::WriteOnly))
                return 1;
            const QByteArray chunk(1 << 20, 'z');
            for (qint64 i = 0; i < mib; ++i)
                f.write(chunk);
        }
        const auto editor = [&] {
            TVoqFileDump dump(nullptr);
            dump.setFileName(file);
            dump.LoadFile();
            dump.WriteLong(1, qint32(SaveFacts::MoneyOffset));
            dump.SaveFile();
        };
        const auto floor = [&] {
            QFile in(file);
            in.open(QIODevice::ReadOnly);
            QByteArray data = in.readAll();
            in.close();
            const int fd = ::open(nativeTemp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            [[maybe_unused]] auto n = ::write(fd, data.constData(), size_t(data.size()));
            ::fsync(fd);
            ::close(fd);
            ::rename(nativeTemp.constData(), nativeFile.constData());
            syncFolder(nativeDir);
        };
        // One pass of the floor, not counted, before the first timed run: the file was just
        // written without a flush, and whichever side ran first would find the disk still busy
        // with it.
        dropCached(nativeFile);
        inChild(floor);
        const int n = mib >= 1024 ? runsAtGiB : runs;
        std::vector<double> editorS, editorPeak, floorS, floorPeak;
        for (int i = 0; i < n; ++i) {
            // Each side goes first in every other round.
            for (int side : {i % 2, 1 - i % 2}) {
                dropCached(nativeFile);
                const Result r = side == 0 ? inChild(editor) : inChild(floor);
                (side == 0 ? editorS : floorS).push_back(r.seconds);
                (side == 0 ? editorPeak : floorPeak).push_back(r.peakKiB / 1024.0);
            }
        }
        std::printf("%lld %d %.4f %.1f %.4f %.1f\n", mib, n, median(editorS), median(editorPeak), median(floorS),
                    median(floorPeak));
        std::fflush(stdout);
        QFile::remove(file);
    }
    return 0;
}
