#pragma once

// The receiver's RSA key and the signed answer to an "Apple-Challenge".
typedef struct rsakey_s rsakey_t;

// Null for a modulus under 35 significant bytes (the signed block would not fit) or over 512 bytes.
rsakey_t* rsakey_init(const unsigned char* modulus, int mod_len, const unsigned char* pub_exp, int pub_len,
                      const unsigned char* priv_exp, int priv_len, const unsigned char* p, int plen,
                      const unsigned char* q, int qlen, const unsigned char* dp, int dplen,
                      const unsigned char* dq, int dqlen, const unsigned char* qinv, int qinvlen);
// A PKCS#1 RSA private key in PEM text.
rsakey_t* rsakey_init_pem(const char* pemstr);
// The modulus length in bytes.
int rsakey_size(rsakey_t* rsakey);
// 0, or -1 when dst is too small, -2 when the challenge is not base64, -3 when the data
// do not fit the key, -4 when no blinding value could be drawn. dst gets the signature as base64
// without padding. The private-key operation runs on the block blinded by a fresh random r
// (block * r^e), so its time does not tell about the key; the answer is the same.
int rsakey_sign(rsakey_t* rsakey, char* dst, int dstlen, const char* b64digest, const unsigned char* ipaddr,
                int ipaddrlen, const unsigned char* hwaddr, int hwaddrlen);
void rsakey_destroy(rsakey_t* rsakey);
// Where the blinding values come from (the system's random source by default): fill gives len
// random bytes into buf and returns 0, or non-zero when it cannot.
void rsakey_set_random_source(rsakey_t* rsakey, int (*fill)(void* context, unsigned char* buf, int len),
                              void* context);
