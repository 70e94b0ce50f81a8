/*
 * Answers the RTSP-style requests that httpd delivers and turns them into audio session calls and
 * host callbacks. raop_init gives httpd three hooks: one builds the state of a connection, one
 * answers its requests and one releases it together with its audio session. ANNOUNCE or an audio
 * SETUP creates the session that SET_PARAMETER and FLUSH then work on, while video requests only
 * reach the host as callbacks. Connections share one raop_t, whose peer filter has its own mutex.
 * The usual order is raop_init, raop_set_peer_filter, raop_start and finally raop_destroy; until a
 * filter is set, peers are refused.
 */
#include "HostPreview/PreviewVersionTwo/LibAirPlay/raop.h"

#include "HostPreview/PreviewVersionTwo/LibAirPlay/httpd.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/raop_rtp.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/rsakey.h"
#include "HostPreview/PreviewVersionTwo/LibAirPlay/sdp.h"

#include <plist/plist.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_HWADDR_LEN 6
// Sent to the peer as dataPort in the SETUP reply for type 110, so whatever receives that stream
// has to listen on this very port.
#define MIRROR_DATA_PORT 51030

struct raop_s
{
    // A copy of the caller's struct, which therefore need not outlive raop_init. The audio
    // sessions are given a pointer to this copy.
    raop_callbacks_t callbacks;
    logger_t* logger;
    httpd_t* httpd;
    rsakey_t* rsakey;
    // Set by raop_start and passed to rsakey_sign when a peer sends a challenge.
    unsigned char hwaddr[MAX_HWADDR_LEN];
    int hwaddrlen;
    void* user;
    // Guards filter and filter_ctx as a pair, so that a filter is not called with the context of
    // another one.
    pthread_mutex_t filter_mutex;
    netutils_peer_filter_t filter;
    void* filter_ctx;
};

namespace {

// State of one connection. It owns raop_rtp and the two address copies, but only borrows raop.
// raop_rtp is null until ANNOUNCE or a type 96 SETUP creates a session, and again if creating one
// fails, so users check it first.
struct raop_conn_t
{
    raop_t* raop;
    raop_rtp_t* raop_rtp;
    unsigned char* local;
    int locallen;
    unsigned char* remote;
    int remotelen;
};

void* conn_init(void* opaque, unsigned char* local, int locallen, unsigned char* remote, int remotelen)
{
    raop_conn_t* conn = static_cast<raop_conn_t*>(calloc(1, sizeof(raop_conn_t)));
    if (!conn) {
        return nullptr;
    }
    conn->raop = static_cast<raop_t*>(opaque);
    conn->local = static_cast<unsigned char*>(malloc(locallen));
    conn->remote = static_cast<unsigned char*>(malloc(remotelen));
    // Four bytes are the minimum because the log lines below and the peer text in conn_request
    // read indexes 0 to 3. Either allocation may have failed alone, and free accepts the null one.
    if (!conn->local || !conn->remote || locallen < 4 || remotelen < 4) {
        free(conn->local);
        free(conn->remote);
        free(conn);
        return nullptr;
    }
    memcpy(conn->local, local, locallen);
    memcpy(conn->remote, remote, remotelen);
    conn->locallen = locallen;
    conn->remotelen = remotelen;
    logger_log(conn->raop->logger, LOGGER_INFO, "Local: %d.%d.%d.%d", local[0], local[1], local[2], local[3]);
    logger_log(conn->raop->logger, LOGGER_INFO, "Remote: %d.%d.%d.%d", remote[0], remote[1], remote[2],
               remote[3]);
    return conn;
}

void conn_destroy(void* ptr)
{
    raop_conn_t* conn = static_cast<raop_conn_t*>(ptr);
    if (!conn) {
        return;
    }
    raop_rtp_destroy(conn->raop_rtp);
    free(conn->local);
    free(conn->remote);
    free(conn);
}

} // namespace

// Gives the type of the first entry in the "streams" array of a binary plist; later entries are
// ignored. *found tells a real type 0 from a missing one: {"streams": [{"type": 110}]} gives 110
// with *found 1, while a body that is not a binary plist, or has an empty array, gives 0 with
// *found 0.
uint64_t raop_stream_type(const char* data, int datalen, int* found)
{
    *found = 0;
    if (!data || datalen < 8 || memcmp(data, "bplist00", 8) != 0) {
        return 0;
    }
    plist_t root = nullptr;
    plist_from_bin(data, static_cast<uint32_t>(datalen), &root);
    if (!root) {
        return 0;
    }
    uint64_t type = 0;
    if (plist_get_node_type(root) == PLIST_DICT) {
        plist_t streams = plist_dict_get_item(root, "streams");
        if (streams && plist_get_node_type(streams) == PLIST_ARRAY && plist_array_get_size(streams) > 0) {
            plist_t first = plist_array_get_item(streams, 0);
            if (first && plist_get_node_type(first) == PLIST_DICT) {
                plist_t t = plist_dict_get_item(first, "type");
                if (t && plist_get_node_type(t) == PLIST_UINT) {
                    plist_get_uint_val(t, &type);
                    *found = 1;
                }
            }
        }
    }
    // The nodes fetched above belong to root, so this one call releases them as well; type was
    // copied out before.
    plist_free(root);
    return type;
}

namespace {

// {"streams": [{"type": type, "dataPort": data_port[, "controlPort": control_port]}]} as binary.
char* streams_reply(uint64_t type, uint64_t data_port, int with_control, uint64_t control_port, uint32_t* len)
{
    // Each node passes to the container it is put in, so freeing root releases the whole tree. The
    // binary form is a separate buffer, which the caller must release with plist_to_bin_free.
    plist_t root = plist_new_dict();
    plist_t streams = plist_new_array();
    plist_t stream = plist_new_dict();
    plist_dict_set_item(stream, "type", plist_new_uint(type));
    plist_dict_set_item(stream, "dataPort", plist_new_uint(data_port));
    if (with_control) {
        plist_dict_set_item(stream, "controlPort", plist_new_uint(control_port));
    }
    plist_array_append_item(streams, stream);
    plist_dict_set_item(root, "streams", streams);
    char* bin = nullptr;
    *len = 0;
    plist_to_bin(root, &bin, len);
    plist_free(root);
    return bin;
}

// Copies the filter and its context under the lock but calls the filter outside it, so a filter
// may itself call raop_set_peer_filter without a deadlock. A replaced filter can thus still be
// running for a moment, and its context has to stay valid that long. No filter means refusal.
int raop_peer_allowed(raop_t* raop, const char* peer)
{
    pthread_mutex_lock(&raop->filter_mutex);
    netutils_peer_filter_t filter = raop->filter;
    void* ctx = raop->filter_ctx;
    pthread_mutex_unlock(&raop->filter_mutex);
    return filter ? filter(ctx, peer) : 0;
}

// Passing null for %s is undefined, so fields the SDP lacks are logged as this text.
const char* or_absent(const char* value)
{
    return value ? value : "(absent)";
}

void log_key_material(logger_t* logger, const char* name, const char* value)
{
    // Key material never goes into the log, only whether it came.
    if (value) {
        logger_log(logger, LOGGER_DEBUG, "%s: present (%d characters)", name,
                   static_cast<int>(strlen(value)));
    } else {
        logger_log(logger, LOGGER_DEBUG, "%s: absent", name);
    }
}

// The SDP is parsed for the log only; none of its fields reach the audio session. A body that
// cannot be parsed therefore still leads to a new session, while an empty body leaves the existing
// one alone.
void handle_announce(raop_conn_t* conn, http_request_t* request, http_response_t* response)
{
    raop_t* raop = conn->raop;
    int datalen = 0;
    const char* data = http_request_get_data(request, &datalen);
    if (!data || datalen <= 0) {
        return;
    }
    sdp_t* sdp = sdp_init(data, datalen);
    if (sdp) {
        logger_log(raop->logger, LOGGER_DEBUG, "connection: %s", or_absent(sdp_get_connection(sdp)));
        logger_log(raop->logger, LOGGER_DEBUG, "rtpmap: %s", or_absent(sdp_get_rtpmap(sdp)));
        logger_log(raop->logger, LOGGER_DEBUG, "fmtp: %s", or_absent(sdp_get_fmtp(sdp)));
        log_key_material(raop->logger, "rsaaeskey", sdp_get_rsaaeskey(sdp));
        log_key_material(raop->logger, "aesiv", sdp_get_aesiv(sdp));
        log_key_material(raop->logger, "fpaeskey", sdp_get_fpaeskey(sdp));
        sdp_destroy(sdp);
    }
    // A repeated ANNOUNCE replaces the session, so the old one has to be released before its
    // pointer is overwritten.
    raop_rtp_destroy(conn->raop_rtp);
    conn->raop_rtp = raop_rtp_init(raop->logger, &raop->callbacks, 2);
    if (!conn->raop_rtp) {
        logger_log(raop->logger, LOGGER_ERR, "Error initializing the audio decoder");
        http_response_set_disconnect(response, 1);
    }
}

void handle_set_parameter(raop_conn_t* conn, http_request_t* request)
{
    raop_t* raop = conn->raop;
    const char* content_type = http_request_get_header(request, "Content-Type");
    if (!content_type) {
        return;
    }
    int datalen = 0;
    const char* data = http_request_get_data(request, &datalen);
    // The whole header value is compared, so a type followed by parameters such as ";
    // charset=utf-8" matches no branch and is ignored.
    if (!strcmp(content_type, "text/parameters")) {
        if (!conn->raop_rtp) {
            logger_log(raop->logger, LOGGER_WARNING, "RAOP not initialized at SET_PARAMETER");
            return;
        }
        // The body comes with a length, so it is copied with a terminator added for the string
        // functions below. A missing body becomes an empty string, which matches neither prefix.
        char* text = static_cast<char*>(malloc(datalen + 1));
        if (!text) {
            return;
        }
        if (data && datalen > 0) {
            memcpy(text, data, datalen);
        }
        text[datalen > 0 ? datalen : 0] = '\0';
        // The offsets skip the prefixes: "volume: -15.5" sets -15.5, and "progress: 100/200/300"
        // sets start 100, current 200 and end 300.
        if (!strncmp(text, "volume: ", 8)) {
            raop_rtp_set_volume(conn->raop_rtp, static_cast<float>(atof(text + 8)));
        } else if (!strncmp(text, "progress: ", 10)) {
            unsigned int start = 0, curr = 0, end = 0;
            raop_read_progress(text + 10, &start, &curr, &end);
            raop_rtp_set_progress(conn->raop_rtp, start, curr, end);
        }
        free(text);
    } else if (!strcmp(content_type, "image/jpeg") || !strcmp(content_type, "image/png")) {
        logger_log(raop->logger, LOGGER_INFO, "Got image data of %d bytes", datalen);
        if (conn->raop_rtp) {
            raop_rtp_set_coverart(conn->raop_rtp, data, datalen);
        } else {
            logger_log(raop->logger, LOGGER_WARNING, "RAOP not initialized at SET_PARAMETER coverart");
        }
    } else if (!strcmp(content_type, "application/x-dmap-tagged")) {
        logger_log(raop->logger, LOGGER_INFO, "Got metadata of %d bytes", datalen);
        if (conn->raop_rtp) {
            raop_rtp_set_metadata(conn->raop_rtp, data, datalen);
        } else {
            logger_log(raop->logger, LOGGER_WARNING, "RAOP not initialized at SET_PARAMETER metadata");
        }
    }
}

// Builds the reply to one request and hands it over through *response. Without a method or CSeq,
// or if the response cannot be created, it returns early and leaves *response as it was. The
// status is 200 in all other cases; failures show up as missing content or a disconnect.
void conn_request(void* ptr, http_request_t* request, http_response_t** response)
{
    raop_conn_t* conn = static_cast<raop_conn_t*>(ptr);
    raop_t* raop = conn->raop;
    const char* method = http_request_get_method(request);
    const char* url = http_request_get_url(request);
    const char* cseq = http_request_get_header(request, "CSeq");
    if (!method || !cseq) {
        return;
    }
    char peer[32];
    snprintf(peer, sizeof(peer), "%d.%d.%d.%d", conn->remote[0], conn->remote[1], conn->remote[2],
             conn->remote[3]);
    logger_log(raop->logger, LOGGER_INFO, "(%s)Heartbeat %s-%s", cseq, url ? url : "", peer);

    http_response_t* res = http_response_init("RTSP/1.0", 200, "OK");
    if (!res) {
        return;
    }
    // OPTIONS doubles as the sign of life for the host, and this runs before the challenge check
    // so that an OPTIONS with a challenge counts too.
    if (!strcmp(method, "OPTIONS") && raop->callbacks.video_heartbeat) {
        raop->callbacks.video_heartbeat(peer);
    }
    // RTSP requires the request's sequence number in the reply, which lets the peer match the two.
    http_response_add_header(res, "CSeq", cseq);
    http_response_add_header(res, "Apple-Jack-Status", "connected; type=analog");

    char* body = nullptr;
    int bodylen = 0;
    // Bodies come either from malloc or from libplist; this flag picks the matching release call
    // at the end.
    bool body_owned_by_plist = false;
    const char* challenge = http_request_get_header(request, "Apple-Challenge");
    // A request with a challenge is answered by the signature alone: none of the method branches
    // below run for it.
    if (challenge) {
        char signature[512];
        signature[0] = '\0';
        if (rsakey_sign(raop->rsakey, signature, sizeof(signature), challenge, conn->local, conn->locallen,
                        raop->hwaddr, raop->hwaddrlen) < 0) {
            // If signing fails, the header is still sent, with an empty value.
            signature[0] = '\0';
        }
        http_response_add_header(res, "Apple-Response", signature);
        logger_log(raop->logger, LOGGER_DEBUG, "Got challenge: %s", challenge);
        logger_log(raop->logger, LOGGER_DEBUG, "Got response: %s", signature);
    } else {
        bool handled = false;
        if (!strcmp(method, "POST") && url) {
            // This URL gets a 200 with no body, while /auth-setup below gets its own body sent
            // back.
            if (!strcmp(url, "/fp-setup")) {
                handled = true;
            } else if (!strcmp(url, "/auth-setup")) {
                int datalen = 0;
                const char* data = http_request_get_data(request, &datalen);
                if (data && datalen > 0) {
                    body = static_cast<char*>(malloc(datalen));
                    if (body) {
                        memcpy(body, data, datalen);
                        bodylen = datalen;
                    }
                }
                handled = true;
            }
        }
        // A method or POST URL that matches no branch still gets a 200 with the common headers and
        // no body.
        if (handled) {
            // answered above
        } else if (!strcmp(method, "OPTIONS")) {
            http_response_add_header(
                res, "Public",
                "ANNOUNCE, SETUP, RECORD, PAUSE, FLUSH, TEARDOWN, OPTIONS, GET_PARAMETER, "
                "SET_PARAMETER");
        } else if (!strcmp(method, "ANNOUNCE")) {
            handle_announce(conn, request, res);
        } else if (!strcmp(method, "SETUP")) {
            int datalen = 0;
            const char* data = http_request_get_data(request, &datalen);
            if (data && datalen > 0) {
                int found = 0;
                // Type 110 notifies the host and replies with the fixed port; type 96 starts an
                // audio session and replies with its ports. Another type, or none, gets the
                // Session header but no body.
                const uint64_t type = raop_stream_type(data, datalen, &found);
                uint32_t len = 0;
                if (found && type == 110) {
                    if (raop->callbacks.video_setup) {
                        raop->callbacks.video_setup(peer);
                    }
                    body = streams_reply(110, MIRROR_DATA_PORT, 0, 0, &len);
                } else if (found && type == 96) {
                    raop_rtp_destroy(conn->raop_rtp);
                    conn->raop_rtp = raop_rtp_init(raop->logger, &raop->callbacks, 2);
                    if (conn->raop_rtp) {
                        unsigned short cport = 0, tport = 0, dport = 0;
                        raop_rtp_start(conn->raop_rtp, 1, 0, 0, &cport, &tport, &dport);
                        // Only the data and control ports are reported to the peer; tport is not
                        // part of the reply.
                        body = streams_reply(96, dport, 1, cport, &len);
                    } else {
                        logger_log(raop->logger, LOGGER_ERR, "Error initializing the audio decoder");
                        http_response_set_disconnect(res, 1);
                    }
                }
                if (body) {
                    bodylen = static_cast<int>(len);
                    body_owned_by_plist = true;
                }
                http_response_add_header(res, "Session", "ABCFCBDD");
            }
        } else if (!strcmp(method, "SET_PARAMETER")) {
            handle_set_parameter(conn, request);
        } else if (!strcmp(method, "FLUSH")) {
            const char* rtpinfo = http_request_get_header(request, "RTP-Info");
            // Stays -1 when the header is missing or does not begin with "seq=". For
            // "seq=1234;rtptime=5678", strtol stops at the semicolon and gives 1234.
            int next_seq = -1;
            if (rtpinfo) {
                logger_log(raop->logger, LOGGER_INFO, "Flush with RTP-Info: %s", rtpinfo);
                if (!strncmp(rtpinfo, "seq=", 4)) {
                    next_seq = static_cast<int>(strtol(rtpinfo + 4, nullptr, 10));
                }
            }
            if (conn->raop_rtp) {
                raop_rtp_flush(conn->raop_rtp, next_seq);
            } else {
                logger_log(raop->logger, LOGGER_WARNING, "RAOP not initialized at FLUSH");
            }
        } else if (!strcmp(method, "TEARDOWN")) {
            int datalen = 0;
            const char* data = http_request_get_data(request, &datalen);
            if (data && datalen > 0) {
                int found = 0;
                const uint64_t type = raop_stream_type(data, datalen, &found);
                // The type decides which host callback runs, and a callback the host left null is
                // skipped. The connection is closed below whatever the type is.
                if (found && type == 110 && raop->callbacks.video_close) {
                    raop->callbacks.video_close(peer);
                } else if (found && type == 119 && raop->callbacks.video_exit_abnormal) {
                    // Only the chosen receiver may end the preview.
                    if (raop_peer_allowed(raop, peer)) {
                        raop->callbacks.video_exit_abnormal(peer, raop->user);
                    } else {
                        logger_log(raop->logger, LOGGER_WARNING, "Ignored abnormal exit from %s", peer);
                    }
                }
            }
            // The header tells the peer and the flag tells httpd. The audio session is not
            // released here but in conn_destroy.
            http_response_add_header(res, "Connection", "close");
            http_response_set_disconnect(res, 1);
        } else if (!strcmp(method, "RECORD")) {
            http_response_add_header(res, "Audio-Latency", "3750");
        } else if (!strcmp(method, "GET_PARAMETER")) {
            static const char volume[] = "Volume 1.000000";
            http_response_add_header(res, "Content-Type", "text/parameters");
            // The size leaves out the terminator, so the body is exactly the 15 visible
            // characters.
            body = static_cast<char*>(malloc(sizeof(volume) - 1));
            if (body) {
                memcpy(body, volume, sizeof(volume) - 1);
                bodylen = sizeof(volume) - 1;
            }
        }
    }
    http_response_finish(res, body, bodylen);
    // Memory from plist_to_bin has to go back through libplist's own function; the other bodies
    // come from malloc or are null, which free accepts.
    if (body_owned_by_plist) {
        plist_to_bin_free(body);
    } else {
        free(body);
    }
    logger_log(raop->logger, LOGGER_DEBUG, "Handled request %s with URL %s", method, url ? url : "");
    *response = res;
}

} // namespace

// Creates the receiver without starting it; raop_start opens the port. Accepts 1 to 99 clients,
// and gives null on bad arguments or when any part cannot be created.
raop_t* raop_init(int max_clients, raop_callbacks_t* callbacks, const char* pemkey, void* user)
{
    if (max_clients <= 0 || max_clients >= 100 || !callbacks || !pemkey) {
        return nullptr;
    }
    if (netutils_begin() < 0) {
        return nullptr;
    }
    // The three audio callbacks are mandatory, whereas the video ones may be null because
    // conn_request tests each before calling it.
    if (!callbacks->audio_init || !callbacks->audio_process || !callbacks->audio_destroy) {
        return nullptr;
    }
    raop_t* raop = static_cast<raop_t*>(calloc(1, sizeof(raop_t)));
    if (!raop) {
        return nullptr;
    }
    raop->user = user;
    raop->logger = logger_init();
    httpd_callbacks_t httpd_cbs;
    memset(&httpd_cbs, 0, sizeof(httpd_cbs));
    httpd_cbs.opaque = raop;
    httpd_cbs.conn_init = conn_init;
    httpd_cbs.conn_request = conn_request;
    httpd_cbs.conn_destroy = conn_destroy;
    // A failed logger leaves httpd null too, so the single check below covers both.
    raop->httpd = raop->logger ? httpd_init(raop->logger, &httpd_cbs, max_clients) : nullptr;
    raop->callbacks = *callbacks;
    raop->rsakey = rsakey_init_pem(pemkey);
    if (!raop->httpd || !raop->rsakey) {
        httpd_destroy(raop->httpd);
        rsakey_destroy(raop->rsakey);
        logger_destroy(raop->logger);
        free(raop);
        return nullptr;
    }
    // Comes after the last failure exit, so the cleanup above need not destroy it. It must be
    // ready before raop_set_peer_filter or raop_start is called.
    pthread_mutex_init(&raop->filter_mutex, nullptr);
    return raop;
}

namespace {

// Bridges httpd's filter signature to raop_peer_allowed, which looks up the current filter on each
// call.
int raop_httpd_filter(void* ctx, const char* peer)
{
    return raop_peer_allowed(static_cast<raop_t*>(ctx), peer);
}

} // namespace

void raop_set_peer_filter(raop_t* raop, netutils_peer_filter_t filter, void* ctx)
{
    if (!raop) {
        return;
    }
    pthread_mutex_lock(&raop->filter_mutex);
    raop->filter = filter;
    raop->filter_ctx = ctx;
    pthread_mutex_unlock(&raop->filter_mutex);
    // httpd always gets the same wrapper, never the caller's filter, so accepting connections and
    // the abnormal exit check in TEARDOWN follow one setting. Passing a null filter makes both
    // refuse everybody.
    httpd_set_peer_filter(raop->httpd, raop_httpd_filter, raop);
}

void raop_set_log_level(raop_t* raop, int level)
{
    if (raop) {
        logger_set_level(raop->logger, level);
    }
}

void raop_set_log_callback(raop_t* raop, logger_callback_t callback, void* cls)
{
    if (raop) {
        logger_set_callback(raop->logger, callback, cls);
    }
}

// Gives -1 for bad arguments, including an address longer than 6 bytes, and otherwise the result
// of httpd_start.
int raop_start(raop_t* raop, unsigned short* port, const char* hwaddr, int hwaddrlen)
{
    if (!raop || !port || !hwaddr || hwaddrlen < 0) {
        return -1;
    }
    if (hwaddrlen > MAX_HWADDR_LEN) {
        return -1;
    }
    // Stored before the server starts, because conn_request reads the address without a lock.
    memcpy(raop->hwaddr, hwaddr, hwaddrlen);
    raop->hwaddrlen = hwaddrlen;
    return httpd_start(raop->httpd, port);
}

void raop_stop(raop_t* raop)
{
    if (raop) {
        httpd_stop(raop->httpd);
    }
}

void raop_destroy(raop_t* raop)
{
    if (!raop) {
        return;
    }
    // The server goes first, since its connections use the logger, the key and the filter mutex
    // that are released after it.
    raop_stop(raop);
    httpd_destroy(raop->httpd);
    rsakey_destroy(raop->rsakey);
    logger_destroy(raop->logger);
    pthread_mutex_destroy(&raop->filter_mutex);
    free(raop);
    netutils_end();
}

int raop_add_connection(raop_t* raop, int fd, const unsigned char local[4], const unsigned char remote[4])
{
    if (!raop) {
        return -1;
    }
    // httpd_add_connection takes non-const pointers, so it is given local copies instead of the
    // caller's arrays.
    unsigned char l[4], r[4];
    memcpy(l, local, 4);
    memcpy(r, remote, 4);
    return httpd_add_connection(raop->httpd, fd, l, 4, r, 4);
}

int raop_read_connection(raop_t* raop, int slot, const char* data, int length)
{
    // A null raop gives 0, the same value that reports a removed connection.
    return raop ? httpd_read_connection(raop->httpd, slot, data, length) : 0;
}

void raop_remove_connections(raop_t* raop)
{
    if (raop) {
        httpd_remove_connections(raop->httpd);
    }
}

void raop_read_progress(const char* text, unsigned int* start, unsigned int* curr, unsigned int* end)
{
    *start = *curr = *end = 0;
    if (text) {
        // sscanf fills the numbers from the left and stops at the first mismatch, so "100/200"
        // gives 100, 200 and 0; the zeros set above stand for whatever is missing.
        sscanf(text, "%u/%u/%u", start, curr, end);
    }
}
