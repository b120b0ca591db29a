// One write of a 400,025-byte save as the write button makes it (load, the checks, backup, store,
// save) against the floor: plain calls that read the file whole, copy it to the backup and write
// it back, each replacement flushed and renamed into place the same way.
#include "components/voqbkup.h"
#include "components/voqfileio.h"
#include "components/voqwrite.h"
#include "tests/support/SaveFacts.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string readAll(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct stat st {
    };
    ::fstat(fd, &st);
    std::string data(size_t(st.st_size), '\0');
    size_t done = 0;
    while (done < data.size())
        done += size_t(::read(fd, data.data() + done, data.size() - done));
    ::close(fd);
    return data;
}

void replace(const std::string &path, const std::string &data)
{
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    size_t done = 0;
    while (done < data.size())
        done += size_t(::write(fd, data.data() + done, data.size() - done));
    ::fsync(fd);
    ::close(fd);
    ::rename(temp.c_str(), path.c_str());
    const std::string dir = path.substr(0, path.rfind('/'));
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(dfd);
    ::close(dfd);
}

void floorWrite(const std::string &save, const std::string &bak)
{
    std::string data = readAll(save);
    replace(bak, readAll(save));
    const int money = 4321;
    std::memcpy(data.data() + SaveFacts::MoneyOffset, &money, 4);
    replace(save, data);
}

void editorWrite(const QString &save)
{
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    dump.LoadFile();
    TVoqBackUpFile backup(nullptr);
    WriteSave(dump, backup, qint32(SaveFacts::MoneyOffset), 4321, [](const QString &) { return true; });
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    QTemporaryDir dir;
    const QString save = dir.filePath(QStringLiteral("SAVE1.H01"));
    {
        QFile f(save);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(400025, 'x'));
    }
    const std::string saveStd = save.toStdString();
    const std::string bakStd = dir.filePath(QStringLiteral("SAVE1.BAK")).toStdString();
    std::vector<double> editor, floor;
    for (int i = 0; i < runs; ++i) { // interleaved, so that both see the same machine
        auto t0 = Clock::now();
        editorWrite(save);
        auto t1 = Clock::now();
        floorWrite(saveStd, bakStd);
        auto t2 = Clock::now();
        editor.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        floor.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    std::printf("write_editor_ms %.3f\nwrite_floor_ms %.3f\n", median(editor), median(floor));
    return 0;
}
