// The built-in receiver's RTSP-style service, whole: one connection's bytes go read by read
// through the entry its server thread uses (parse, answer on the socket, SETUP, TEARDOWN,
// ANNOUNCE, SET_PARAMETER, challenges), from a peer the preview has chosen.
#include "HostPreview/PreviewVersionTwo/LibAirPlay/raop.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/receiver_settings.h"
#include "support/FuzzInput.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

raop_t* g_raop = nullptr;

int allowEveryone(void*, const char*)
{
    return 1;
}

void quiet(void*, int, const char*) {}

// The host's audio side drops what it gets, as the preview's does.
void* audioInit(void*, int, int, int)
{
    static int session;
    return &session;
}
void audioProcess(void*, void*, const void*, int) {}
void audioDestroy(void*, void*) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A key of its own, made once in a private folder, as the service makes it.
    char folder[] = "/tmp/vorlix-fuzz-receiver-XXXXXX";
    if (!mkdtemp(folder))
        abort();
    receiver_settings_set_folder(folder);
    std::string pem;
    if (!receiver_settings_load_key(pem))
        abort();
    raop_callbacks_t callbacks;
    std::memset(&callbacks, 0, sizeof(callbacks));
    callbacks.audio_init = audioInit;
    callbacks.audio_process = audioProcess;
    callbacks.audio_destroy = audioDestroy;
    g_raop = raop_init(1, &callbacks, pem.c_str(), nullptr);
    if (!g_raop)
        abort();
    unlink((std::string(folder) + "/receiver_key.pem").c_str());
    rmdir(folder);
    raop_set_peer_filter(g_raop, allowEveryone, nullptr);
    raop_set_log_level(g_raop, 0);
    raop_set_log_callback(g_raop, quiet, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        abort();
    // The answers are never read: room for all of them, and none of them may block.
    const int room = 4 << 20;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof(room));
    const unsigned char local[4] = {127, 0, 0, 1};
    const unsigned char remote[4] = {127, 0, 0, 2};
    const int slot = raop_add_connection(g_raop, fds[0], local, remote);
    if (slot < 0)
        abort();
    ReadCutter reads(data, size);
    bool open = true;
    for (auto piece = reads.next(); open && !piece.empty(); piece = reads.next()) {
        open = raop_read_connection(g_raop, slot, reinterpret_cast<const char*>(piece.data()),
                                    int(piece.size())) != 0;
        // Drain the answers so far.
        char sink[65536];
        while (recv(fds[1], sink, sizeof(sink), MSG_DONTWAIT) > 0) {
        }
    }
    raop_remove_connections(g_raop);
    close(fds[1]);
    return 0;
}
