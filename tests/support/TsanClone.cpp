// Linked into the test programs of ThreadSanitizer builds only.
//
// QProcess starts its children with clone(CLONE_VM | CLONE_VFORK): the child runs on the
// parent's memory until it execs, which ThreadSanitizer cannot follow (thousands of false
// reports, and tests that start a peer, PulseAudio or Xvfb time out). Such a clone is done
// here as a fork that ThreadSanitizer sees; QProcess reports a failed exec through a pipe,
// so it needs nothing of the shared memory. Every other clone goes through unchanged.

#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    va_list ap;
    va_start(ap, arg);
    pid_t* parentTid = va_arg(ap, pid_t*);
    void* tls = va_arg(ap, void*);
    pid_t* childTid = va_arg(ap, pid_t*);
    va_end(ap);

    if ((flags & (CLONE_VM | CLONE_VFORK)) == (CLONE_VM | CLONE_VFORK)) {
        const pid_t pid = fork();
        if (pid == 0)
            _exit(fn(arg));
        if (pid < 0)
            return -1;
        if (flags & CLONE_PIDFD) {
            // The pidfd the caller asked for comes back where clone puts it.
            const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
            if (fd < 0)
                return -1; // the child is reaped by nobody here; the caller sees the failure
            *reinterpret_cast<int*>(parentTid) = fd;
        }
        return pid;
    }

    using CloneFn = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto next = reinterpret_cast<CloneFn>(dlsym(RTLD_NEXT, "clone"));
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    return next(fn, stack, flags, arg, parentTid, tls, childTid);
}
