// Test-only driver: an AsyncUdpSocket whose every receive fails (a seccomp filter makes recvmsg
// and recvfrom return EIO), with a datagram waiting. Prints "closed <kind>" once the socket gives
// up, or "still open" after 20 s.
#include "Platform/AsyncUdpSocket.h"

#include <QCoreApplication>
#include <QTimer>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool failReceives()
{
#if defined(__x86_64__)
    const unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    const unsigned arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_recvmsg, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_recvfrom, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // On every thread: the sockets' I/O thread runs already.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &prog) == 0;
}

struct Watch : AsyncUdpSocketDelegate
{
    void udpDidClose(AsyncUdpSocket&, const SocketError& error) override
    {
        std::printf("closed %s\n", socketErrorKindName(error.kind));
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Watch watch;
    auto udp = AsyncUdpSocket::create(&watch);
    if (!udp->bind(0, nullptr, "127.0.0.1"))
        return 2;
    if (!failReceives()) {
        std::printf("no seccomp\n");
        return 3;
    }
    udp->sendTo({'x'}, "127.0.0.1", udp->localPort(), 1.0, 1);
    udp->beginReceiving();
    QTimer::singleShot(20000, [] {
        std::printf("still open\n");
        QCoreApplication::exit(1);
    });
    return app.exec();
}
