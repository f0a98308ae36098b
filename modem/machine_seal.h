// Secrets kept in settings files in a form that only this program on this
// machine turns back into the secret (the PAP password of string register 13
// in a stored modem profile).
//
// A sealed secret is an 8-byte nonce, an 8-byte check value and the secret's
// bytes XORed with a key stream. Key stream and check value are SHA-256 over
// the machine key and the nonce; the machine key is SHA-256 over a program
// label and facts of this machine (computer name, Windows directory and the
// serial number of its volume). A text copied to another machine, or
// changed, does not open.
//
// Threads: any; the machine key is computed on first use (a race computes it
// twice with the same result).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t seal_key_size = 32;
constexpr size_t seal_nonce_size = 8;
constexpr size_t seal_check_size = 8;
constexpr size_t seal_overhead = seal_nonce_size + seal_check_size;

// SHA-256 of a byte run.
void sha256_digest(const void *data, size_t len, uint8_t out[32]);

// 8 bytes that differ from call to call (SHA-256 over the time, the
// performance counter, process, thread and a call count): the nonce of a
// seal, the salt of the remote password. Needs nothing that Windows 95 lacks.
void fresh_nonce(uint8_t out[seal_nonce_size]);

// The pure sealing step with a given key and nonce: nonce, check value and
// the XORed bytes.
std::string seal_with_key(const uint8_t key[seal_key_size], const uint8_t nonce[seal_nonce_size],
                          const std::string &secret);
// False (and nothing stored) when the check value does not match the key.
bool unseal_with_key(const uint8_t key[seal_key_size], const std::string &sealed, std::string &secret);

// With this machine's key and a fresh nonce.
std::string machine_seal(const std::string &secret);
bool machine_unseal(const std::string &sealed, std::string &secret);

// Test seam: another machine's key (null goes back to this machine's).
void machine_seal_set_key(const uint8_t *key);
