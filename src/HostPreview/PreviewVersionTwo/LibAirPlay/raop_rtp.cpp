/*
 * Runs an audio session on its own thread, which receives from three UDP sockets, orders the
 * packets through the ring buffer and passes the result to the host's callbacks. Other threads
 * never call the host directly: the setters leave volume, flush, metadata, cover art and progress
 * in the session under run_mutex, and the thread collects them once per loop. Start opens the
 * sockets before it creates the thread, and stop joins the thread before it closes them. The ring
 * has no lock because only the thread uses it while running, and stop touches it after the join.
 */
#include "HostPreview/PreviewVersionTwo/LibAirPlay/raop_rtp.h"

#include "HostPreview/PreviewVersionTwo/LibAirPlay/netutils.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/raop_buffer.h"

#include <errno.h>
#include <initializer_list>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

// Marks that no flush is pending. It must differ from the values callers pass; -1 is not free,
// since it means a flush that empties the ring.
#define NO_FLUSH (-42)

// The state shared by the session's thread and its callers. The pending settings, running and
// joined are guarded by run_mutex; the callback table is copied at init and not changed
// afterwards.
struct raop_rtp_s
{
    logger_t* logger;
    raop_callbacks_t callbacks;
    raop_buffer_t* buffer;
    int running;
    // 1 when there is no thread left to join. It is separate from running so that a new start is
    // refused while a stop is still waiting for the old thread.
    int joined;
    float volume;
    int volume_changed;
    // A pending copy owned by the session until the thread takes it; null means nothing is
    // pending. The cover art below works the same way.
    unsigned char* metadata;
    int metadata_len;
    unsigned char* coverart;
    int coverart_len;
    unsigned int progress_start;
    unsigned int progress_curr;
    unsigned int progress_end;
    int progress_changed;
    int flush;
    pthread_t thread;
    pthread_mutex_t run_mutex;
    int csock, tsock, dsock;
    unsigned short control_rport, timing_rport;
    unsigned short control_lport, timing_lport, data_lport;
};

raop_rtp_t* raop_rtp_init(logger_t* logger, raop_callbacks_t* callbacks, int codec_type)
{
    if (!logger || !callbacks) {
        return nullptr;
    }
    raop_rtp_t* raop_rtp = static_cast<raop_rtp_t*>(calloc(1, sizeof(raop_rtp_t)));
    if (!raop_rtp) {
        return nullptr;
    }
    raop_rtp->logger = logger;
    raop_rtp->callbacks = *callbacks;
    raop_rtp->buffer = raop_buffer_init(codec_type);
    if (!raop_rtp->buffer) {
        free(raop_rtp);
        return nullptr;
    }
    raop_rtp->running = 0;
    raop_rtp->joined = 1;
    raop_rtp->flush = NO_FLUSH;
    // 0 is a valid descriptor, so the zeroed memory from calloc would not do as the mark for a
    // closed socket.
    raop_rtp->csock = raop_rtp->tsock = raop_rtp->dsock = -1;
    pthread_mutex_init(&raop_rtp->run_mutex, nullptr);
    return raop_rtp;
}

void raop_rtp_destroy(raop_rtp_t* raop_rtp)
{
    if (!raop_rtp) {
        return;
    }
    // The thread uses everything freed below, so it has to be gone first.
    raop_rtp_stop(raop_rtp);
    pthread_mutex_destroy(&raop_rtp->run_mutex);
    raop_buffer_destroy(raop_rtp->buffer);
    free(raop_rtp->metadata);
    free(raop_rtp->coverart);
    free(raop_rtp);
}

namespace {

// Skips sockets that are not open and resets each one, so it also serves after a partial setup and
// can be called twice.
void close_sockets(raop_rtp_t* raop_rtp)
{
    for (int* s : {&raop_rtp->csock, &raop_rtp->tsock, &raop_rtp->dsock}) {
        if (*s != -1) {
            close(*s);
            *s = -1;
        }
    }
}

int raop_rtp_init_sockets(raop_rtp_t* raop_rtp)
{
    unsigned short cport = 0, tport = 0, dport = 0;
    // The ports go in as 0 and are read back afterwards as the local ports.
    raop_rtp->csock = netutils_init_socket(&cport, 1);
    raop_rtp->tsock = netutils_init_socket(&tport, 1);
    raop_rtp->dsock = netutils_init_socket(&dport, 1);
    if (raop_rtp->csock == -1 || raop_rtp->tsock == -1 || raop_rtp->dsock == -1) {
        // One of the three may have failed while others opened, and those must not leak.
        close_sockets(raop_rtp);
        logger_log(raop_rtp->logger, LOGGER_INFO, "Initializing sockets failed");
        return -1;
    }
    raop_rtp->control_lport = cport;
    raop_rtp->timing_lport = tport;
    raop_rtp->data_lport = dport;
    return 0;
}

// Takes over the pending settings; gives 1 when the session must stop.
int raop_rtp_process_events(raop_rtp_t* raop_rtp, void* cb_data)
{
    // Everything pending is copied and cleared in one locked step, and the callbacks run after the
    // unlock. A callback may therefore take its time, or call a setter, without blocking on this
    // mutex.
    pthread_mutex_lock(&raop_rtp->run_mutex);
    if (!raop_rtp->running) {
        pthread_mutex_unlock(&raop_rtp->run_mutex);
        return 1;
    }
    const int volume_changed = raop_rtp->volume_changed;
    const float volume = raop_rtp->volume;
    raop_rtp->volume_changed = 0;
    const int flush = raop_rtp->flush;
    raop_rtp->flush = NO_FLUSH;
    unsigned char* metadata = raop_rtp->metadata;
    const int metadata_len = raop_rtp->metadata_len;
    // Taking the pointer moves ownership to this thread: a setter that runs now finds null and
    // cannot free the data while the callback reads it.
    raop_rtp->metadata = nullptr;
    raop_rtp->metadata_len = 0;
    unsigned char* coverart = raop_rtp->coverart;
    const int coverart_len = raop_rtp->coverart_len;
    raop_rtp->coverart = nullptr;
    raop_rtp->coverart_len = 0;
    const int progress_changed = raop_rtp->progress_changed;
    const unsigned int pstart = raop_rtp->progress_start;
    const unsigned int pcurr = raop_rtp->progress_curr;
    const unsigned int pend = raop_rtp->progress_end;
    raop_rtp->progress_changed = 0;
    pthread_mutex_unlock(&raop_rtp->run_mutex);

    const raop_callbacks_t& cb = raop_rtp->callbacks;
    if (volume_changed && cb.audio_set_volume) {
        cb.audio_set_volume(cb.cls, cb_data, volume);
    }
    if (flush != NO_FLUSH) {
        // The ring is flushed before the host is told, so no packet from before the flush is
        // handed over afterwards.
        raop_buffer_flush(raop_rtp->buffer, flush);
        if (cb.audio_flush) {
            cb.audio_flush(cb.cls, cb_data);
        }
    }
    if (metadata) {
        if (cb.audio_set_metadata) {
            cb.audio_set_metadata(cb.cls, cb_data, metadata, metadata_len);
        }
        // Freed even when the host has no callback for it. The host gets the data only for the
        // length of the call.
        free(metadata);
    }
    if (coverart) {
        if (cb.audio_set_coverart) {
            cb.audio_set_coverart(cb.cls, cb_data, coverart, coverart_len);
        }
        free(coverart);
    }
    if (progress_changed && cb.audio_set_progress) {
        cb.audio_set_progress(cb.cls, cb_data, pstart, pcurr, pend);
    }
    return 0;
}

// The body of the session's thread. Each round first applies pending settings, then waits for a
// packet and handles at most one.
void* raop_rtp_thread_udp(void* arg)
{
    raop_rtp_t* raop_rtp = static_cast<raop_rtp_t*>(arg);
    netutils_block_signals();
    const raop_callbacks_t& cb = raop_rtp->callbacks;
    // audio_init, audio_process and audio_destroy are called without a null check, so the callback
    // table must supply them. What this returns is passed as the session to the later calls.
    void* cb_data = cb.audio_init(cb.cls, 16, 2, 44100);
    // As large as the biggest packet the ring accepts, so a received length also fits the unsigned
    // short it is cast to.
    unsigned char packet[32768];
    while (true) {
        if (raop_rtp_process_events(raop_rtp, cb_data)) {
            break;
        }
        struct pollfd fds[3] = {
            {raop_rtp->csock, POLLIN, 0}, {raop_rtp->tsock, POLLIN, 0}, {raop_rtp->dsock, POLLIN, 0}};
        // The 5 ms limit lets the loop notice a stop or a new setting soon, even when no packets
        // arrive.
        const int ret = poll(fds, 3, 5);
        if (ret == 0) {
            continue;
        }
        if (ret < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // Control packets go before timing packets, and those before data. What is left unread
        // stays in its socket for the next round.
        if (fds[0].revents & POLLIN) {
            const ssize_t n = recvfrom(raop_rtp->csock, packet, sizeof(packet), 0, nullptr, nullptr);
            if (n >= 12) {
                // The top bit of this byte is the RTP marker, not part of the type: 0xd6 becomes
                // 0x56.
                const int type = packet[1] & 0x7f;
                logger_log(raop_rtp->logger, LOGGER_DEBUG, "Got control packet of type 0x%02x", type);
                // This type wraps a whole RTP packet behind 4 bytes of its own, so 16 bytes are
                // needed to leave the 12-byte header the ring demands.
                if (type == 0x56 && n >= 16) {
                    raop_buffer_queue(raop_rtp->buffer, packet + 4, static_cast<unsigned short>(n - 4), 1);
                }
            }
        } else if (fds[1].revents & POLLIN) {
            logger_log(raop_rtp->logger, LOGGER_INFO, "Would have timing packet in queue");
            // Read only to drain it; otherwise poll would report the socket at once, round after
            // round, and the data branch would never be reached.
            recvfrom(raop_rtp->tsock, packet, sizeof(packet), 0, nullptr, nullptr);
        } else if (fds[2].revents & POLLIN) {
            const ssize_t n = recvfrom(raop_rtp->dsock, packet, sizeof(packet), 0, nullptr, nullptr);
            if (n >= 12) {
                raop_buffer_queue(raop_rtp->buffer, packet, static_cast<unsigned short>(n), 1);
                // Without a remote control port no resend is awaited, so a missing packet is
                // replaced by silence at once instead of holding up the rest.
                const int no_resend = raop_rtp->control_rport == 0;
                int buflen = 0;
                const void* audiobuf;
                // One packet can release several: if 5 was missing and 6 and 7 were waiting, the
                // arrival of 5 hands out all three.
                while ((audiobuf = raop_buffer_dequeue(raop_rtp->buffer, &buflen, no_resend)) != nullptr) {
                    cb.audio_process(cb.cls, cb_data, audiobuf, buflen);
                }
            }
        }
    }
    logger_log(raop_rtp->logger, LOGGER_INFO, "Exiting UDP RAOP thread");
    // Runs on each way out of the loop, so it pairs with the audio_init above.
    cb.audio_destroy(cb.cls, cb_data);
    return nullptr;
}

} // namespace

// Opens the sockets, reports their local ports and starts the thread. There is no return value:
// when the session is already running or the sockets fail, the port outputs are left as they were.
void raop_rtp_start(raop_rtp_t* raop_rtp, int use_udp, unsigned short control_rport,
                    unsigned short timing_rport, unsigned short* control_lport, unsigned short* timing_lport,
                    unsigned short* data_lport)
{
    if (!raop_rtp || !use_udp) {
        return;
    }
    pthread_mutex_lock(&raop_rtp->run_mutex);
    if (raop_rtp->running || !raop_rtp->joined) {
        pthread_mutex_unlock(&raop_rtp->run_mutex);
        return;
    }
    raop_rtp->control_rport = control_rport;
    raop_rtp->timing_rport = timing_rport;
    if (raop_rtp_init_sockets(raop_rtp) < 0) {
        pthread_mutex_unlock(&raop_rtp->run_mutex);
        return;
    }
    if (control_lport) {
        *control_lport = raop_rtp->control_lport;
    }
    if (timing_lport) {
        *timing_lport = raop_rtp->timing_lport;
    }
    if (data_lport) {
        *data_lport = raop_rtp->data_lport;
    }
    // Set before the thread exists, because its first step is to leave if running is 0.
    raop_rtp->running = 1;
    raop_rtp->joined = 0;
    if (pthread_create(&raop_rtp->thread, nullptr, raop_rtp_thread_udp, raop_rtp) != 0) {
        raop_rtp->running = 0;
        raop_rtp->joined = 1;
        close_sockets(raop_rtp);
    }
    // Held across pthread_create so that a stop cannot read the thread handle before it is
    // written.
    pthread_mutex_unlock(&raop_rtp->run_mutex);
}

void raop_rtp_set_volume(raop_rtp_t* raop_rtp, float volume)
{
    if (!raop_rtp) {
        return;
    }
    // Keeps the volume within -144 to 0: 3 becomes 0 and -200 becomes -144.
    if (volume > 0.0f) {
        volume = 0.0f;
    } else if (volume < -144.0f) {
        volume = -144.0f;
    }
    pthread_mutex_lock(&raop_rtp->run_mutex);
    raop_rtp->volume = volume;
    raop_rtp->volume_changed = 1;
    pthread_mutex_unlock(&raop_rtp->run_mutex);
}

namespace {

// Replaces a pending block with a copy of data, so the caller keeps its own. Empty input or a
// failed allocation leaves the earlier block pending.
void replace_copy(raop_rtp_t* raop_rtp, unsigned char** slot, int* slot_len, const char* data, int datalen)
{
    if (!data || datalen <= 0) {
        return;
    }
    unsigned char* copy = static_cast<unsigned char*>(malloc(datalen));
    if (!copy) {
        return;
    }
    // Allocated and copied before the lock is taken, so a large picture does not hold up the
    // thread.
    memcpy(copy, data, datalen);
    pthread_mutex_lock(&raop_rtp->run_mutex);
    // A block the thread has not collected yet is dropped; only the newest reaches the host.
    free(*slot);
    *slot = copy;
    *slot_len = datalen;
    pthread_mutex_unlock(&raop_rtp->run_mutex);
}

} // namespace

void raop_rtp_set_metadata(raop_rtp_t* raop_rtp, const char* data, int datalen)
{
    if (raop_rtp) {
        replace_copy(raop_rtp, &raop_rtp->metadata, &raop_rtp->metadata_len, data, datalen);
    }
}

void raop_rtp_set_coverart(raop_rtp_t* raop_rtp, const char* data, int datalen)
{
    if (raop_rtp) {
        replace_copy(raop_rtp, &raop_rtp->coverart, &raop_rtp->coverart_len, data, datalen);
    }
}

void raop_rtp_set_progress(raop_rtp_t* raop_rtp, unsigned int start, unsigned int curr, unsigned int end)
{
    if (!raop_rtp) {
        return;
    }
    pthread_mutex_lock(&raop_rtp->run_mutex);
    raop_rtp->progress_start = start;
    raop_rtp->progress_curr = curr;
    raop_rtp->progress_end = end;
    raop_rtp->progress_changed = 1;
    pthread_mutex_unlock(&raop_rtp->run_mutex);
}

// Only leaves the request; the thread empties or restarts the ring on its next round. A second
// request before then replaces the first.
void raop_rtp_flush(raop_rtp_t* raop_rtp, int next_seq)
{
    if (!raop_rtp) {
        return;
    }
    pthread_mutex_lock(&raop_rtp->run_mutex);
    raop_rtp->flush = next_seq;
    pthread_mutex_unlock(&raop_rtp->run_mutex);
}

void raop_rtp_stop(raop_rtp_t* raop_rtp)
{
    if (!raop_rtp) {
        return;
    }
    pthread_mutex_lock(&raop_rtp->run_mutex);
    // Does nothing when the session was never started or is already stopped. A thread that left by
    // itself after a poll error still has running set, so it is joined here too.
    if (!raop_rtp->running || raop_rtp->joined) {
        pthread_mutex_unlock(&raop_rtp->run_mutex);
        return;
    }
    raop_rtp->running = 0;
    // The thread needs this mutex to see that running is 0, so joining while holding it would
    // deadlock.
    pthread_mutex_unlock(&raop_rtp->run_mutex);
    pthread_join(raop_rtp->thread, nullptr);
    // Only after the join, as the thread may still be polling these descriptors.
    close_sockets(raop_rtp);
    // Leaves the ring empty, so the next start takes its first sequence number from the first
    // packet.
    raop_buffer_flush(raop_rtp->buffer, -1);
    pthread_mutex_lock(&raop_rtp->run_mutex);
    raop_rtp->joined = 1;
    pthread_mutex_unlock(&raop_rtp->run_mutex);
}
