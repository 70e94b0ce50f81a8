/*
 * Parses a single request with llhttp and passes its pieces to the caller's callbacks. Bytes go in
 * through request_parser_execute in chunks of any size; llhttp calls the static functions here,
 * which find their parser again through the data pointer and forward to the caller. The end of the
 * message pauses llhttp, so the bytes after it stay unread. A finished or failed parser takes no
 * more input, so each request needs a new one.
 */
#include "HostPreview/PreviewVersionTwo/LibAirPlay/request_parser.h"

#include <llhttp.h>
#include <stdlib.h>

// llhttp keeps a pointer to llsettings, so it lives here beside the parser and lasts as long.
struct request_parser_s
{
    llhttp_t parser;
    llhttp_settings_t llsettings;
    request_parser_settings settings;
    void* user;
    int complete;
    int error;
    const char* error_name;
};

namespace {

request_parser_t* owner(llhttp_t* p)
{
    return static_cast<request_parser_t*>(p->data);
}

// A null callback counts as success, and a nonzero result becomes -1, llhttp's failure value. Text
// may arrive in several pieces when a chunk ends inside it, so the caller must append.
int forward(request_parser_data_cb cb, llhttp_t* p, const char* at, size_t length)
{
    request_parser_t* rp = owner(p);
    return cb ? (cb(rp->user, at, length) == 0 ? 0 : -1) : 0;
}

int on_url(llhttp_t* p, const char* at, size_t length)
{
    return forward(owner(p)->settings.on_url, p, at, length);
}
int on_header_field(llhttp_t* p, const char* at, size_t length)
{
    return forward(owner(p)->settings.on_header_field, p, at, length);
}
int on_header_value(llhttp_t* p, const char* at, size_t length)
{
    return forward(owner(p)->settings.on_header_value, p, at, length);
}
int on_headers_complete(llhttp_t* p)
{
    request_parser_t* rp = owner(p);
    // llhttp gives 1 and 2 from this callback meanings of their own, such as skipping the body, so
    // the caller's value is not passed on as it is.
    return rp->settings.on_headers_complete && rp->settings.on_headers_complete(rp->user) != 0 ? -1 : 0;
}
int on_body(llhttp_t* p, const char* at, size_t length)
{
    return forward(owner(p)->settings.on_body, p, at, length);
}
int on_message_complete(llhttp_t* p)
{
    request_parser_t* rp = owner(p);
    rp->complete = 1;
    if (rp->settings.on_message_complete && rp->settings.on_message_complete(rp->user) != 0) {
        return -1;
    }
    // Stop here: what follows is the next request's.
    return HPE_PAUSED;
}

} // namespace

request_parser_t* request_parser_init(const request_parser_settings* settings, void* user)
{
    if (!settings) {
        return nullptr;
    }
    request_parser_t* rp = static_cast<request_parser_t*>(calloc(1, sizeof(request_parser_t)));
    if (!rp) {
        return nullptr;
    }
    rp->settings = *settings;
    rp->user = user;
    rp->error_name = "HPE_OK";
    llhttp_settings_init(&rp->llsettings);
    rp->llsettings.on_url = on_url;
    rp->llsettings.on_header_field = on_header_field;
    rp->llsettings.on_header_value = on_header_value;
    rp->llsettings.on_headers_complete = on_headers_complete;
    rp->llsettings.on_body = on_body;
    rp->llsettings.on_message_complete = on_message_complete;
    llhttp_init(&rp->parser, HTTP_REQUEST, &rp->llsettings);
    // RTSP/1.0 carries no keep-alive header; a request must never close the parse.
    llhttp_set_lenient_keep_alive(&rp->parser, 1);
    // Must follow llhttp_init, which clears the whole parser, this pointer included.
    rp->parser.data = rp;
    return rp;
}

void request_parser_destroy(request_parser_t* parser)
{
    free(parser);
}

// Returns how many bytes were used. Of 300 bytes with the request ending at 180, it returns 180,
// and the caller gives the other 120 to the next parser. A 0 can also mean finished, failed or no
// input, so check request_parser_errno.
size_t request_parser_execute(request_parser_t* rp, const char* data, size_t length)
{
    if (!rp || rp->error) {
        return 0;
    }
    if (rp->complete || length == 0) {
        return 0;
    }
    const llhttp_errno_t err = llhttp_execute(&rp->parser, data, length);
    if (err == HPE_OK) {
        return length;
    }
    // The pause is the normal end of a request, so it is not recorded as an error.
    if (err == HPE_PAUSED && rp->complete) {
        const char* pos = llhttp_get_error_pos(&rp->parser);
        size_t used = pos ? static_cast<size_t>(pos - data) : length;
        return used > length ? length : used;
    }
    // Kept for good: later calls return 0 without parsing.
    rp->error = static_cast<int>(err);
    rp->error_name = llhttp_errno_name(err);
    const char* pos = llhttp_get_error_pos(&rp->parser);
    return pos && pos >= data && pos <= data + length ? static_cast<size_t>(pos - data) : 0;
}

int request_parser_errno(const request_parser_t* parser)
{
    return parser ? parser->error : 0;
}

const char* request_parser_errno_name(const request_parser_t* parser)
{
    return parser ? parser->error_name : "HPE_OK";
}

// Ask only once the headers are complete: before that the method is still 0, which llhttp names
// DELETE.
const char* request_parser_method_name(const request_parser_t* parser)
{
    if (!parser) {
        return nullptr;
    }
    return llhttp_method_name(
        static_cast<llhttp_method_t>(llhttp_get_method(const_cast<llhttp_t*>(&parser->parser))));
}
