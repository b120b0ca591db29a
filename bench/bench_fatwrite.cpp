// One write of a 400,025-byte save on a FAT volume, as the write button makes it (the checks, the
// backup, the save), against its floor on the same volume: the backup's copy, flushed and renamed
// into place with its folder flushed, then the four changed bytes written into the save and
// flushed. The folder given is on the volume (bench/run.sh mounts an image with fusefat).
#include "components/voqbkup.h"
#include "components/voqfileio.h"
#include "components/voqwrite.h"
#include "tests/support/SaveFacts.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr qint64 kSize = 400025;
constexpr qint64 kMoney = SaveFacts::MoneyOffset;

bool floorWrite(const std::string &dir, qint32 money)
{
    const std::string save = dir + "/SAVE1.H01", bak = dir + "/SAVE1.BAK", temp = dir + "/.SAVE1.BAK.tmp";
    std::string data(size_t(kSize), '\0');
    const int in = ::open(save.c_str(), O_RDONLY);
    const bool read = in >= 0 && ::pread(in, data.data(), data.size(), 0) == kSize;
    ::close(in);
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    const bool copied = out >= 0 && ::write(out, data.data(), data.size()) == kSize && ::fsync(out) == 0;
    ::close(out);
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    const bool renamed = ::rename(temp.c_str(), bak.c_str()) == 0 && ::fsync(folder) == 0;
    ::close(folder);
    const int fd = ::open(save.c_str(), O_WRONLY);
    const bool written = fd >= 0 && ::pwrite(fd, &money, 4, kMoney) == 4 && ::fsync(fd) == 0;
    ::close(fd);
    return read && copied && renamed && written;
}

bool editorWrite(TVoqFileDump &dump, qint32 money)
{
    TVoqBackUpFile backup(nullptr);
    return WriteSave(dump, backup, qint32(kMoney), money, [](const QString &) { return true; }).How
           == WriteOutcome::End::Saved;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_fatwrite RUNS FOLDER_ON_A_FAT_VOLUME\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const std::string dir = argv[2];
    const QString save = QFile::decodeName(argv[2]) + QStringLiteral("/SAVE1.H01");
    {
        QByteArray bytes(kSize, '\0');
        for (qint64 i = 0; i < kSize; ++i)
            bytes[i] = char(i * 7);
        // Made anew: fusefat refuses to cut a file it wrote.
        QFile::remove(save);
        QFile::remove(QFile::decodeName(argv[2]) + QStringLiteral("/SAVE1.BAK"));
        QFile f(save);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != kSize) {
            std::fprintf(stderr, "bench_fatwrite: cannot make %s\n", qPrintable(save));
            return 1;
        }
    }
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    if (!dump.LoadFile())
        return 1;
    std::vector<double> editor, floor;
    for (int i = 0; i < runs; ++i) { // interleaved, so that both see the same machine
        const auto t0 = Clock::now();
        const bool edited = editorWrite(dump, 1000 + i);
        const auto t1 = Clock::now();
        // The floor changes the save behind the editor's back: the editor loads it again, untimed.
        const bool floored = floorWrite(dir, 5000 + i);
        const auto t2 = Clock::now();
        if (!edited || !floored || !dump.LoadFile()) {
            std::fprintf(stderr, "bench_fatwrite: run %d failed: %s\n", i, qPrintable(dump.ErrMsg()));
            return 1;
        }
        editor.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        floor.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    std::printf("fatwrite_editor_ms %.3f\nfatwrite_floor_ms %.3f\n", median(editor), median(floor));
    return 0;
}
