#pragma once

#include <stddef.h>

// One request being parsed (URL, headers in name/value pairs, body).
typedef struct http_request_s http_request_t;

// Limits against peers that never stop sending: over either one is a parse error. The header
// limit counts every byte up to the end of the headers (the request line, blanks and line ends
// as well as names and values).
#define HTTP_REQUEST_MAX_HEADER_BYTES (80 * 1024)
#define HTTP_REQUEST_MAX_BODY_BYTES (1024 * 1024)

http_request_t* http_request_init(void);
// Gives the number of bytes that follow a request completed within these bytes (0 when all were used).
int http_request_add_data(http_request_t* request, const char* data, int datalen);
int http_request_is_complete(http_request_t* request);
int http_request_has_error(http_request_t* request);
const char* http_request_get_error_name(http_request_t* request);
const char* http_request_get_method(http_request_t* request);
const char* http_request_get_url(http_request_t* request);
// The first header of that name (letter case ignored), or null (also when it has no value).
const char* http_request_get_header(http_request_t* request, const char* name);
const char* http_request_get_data(http_request_t* request, int* datalen);
void http_request_destroy(http_request_t* request);
