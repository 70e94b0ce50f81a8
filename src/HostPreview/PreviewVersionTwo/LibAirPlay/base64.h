#pragma once

// Base64 codec (RFC 4648 alphabet unless another 64-character one is given).
typedef struct base64_s base64_t;

// charlist null: the standard alphabet. use_padding: "=" on output and required on input.
base64_t* base64_init(const char* charlist, int use_padding, int skip_spaces);
// Bytes needed to encode srclen bytes, ending zero included.
int base64_encoded_length(base64_t* base64, int srclen);
// Writes the text and its ending zero into dst; gives the text length, -1 when dst is too small.
int base64_encode(base64_t* base64, char* dst, int dstsize, const unsigned char* src, int srclen);
// A new byte area (free() it) into *dst; gives its length or a negative error:
// -1/-4 no memory, -2 length 1 mod 4, -3 not a multiple of 4, -5 a character outside
// the alphabet, -6 "=" in the first two places of a group, -7 a group after "=".
int base64_decode(base64_t* base64, unsigned char** dst, const char* src, int srclen);
void base64_destroy(base64_t* base64);
