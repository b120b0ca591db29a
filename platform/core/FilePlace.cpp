/*
 * Resolves a file name to a held folder and a last name, one link per pass: split the path, open
 * its folder, look at the name, and take a link's target as the next path. The folder's device and
 * id, read last, are what SameAs compares.
 */
#include "platform/core/FilePlace.h"

#include "platform/core/FileIOTesting.h"
#include "platform/core/FilePlaceSystem.h"

FilePlace FilePlace::Find(const QString &fileName, LinkRule links)
{
    FilePlace place;
    QByteArray path = PathToFind(fileName);
    if (path.isEmpty())
        return place;
    bool folderMissing = false;
    const auto found = [&]() -> bool {
        bool followed = false;
        FileFacts link{};
        for (int hops = 0;; ++hops) {
            QByteArray dir;
            SplitPath(path, dir, place.FName);
            if (place.FName.isEmpty() || place.FName == "." || place.FName == "..")
                return false;
            if (hops == 0) {
                place.FName = NameAsMeant(place.FName);
                if (place.FName.isEmpty())
                    return false;
            }
            UniqueFd dirFd = OpenFolder(dir, folderMissing);
            if (!dirFd.valid())
                return false;
            if (hops == 0)
                place.FGivenDir = std::move(dirFd);
            else
                place.FDir = std::move(dirFd);
            const NativeHandle at = hops == 0 ? place.FGivenDir.get() : place.FDir.get();
            bool nothingThere = false;
            // A missing name is still a place, where a new file can go; after a link, the link
            // must also be allowed to dangle there.
            if (!LookAtName(at, place.FName, place.FFound, nothingThere))
                return nothingThere && (!followed || LinkMayLeadTo(link, at, nullptr));
            if (followed && !LinkMayLeadTo(link, at, &place.FFound))
                return false;
            place.FExists = true;
            if (FileKindOf(place.FFound) != FileKind::Link || links == LinkRule::Replace)
                return true;
            // Ends a loop of links: with a limit of 2, the links met at hops 0 and 1 are followed
            // and a third fails.
            if (hops >= MaxLinksFollowed())
                return false;
            if (!MayFollowLinkIn(at, place.FFound) || !ReadLinkAt(at, dir, place.FName, path))
                return false;
            followed = true;
            link = place.FFound;
            // Exists() must speak of the target, which may be missing, not of the link.
            place.FExists = false;
        }
    }();
    // With no link followed, the move leaves FGivenDir invalid, which FollowedLink() relies on.
    if (!place.FDir.valid())
        place.FDir = std::move(place.FGivenDir);
    FileFacts dirFacts{};
    if (!found || !FactsOf(place.FDir.get(), dirFacts)) {
        place = FilePlace();
        place.FFolderMissing = folderMissing;
        return place;
    }
    place.FDevice = DeviceOf(dirFacts);
    place.FFolderId = FileIdOf(dirFacts);
    FileIOTesting::Step(FileIOTesting::WriteStep::Placed);
    return place;
}

bool FilePlace::SameAs(const FilePlace &other) const
{
    // Names compare byte for byte, so spellings differing in case are different places; an unknown
    // place equals nothing, itself included.
    return Known() && other.Known() && FDevice == other.FDevice && FFolderId == other.FFolderId && FName == other.FName;
}
