/*
 * Resolves a path in user code, one name at a time, so that owner, mode and link rules can be
 * applied along the way. The names still to take wait in a queue, and the folders entered are held
 * open on a stack. A link puts its target's names at the front of the queue, ".." takes a folder
 * off the stack, and a real folder goes on top of it. When the queue runs out, the top of the
 * stack is the result.
 */
#include "platform/core/FolderWalk.h"

#include <QByteArrayList>

#include <cerrno>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int kMaxLinks = 40;
// O_PATH needs no read permission on the folder, so one that may only be searched can still be
// held. O_DIRECTORY with O_NOFOLLOW makes the open fail if a link has taken the name.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool trusted(uid_t owner)
{
    return owner == 0 || owner == ::geteuid();
}

// Errors that say a place is not there, as opposed to one that is there but wrong.
bool meansAbsent(int error)
{
    return error == ENOENT || error == ENOTDIR || error == EACCES || error == EROFS || error == ENAMETOOLONG;
}

struct Step {
    QByteArray Name;
    bool MayMake = false;
    bool LookedAgain = false; // the folder opened was not the one looked at once already
};

void append(std::deque<Step> &steps, const QByteArray &path, bool mayMake)
{
    // Leading, doubled and trailing slashes give empty names ("/a//b" gives "", a, "", b), which
    // the walk skips; an empty path adds one such name and so no step.
    for (const QByteArray &name : path.split('/'))
        steps.push_back({name, mayMake});
}

FolderWalkResult stop(FolderWalkEnd end, int error)
{
    FolderWalkResult result;
    result.End = end;
    result.Error = error;
    return result;
}

} // namespace

FolderWalkResult WalkToFolder(const QByteArray &existing, const QByteArray &made, const FolderWalkRules &rules)
{
    // Reads errno, so it must be called straight after the call that failed.
    const auto absentOrRefused = [] {
        return stop(meansAbsent(errno) ? FolderWalkEnd::Absent : FolderWalkEnd::Refused, errno);
    };
    std::vector<UniqueFd> held; // the folders walked through; the last is where the walk stands
    const bool fromRoot = existing.startsWith('/');
    held.emplace_back(::open(fromRoot ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!held.back().valid())
        return stop(FolderWalkEnd::Absent, errno);
    struct stat st {
    };
    // The starting folder is checked here because it is never looked up as a name below.
    if (rules.EveryStepTrusted && (::fstat(held.back().get(), &st) != 0 || !trusted(st.st_uid)))
        return stop(FolderWalkEnd::Refused, EACCES);

    std::deque<Step> steps;
    append(steps, existing, false);
    append(steps, made, true);
    for (int links = 0; !steps.empty();) {
        const Step step = std::move(steps.front());
        steps.pop_front();
        if (step.Name.isEmpty() || step.Name == ".")
            continue;
        // Back up the folders walked through; above where the walk started, the system's own parent.
        if (step.Name == "..") {
            // A followed link is not on the stack, only the folders it led through, so ".." after
            // a link goes to the parent of its target, as in the kernel.
            if (held.size() > 1)
                held.pop_back();
            else if (!fromRoot && !(held.back() = UniqueFd(::openat(held.back().get(), "..", kFolderFlags))).valid())
                return stop(FolderWalkEnd::Absent, errno);
            continue;
        }
        const int here = held.back().get();
        struct stat holder {
        };
        const bool holderNeeded = rules.EveryStepTrusted || rules.StickyLinkRule;
        if (holderNeeded && ::fstat(here, &holder) != 0)
            return stop(FolderWalkEnd::Absent, errno);
        // This judges the folder holding the name, not the one named: 0775 is refused, 01777
        // passes. The last folder's own write bits are therefore left to the caller.
        if (rules.EveryStepTrusted && (holder.st_mode & (S_IWGRP | S_IWOTH)) && !(holder.st_mode & S_ISVTX))
            return stop(FolderWalkEnd::Refused, EACCES);
        if (::fstatat(here, step.Name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const bool make = errno == ENOENT && step.MayMake && rules.MakeMode != 0;
            // EEXIST means another process made the folder first. The second look fetches the
            // facts of whatever stands there now, so the checks below apply to it as well.
            if (!make || (::mkdirat(here, step.Name.constData(), rules.MakeMode) != 0 && errno != EEXIST)
                || ::fstatat(here, step.Name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return absentOrRefused();
        }
        if (rules.EveryStepTrusted && !trusted(st.st_uid))
            return stop(FolderWalkEnd::Refused, EACCES);
        if (S_ISLNK(st.st_mode)) {
            if (rules.LinksTrusted && !trusted(st.st_uid))
                return stop(FolderWalkEnd::Refused, EACCES);
            const bool shared = (holder.st_mode & S_ISVTX) && (holder.st_mode & S_IWOTH);
            if (rules.StickyLinkRule && shared && st.st_uid != ::geteuid() && st.st_uid != holder.st_uid)
                return stop(FolderWalkEnd::Refused, EACCES);
            // The count runs over the whole walk, not per name, so links that lead to each other
            // end here at the 41st.
            if (++links > kMaxLinks)
                return stop(FolderWalkEnd::Refused, ELOOP);
            QByteArray target(PATH_MAX, '\0');
            const ssize_t n = ::readlinkat(here, step.Name.constData(), target.data(), size_t(target.size()));
            // readlinkat cuts a long target short without an error, so a full buffer may hold only
            // part of the path.
            if (n <= 0 || n >= target.size())
                return stop(FolderWalkEnd::Refused, ENAMETOOLONG);
            target.truncate(n);
            if (target.startsWith('/')) {
                // An absolute target starts over at the root, so a later ".." must not return to
                // folders entered before the link. This closes the descriptor in here.
                held.clear();
                held.emplace_back(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (!held.back().valid())
                    return stop(FolderWalkEnd::Absent, errno);
            }
            std::deque<Step> expanded;
            append(expanded, target, step.MayMake && rules.MakeWhereLinksLead);
            // The target's names go before those still waiting: with a leading to x/y, a/b becomes
            // x, y, b.
            steps.insert(steps.begin(), expanded.begin(), expanded.end());
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            return stop(FolderWalkEnd::Refused, ENOTDIR);
        UniqueFd next(::openat(here, step.Name.constData(), kFolderFlags));
        if (!next.valid())
            return stop(FolderWalkEnd::Refused, errno);
        // The folder opened is the one checked, not another swapped in at its name meanwhile.
        struct stat opened {
        };
        if (::fstat(next.get(), &opened) != 0)
            return stop(FolderWalkEnd::Refused, EAGAIN);
        if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
            // An automounter mounts a folder when it is opened, not when its name is looked at:
            // the step is checked once more, against what stands there now.
            if (step.LookedAgain)
                return stop(FolderWalkEnd::Refused, EAGAIN);
            // The name goes back to the front for one more full check, with its right to be made
            // kept and the flag set, so a second mismatch ends the walk.
            steps.push_front({step.Name, step.MayMake, true});
            continue;
        }
        held.push_back(std::move(next));
    }
    FolderWalkResult result;
    result.End = FolderWalkEnd::Reached;
    // Only the last folder is handed over; the others are closed when the stack goes.
    result.Folder = std::move(held.back());
    return result;
}
