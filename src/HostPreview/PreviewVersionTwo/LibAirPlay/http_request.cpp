/*
 * Collects one HTTP-style request from bytes that arrive in pieces of varying size.
 * http_request_add_data passes them to the request parser, whose callbacks append the URL, header
 * text and body to growing, null-terminated buffers in the request object. A callback answers -1
 * when memory runs out or a limit is passed. The object serves a single request: once it is
 * complete the caller reads it through the getters, destroys it and makes a new one for the bytes
 * left over. Pointers from the URL, header and body getters belong to the request and end with it.
 */
#include "HostPreview/PreviewVersionTwo/LibAirPlay/http_request.h"

#include "HostPreview/PreviewVersionTwo/LibAirPlay/request_parser.h"

#include <assert.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

struct http_request_s
{
    request_parser_t* parser;
    const char* method;
    char* url;
    size_t url_len;
    // Names sit at even indexes and their values at the odd index after them. A slot stays null
    // until text is appended to it, and header_lens runs parallel.
    char** headers;
    size_t* header_lens;
    int headers_size;
    // The slot being filled. Its parity tells whether the last header callback brought a name
    // (even) or a value (odd).
    int headers_index;
    size_t header_bytes;
    // Every byte taken before the end of the headers: blanks and line ends count too.
    size_t wire_header_bytes;
    int headers_complete;
    int header_overflow;
    char* data;
    size_t datalen;
    int complete;
};

namespace {

// Joins text that the parser delivers in fragments: "/in" followed by "fo" becomes "/info" with a
// length of 5. A null buffer works as a start because realloc then allocates. On failure the old
// text and length stay valid and owned by the request.
int append(char** text, size_t* len, const char* at, size_t length)
{
    char* grown = static_cast<char*>(realloc(*text, *len + length + 1));
    if (!grown) {
        return -1;
    }
    memcpy(grown + *len, at, length);
    *len += length;
    grown[*len] = '\0';
    *text = grown;
    return 0;
}

// Adds first and compares afterwards, so a total of 81920 passes and 81921 fails.
int count_header_bytes(http_request_t* request, size_t length)
{
    request->header_bytes += length;
    return request->header_bytes > HTTP_REQUEST_MAX_HEADER_BYTES ? -1 : 0;
}

int on_url(void* user, const char* at, size_t length)
{
    http_request_t* request = static_cast<http_request_t*>(user);
    if (count_header_bytes(request, length) < 0) {
        return -1;
    }
    return append(&request->url, &request->url_len, at, length);
}

int grow_headers(http_request_t* request)
{
    // Grows by one name and value pair, which keeps the size even and gives each name a value slot
    // behind it.
    const int size = request->headers_size + 2;
    char** h = static_cast<char**>(realloc(request->headers, size * sizeof(char*)));
    if (!h) {
        return -1;
    }
    // Stored before the second realloc, because the old array may already be gone. If that one
    // fails, headers_size is unchanged and destroy still walks only initialised slots.
    request->headers = h;
    size_t* l = static_cast<size_t*>(realloc(request->header_lens, size * sizeof(size_t)));
    if (!l) {
        return -1;
    }
    request->header_lens = l;
    for (int i = request->headers_size; i < size; i++) {
        request->headers[i] = nullptr;
        request->header_lens[i] = 0;
    }
    request->headers_size = size;
    return 0;
}

int on_header_field(void* user, const char* at, size_t length)
{
    http_request_t* request = static_cast<http_request_t*>(user);
    if (count_header_bytes(request, length) < 0) {
        return -1;
    }
    // A value was being filled: this field starts the next pair.
    if (request->headers_index % 2 == 1) {
        // After a value in slot 1 the next name goes to slot 2. A name continued in a second
        // callback finds an even index and stays where it is.
        request->headers_index++;
    }
    if (request->headers_index == request->headers_size && grow_headers(request) < 0) {
        return -1;
    }
    const int i = request->headers_index;
    return append(&request->headers[i], &request->header_lens[i], at, length);
}

int on_header_value(void* user, const char* at, size_t length)
{
    http_request_t* request = static_cast<http_request_t*>(user);
    if (count_header_bytes(request, length) < 0) {
        return -1;
    }
    // The first fragment of a value moves from the name's slot 0 to slot 1; later fragments find
    // an odd index and are appended there.
    if (request->headers_index % 2 == 0) {
        request->headers_index++;
    }
    if (request->headers_index >= request->headers_size && grow_headers(request) < 0) {
        return -1;
    }
    const int i = request->headers_index;
    return append(&request->headers[i], &request->header_lens[i], at, length);
}

int on_headers_complete(void* user)
{
    static_cast<http_request_t*>(user)->headers_complete = 1;
    return 0;
}

int on_body(void* user, const char* at, size_t length)
{
    http_request_t* request = static_cast<http_request_t*>(user);
    // Tested before copying, so a body over the limit is refused without being stored.
    if (request->datalen + length > HTTP_REQUEST_MAX_BODY_BYTES) {
        return -1;
    }
    return append(&request->data, &request->datalen, at, length);
}

int on_message_complete(void* user)
{
    http_request_t* request = static_cast<http_request_t*>(user);
    // The method is fetched only here, so http_request_get_method gives null until the request is
    // complete.
    request->method = request_parser_method_name(request->parser);
    request->complete = 1;
    return 0;
}

} // namespace

http_request_t* http_request_init(void)
{
    // The zeroed memory matters: append and destroy rely on null buffers and zero lengths.
    http_request_t* request = static_cast<http_request_t*>(calloc(1, sizeof(http_request_t)));
    if (!request) {
        return nullptr;
    }
    request_parser_settings settings;
    settings.on_url = on_url;
    settings.on_header_field = on_header_field;
    settings.on_header_value = on_header_value;
    settings.on_headers_complete = on_headers_complete;
    settings.on_body = on_body;
    settings.on_message_complete = on_message_complete;
    request->parser = request_parser_init(&settings, request);
    if (!request->parser) {
        free(request);
        return nullptr;
    }
    return request;
}

int http_request_add_data(http_request_t* request, const char* data, int datalen)
{
    assert(request);
    if (!request || !data || datalen <= 0) {
        return 0;
    }
    const size_t total = static_cast<size_t>(datalen);
    size_t offset = 0;
    while (offset < total && !request->header_overflow) {
        size_t piece = total - offset;
        if (!request->headers_complete) {
            // Never more than one byte over the cap before the headers end.
            const size_t allowance = HTTP_REQUEST_MAX_HEADER_BYTES + 1 - request->wire_header_bytes;
            if (piece > allowance) {
                piece = allowance;
            }
        }
        const size_t used = request_parser_execute(request->parser, data + offset, piece);
        // A piece in which the headers end is not counted, as it may hold body bytes too.
        if (!request->headers_complete) {
            request->wire_header_bytes += used;
            if (request->wire_header_bytes > HTTP_REQUEST_MAX_HEADER_BYTES) {
                request->header_overflow = 1;
            }
        }
        offset += used;
        // Stopping at completion leaves the following bytes for the next request. Stopping when
        // nothing was used prevents an endless loop.
        if (used == 0 || used < piece || request->complete || request_parser_errno(request->parser) != 0) {
            break;
        }
    }
    if (request->complete && offset < total) {
        // If 300 bytes came in and the request ended after 220, this gives 80, and the caller
        // continues at data + 220.
        return datalen - static_cast<int>(offset);
    }
    return 0;
}

int http_request_is_complete(http_request_t* request)
{
    assert(request);
    return request ? request->complete : 0;
}

int http_request_has_error(http_request_t* request)
{
    assert(request);
    return request ? request->header_overflow || request_parser_errno(request->parser) != 0 : 0;
}

const char* http_request_get_error_name(http_request_t* request)
{
    assert(request);
    if (request && request->header_overflow) {
        // This overflow is detected outside the parser, so it needs a name of its own.
        return "HPE_HEADER_OVERFLOW";
    }
    return request ? request_parser_errno_name(request->parser) : nullptr;
}

const char* http_request_get_method(http_request_t* request)
{
    assert(request);
    return request ? request->method : nullptr;
}

const char* http_request_get_url(http_request_t* request)
{
    assert(request);
    return request ? request->url : nullptr;
}

const char* http_request_get_header(http_request_t* request, const char* name)
{
    assert(request);
    if (!request || !name) {
        return nullptr;
    }
    for (int i = 0; i + 1 < request->headers_size; i += 2) {
        if (request->headers[i] && strcasecmp(request->headers[i], name) == 0) {
            return request->headers[i + 1];
        }
    }
    return nullptr;
}

// The body may contain zero bytes, so callers must go by datalen and not by the terminator.
// Without a body the result is null with a length of 0.
const char* http_request_get_data(http_request_t* request, int* datalen)
{
    assert(request);
    if (!request) {
        return nullptr;
    }
    if (datalen) {
        *datalen = static_cast<int>(request->datalen);
    }
    return request->data;
}

void http_request_destroy(http_request_t* request)
{
    if (!request) {
        return;
    }
    request_parser_destroy(request->parser);
    free(request->url);
    // Covers unfilled slots as well, since free accepts null.
    for (int i = 0; i < request->headers_size; i++) {
        free(request->headers[i]);
    }
    free(request->headers);
    free(request->header_lens);
    free(request->data);
    free(request);
}
