/*
 * Opens regular files for reading, and checks what stands at a target before replacing or emptying
 * it. ReplaceFile and StartLogFile share RefusalOf for the kind of file and SameFile for the scene
 * being read. ReplaceFile writes a temporary file and renames it over the target, whereas
 * StartLogFile empties the file in place.
 */
#include "platform/file_access.h"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int Fail(std::string* reason, const std::string& text) {
    if (reason) *reason = text;
    return 1;
}

// Why an existing name (lstat's status) is no file to write over, or an empty text.
std::string RefusalOf(const struct stat& status, LinkAtTarget link) {
    // A link that is not refused passes whatever it points at: ReplaceFile's rename replaces the
    // link itself and leaves its target alone.
    if (S_ISLNK(status.st_mode))
        return link == LinkAtTarget::Refuse ? "is a symbolic link, which is not written through"
                                            : "";
    if (S_ISDIR(status.st_mode)) return "is a folder";
    if (!S_ISREG(status.st_mode)) return "is not a regular file";
    return "";
}

// The permissions a new file gets: those of the file it replaces, else the usual ones.
mode_t NewFileMode(const struct stat* replaced) {
    if (replaced && S_ISREG(replaced->st_mode)) return replaced->st_mode & 07777;
    // umask gives the old mask only in exchange for a new one, so it is put back at once. A mask
    // of 022 gives 0666 & ~022 = 0644.
    const mode_t mask = umask(022);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

int OpenRegularFile(const char* path, int* error) {
    assert(path);
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    int problem = fd < 0 ? errno : 0;
    struct stat status;
    // Asking the descriptor, not the path, tests the very file that will be read, even if the name
    // changes meanwhile.
    if (fd >= 0 && fstat(fd, &status) != 0) problem = errno;
    if (fd >= 0 && !problem && !S_ISREG(status.st_mode))
        problem = S_ISDIR(status.st_mode) ? EISDIR : kNotRegularFile;
    if (!problem) {
        // Reads from a regular file block as they always do.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    if (fd >= 0) close(fd);
    if (error) *error = problem;
    // Set after close, which may change errno. A code that is not positive is no errno value, so
    // EINVAL takes its place.
    errno = problem > 0 ? problem : EINVAL;
    return -1;
}

FILE* OpenRegularStream(const char* path, int* error) {
    int fd = OpenRegularFile(path, error);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "rb");
    if (!file) {
        if (error) *error = errno;
        close(fd);
    }
    return file;
}

std::string OpenErrorText(int error) {
    return error == kNotRegularFile ? "Not a regular file" : std::strerror(error);
}

// Compares device and inode, so hard and symbolic links to one file count as the same. A null or
// unreachable path gives false, so a null keep turns the callers' check off.
bool SameFile(const char* a, const char* b) {
    struct stat first, second;
    return a && b && stat(a, &first) == 0 && stat(b, &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

int ReplaceFile(const char* path, const std::function<bool(FILE* file)>& write, std::string* reason,
                const char* keep, LinkAtTarget link) {
    assert(path && *path);
    const std::string name = path;
    struct stat status;
    const bool exists = lstat(path, &status) == 0;
    if (exists) {
        const std::string refusal = RefusalOf(status, link);
        if (!refusal.empty()) return Fail(reason, name + " " + refusal);
        if (!S_ISLNK(status.st_mode) && SameFile(path, keep))
            return Fail(reason, name + " is the scene being read");
    }
    // The new file lies in the target's folder, so that the rename neither crosses file
    // systems nor leaves a half-written target.
    std::string fresh = name + ".XXXXXX";
    // mkostemp fills in the X's within fresh, which from here on is the real name for unlink and
    // rename.
    int fd = mkostemp(fresh.data(), O_CLOEXEC);
    if (fd < 0) return Fail(reason, name + ": " + std::strerror(errno));
    // mkostemp creates the file with mode 0600, which the rename would carry over to the target.
    fchmod(fd, NewFileMode(exists ? &status : nullptr));
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        unlink(fresh.c_str());
        return Fail(reason, name + ": " + std::strerror(errno));
    }
    // Cleared so that a write that returns false without a failed system call is not reported with
    // a stale reason.
    errno = 0;
    bool written = write(file);
    int problem = errno;
    // fflush hands the stream's buffer to the system and fsync pushes it to the disk, both before
    // the rename gives the data the target's name.
    if (written && (std::fflush(file) != 0 || fsync(fileno(file)) != 0)) {
        written = false;
        problem = errno;
    }
    // A failed flush on close is an incomplete write too.
    if (std::fclose(file) != 0 && written) {
        written = false;
        problem = errno;
    }
    if (!written) {
        unlink(fresh.c_str());
        return Fail(reason, name + " could not be written" +
                                (problem ? std::string(": ") + std::strerror(problem) : ""));
    }
    // What stands at the name now (it may have changed while the file was written).
    if (lstat(path, &status) == 0 && !RefusalOf(status, link).empty()) {
        unlink(fresh.c_str());
        return Fail(reason, name + " " + RefusalOf(status, link));
    }
    if (std::rename(fresh.c_str(), path) != 0) {
        problem = errno;
        unlink(fresh.c_str());
        return Fail(reason, name + ": " + std::strerror(problem));
    }
    return 0;
}

int StartLogFile(const char* path, const char* keep, std::string* reason) {
    assert(path && *path);
    const std::string name = path;
    // Without O_TRUNC the old contents survive until the checks below have passed. O_NOFOLLOW
    // makes a link at the name fail, and O_NONBLOCK makes a FIFO with no reader fail instead of
    // waiting.
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int problem = errno;
        struct stat status;
        if (lstat(path, &status) == 0 && !RefusalOf(status, LinkAtTarget::Refuse).empty())
            return Fail(reason, name + " " + RefusalOf(status, LinkAtTarget::Refuse));
        return Fail(reason, name + ": " + std::strerror(problem));
    }
    struct stat status;
    // The first test that fails sets the text and ends the chain. ftruncate comes last, so a
    // refused file or the scene keeps its contents.
    std::string refusal;
    if (fstat(fd, &status) != 0)
        refusal = std::string(": ") + std::strerror(errno);
    else if (!RefusalOf(status, LinkAtTarget::Refuse).empty())
        refusal = std::string(" ").append(RefusalOf(status, LinkAtTarget::Refuse));
    else if (SameFile(path, keep))
        refusal = " is the scene being read";
    else if (ftruncate(fd, 0) != 0)
        refusal = std::string(": ") + std::strerror(errno);
    close(fd);
    if (!refusal.empty()) return Fail(reason, name + refusal);
    return 0;
}
