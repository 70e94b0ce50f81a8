#include "HostPreview/PreviewVersionTwo/LibAirPlay/sdp.h"

#include <stdlib.h>
#include <string.h>

struct sdp_s
{
    char* data;
    const char* version;
    const char* origin;
    const char* session;
    const char* connection;
    const char* time;
    const char* media;
    const char* rtpmap;
    const char* fmtp;
    const char* rsaaeskey;
    const char* fpaeskey;
    const char* aesiv;
    const char* min_latency;
};

namespace {

void parse_sdp_line(sdp_t* sdp, char* line)
{
    if (strlen(line) < 2 || line[1] != '=') {
        return;
    }
    char* value = line + 2;
    switch (line[0]) {
    case 'v':
        sdp->version = value;
        break;
    case 'o':
        sdp->origin = value;
        break;
    case 's':
        sdp->session = value;
        break;
    case 'c':
        sdp->connection = value;
        break;
    case 't':
        sdp->time = value;
        break;
    case 'm':
        sdp->media = value;
        break;
    case 'a': {
        char* colon = strchr(value, ':');
        if (!colon) {
            return;
        }
        *colon = '\0';
        const char* attr = colon + 1;
        if (!strcmp(value, "rtpmap")) {
            if (!sdp->rtpmap) {
                sdp->rtpmap = attr;
            }
        } else if (!strcmp(value, "fmtp")) {
            if (!sdp->fmtp) {
                sdp->fmtp = attr;
            }
        } else if (!strcmp(value, "rsaaeskey")) {
            sdp->rsaaeskey = attr;
        } else if (!strcmp(value, "fpaeskey")) {
            sdp->fpaeskey = attr;
        } else if (!strcmp(value, "aesiv")) {
            sdp->aesiv = attr;
        } else if (!strcmp(value, "min-latency")) {
            sdp->min_latency = attr;
        }
        break;
    }
    default:
        break;
    }
}

} // namespace

sdp_t* sdp_init(const char* sdpdata, int sdpdatalen)
{
    if (!sdpdata || sdpdatalen < 0) {
        return nullptr;
    }
    sdp_t* sdp = static_cast<sdp_t*>(calloc(1, sizeof(sdp_t)));
    if (!sdp) {
        return nullptr;
    }
    sdp->data = static_cast<char*>(malloc(sdpdatalen + 1));
    if (!sdp->data) {
        free(sdp);
        return nullptr;
    }
    memcpy(sdp->data, sdpdata, sdpdatalen);
    sdp->data[sdpdatalen] = '\0';
    char* pos = sdp->data;
    char* end;
    // A last line without "\n" is not taken.
    while ((end = strchr(pos, '\n')) != nullptr) {
        *end = '\0';
        if (end > pos && end[-1] == '\r') {
            end[-1] = '\0';
        }
        parse_sdp_line(sdp, pos);
        pos = end + 1;
    }
    return sdp;
}

const char* sdp_get_version(sdp_t* sdp)
{
    return sdp ? sdp->version : nullptr;
}
const char* sdp_get_origin(sdp_t* sdp)
{
    return sdp ? sdp->origin : nullptr;
}
const char* sdp_get_session(sdp_t* sdp)
{
    return sdp ? sdp->session : nullptr;
}
const char* sdp_get_connection(sdp_t* sdp)
{
    return sdp ? sdp->connection : nullptr;
}
const char* sdp_get_time(sdp_t* sdp)
{
    return sdp ? sdp->time : nullptr;
}
const char* sdp_get_media(sdp_t* sdp)
{
    return sdp ? sdp->media : nullptr;
}
const char* sdp_get_rtpmap(sdp_t* sdp)
{
    return sdp ? sdp->rtpmap : nullptr;
}
const char* sdp_get_fmtp(sdp_t* sdp)
{
    return sdp ? sdp->fmtp : nullptr;
}
const char* sdp_get_rsaaeskey(sdp_t* sdp)
{
    return sdp ? sdp->rsaaeskey : nullptr;
}
const char* sdp_get_fpaeskey(sdp_t* sdp)
{
    return sdp ? sdp->fpaeskey : nullptr;
}
const char* sdp_get_aesiv(sdp_t* sdp)
{
    return sdp ? sdp->aesiv : nullptr;
}
const char* sdp_get_min_latency(sdp_t* sdp)
{
    return sdp ? sdp->min_latency : nullptr;
}

void sdp_destroy(sdp_t* sdp)
{
    if (!sdp) {
        return;
    }
    free(sdp->data);
    free(sdp);
}
