#pragma once

// Multi-precision unsigned integers for the receiver's RSA signing: import and export as
// big-endian bytes, up to three registered moduli, modular exponentiation and the private-key
// operation in Chinese remainder form.
typedef struct bigint_ctx_s bigint_ctx_t;
typedef struct bigint_s bigint_t;

#define BIGINT_NUM_MODS 3

bigint_ctx_t* bigint_ctx_init(void);
void bigint_ctx_destroy(bigint_ctx_t* ctx);

bigint_t* bigint_import(bigint_ctx_t* ctx, const unsigned char* data, int len);
// Writes exactly len big-endian bytes; -1 when the number does not fit.
int bigint_export(bigint_ctx_t* ctx, const bigint_t* bi, unsigned char* data, int len);
void bigint_free(bigint_ctx_t* ctx, bigint_t* bi);
int bigint_is_zero(const bigint_t* bi);
// Registers an odd modulus (a copy) under index 0..2; -1 when it is even or zero.
int bigint_set_mod(bigint_ctx_t* ctx, const bigint_t* modulus, int index);
// base^exp mod the registered modulus.
bigint_t* bigint_mod_power(bigint_ctx_t* ctx, const bigint_t* base, const bigint_t* exp, int index);
// a * b mod the registered modulus.
bigint_t* bigint_mod_mul(bigint_ctx_t* ctx, const bigint_t* a, const bigint_t* b, int index);
// a^-1 mod the registered modulus; null when a shares a factor with it.
bigint_t* bigint_mod_inverse(bigint_ctx_t* ctx, const bigint_t* a, int index);
// x^d mod p*q from dp, dq and qinv, with p and q registered under 1 and 2.
bigint_t* bigint_crt(bigint_ctx_t* ctx, const bigint_t* x, const bigint_t* dp, const bigint_t* dq,
                     const bigint_t* qinv);
