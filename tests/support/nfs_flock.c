// Preloaded into a launch of the app: flock as Linux emulates it on NFS and CIFS, through a
// whole-file fcntl lock, so an exclusive lock needs a descriptor open for writing and a shared
// one a descriptor open for reading. Otherwise the system's flock.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

int flock(int fd, int operation) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return -1;
    int access = flags & O_ACCMODE;
    if (((operation & LOCK_EX) && access == O_RDONLY) ||
        ((operation & LOCK_SH) && access == O_WRONLY)) {
        errno = EBADF;
        return -1;
    }
    return (int)syscall(SYS_flock, fd, operation);
}
