#include "platform/core/FilePlace.h"

#include "platform/core/FileIOTesting.h"
#include "platform/core/FilePlaceSystem.h"

#include <cerrno>

namespace {
bool fail(int error)
{
    errno = error;
    return false;
}
} // namespace

TFilePlace TFilePlace::Find(const QString &fileName, TLinkRule links)
{
    TFilePlace place;
    QByteArray path = PathToFind(fileName);
    if (path.isEmpty()) {
        errno = ENOENT;
        return place;
    }
    const auto found = [&]() -> bool {
        bool followed = false;
        TFileFacts link{};
        for (int hops = 0;; ++hops) {
            QByteArray dir;
            SplitPath(path, dir, place.FName);
            if (place.FName.isEmpty() || place.FName == "." || place.FName == "..")
                return fail(EISDIR);
            if (hops == 0) {
                place.FName = NameAsMeant(place.FName);
                if (place.FName.isEmpty())
                    return fail(EISDIR);
            }
            TUniqueFd dirFd = OpenFolder(dir);
            if (!dirFd.valid())
                return false;
            if (hops == 0)
                place.FGivenDir = std::move(dirFd);
            else
                place.FDir = std::move(dirFd);
            const TNativeHandle at = hops == 0 ? place.FGivenDir.get() : place.FDir.get();
            if (!LookAtName(at, place.FName, place.FFound)) {
                if (errno != ENOENT)
                    return false;
                return !followed || LinkMayLeadTo(link, at, nullptr);
            }
            if (followed && !LinkMayLeadTo(link, at, &place.FFound))
                return false;
            place.FExists = true;
            if (FileKindOf(place.FFound) != TFileKind::Link || links == TLinkRule::Replace)
                return true;
            if (hops >= MaxLinksFollowed())
                return fail(ELOOP);
            if (!MayFollowLinkIn(at, place.FFound) || !ReadLinkAt(at, dir, place.FName, path))
                return false;
            followed = true;
            link = place.FFound;
            place.FExists = false;
        }
    }();
    if (!place.FDir.valid())
        place.FDir = std::move(place.FGivenDir);
    TFileFacts dirFacts{};
    if (!found || !FactsOf(place.FDir.get(), dirFacts)) {
        const int error = errno;
        place = TFilePlace();
        errno = error;
        return place;
    }
    place.FDevice = DeviceOf(dirFacts);
    place.FFolderId = FileIdOf(dirFacts);
    FileIOTesting::Step(FileIOTesting::TStep::Placed);
    return place;
}

bool TFilePlace::SameAs(const TFilePlace &other) const
{
    return Known() && other.Known() && FDevice == other.FDevice && FFolderId == other.FFolderId && FName == other.FName;
}
