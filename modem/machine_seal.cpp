// Machine-bound sealing of secrets (see modem/machine_seal.h).
#include "modem/machine_seal.h"

#include <windows.h>

#include <cstring>

namespace {

// ---------------------------------------------------------------------------
// SHA-256 (FIPS 180-4)

constexpr uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The count n must lie between 1 and 31, since a shift by 0 bits would pair with one by 32, which
// C++ leaves undefined. The constants passed below run from 2 to 25.
inline uint32_t rotr(uint32_t x, int n) { return x >> n | x << (32 - n); }

// Folds the 64 bytes at p into h in place, so a message's blocks must come in order, each starting
// from the state the one before it left.
void sha256_block(uint32_t h[8], const uint8_t *p)
{
    uint32_t w[64];
    // The words are built by shifts, so neither the host's byte order nor the alignment of p
    // matters: bytes 61 62 63 80 (hex) give 0x61626380.
    for (int i = 0; i < 16; i++)
        w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; i++) {
        uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + round_constants[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // Each variable takes its neighbour's old value, so the assignments must run from hh down
        // to a, after t1 and t2 are computed from the old values.
        hh = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
}

// The result is 32 raw bytes that may include zeros, hence the explicit length.
std::string digest_of(const std::string &data)
{
    uint8_t out[32];
    sha256_digest(data.data(), data.size(), out);
    return std::string(reinterpret_cast<const char *>(out), 32);
}

// Key stream block i and the check value, each a digest over the key, a
// purpose byte, the nonce and (for the stream) the block number.
std::string stream_block(const std::string &key, const std::string &nonce, uint32_t i)
{
    // Key and nonce have fixed lengths, so the letter after the key stands at the same place in
    // both kinds of input and keeps a stream block from ever hashing the same bytes as a check
    // value.
    std::string in = key + 'S' + nonce;
    for (int b = 0; b < 4; b++)
        in += char(i >> (8 * b));
    return digest_of(in);
}

// The check covers the body as stored, after the XOR, so unsealing can test it before it decodes
// anything. Only the first 8 digest bytes are kept.
std::string check_value(const std::string &key, const std::string &nonce, const std::string &body)
{
    return digest_of(key + 'C' + nonce + body).substr(0, seal_check_size);
}

// XOR undoes itself, so sealing and unsealing both use this. Byte 40, for example, takes byte 8 of
// block 1. The same key and nonce give the same stream, which is why each seal needs a nonce of
// its own.
std::string xor_stream(const std::string &key, const std::string &nonce, const std::string &in)
{
    std::string out(in);
    std::string block;
    for (size_t i = 0; i < out.size(); i++) {
        if (i % 32 == 0)
            block = stream_block(key, nonce, uint32_t(i / 32));
        out[i] = char(out[i] ^ block[i % 32]);
    }
    return out;
}

// ---------------------------------------------------------------------------
// This machine

uint8_t test_key[seal_key_size];
bool test_key_set = false;
uint8_t machine_key_bytes[seal_key_size];
volatile LONG machine_key_ready = 0;

void machine_key(uint8_t out[seal_key_size])
{
    if (test_key_set) {
        memcpy(out, test_key, seal_key_size);
        return;
    }
    if (!machine_key_ready) {
        // These bytes are the hash input: a change to the label, the order or the choice of facts
        // gives another key, and secrets sealed earlier no longer open.
        std::string facts = "Zorv/Win modem profile secret 1";
        char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
        DWORD len = sizeof name;
        if (GetComputerNameA(name, &len))
            facts.append(name, len < sizeof name ? len : sizeof name - 1);
        // The zero byte marks where the name ends, so a character moved from the name to the
        // directory cannot give the same input.
        facts += '\0';
        char windir[MAX_PATH] = {};
        UINT wlen = GetWindowsDirectoryA(windir, sizeof windir);
        // The call returns 0 on failure and the needed size when the buffer is too small. In both
        // cases directory and serial are left out and the key is made from the rest.
        if (wlen && wlen < sizeof windir) {
            facts.append(windir, wlen);
            char root[4] = {windir[0], ':', '\\', 0};
            DWORD serial = 0;
            if (windir[1] == ':' && GetVolumeInformationA(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
                facts.append(reinterpret_cast<const char *>(&serial), sizeof serial);
        }
        sha256_digest(facts.data(), facts.size(), machine_key_bytes);
        // Set only after the digest is in place, so a thread that sees the flag finds the finished
        // key.
        InterlockedExchange(&machine_key_ready, 1);
    }
    memcpy(out, machine_key_bytes, seal_key_size);
}

} // namespace

void fresh_nonce(uint8_t out[seal_nonce_size])
{
    static volatile LONG counter = 0;
    LARGE_INTEGER pc = {};
    QueryPerformanceCounter(&pc);
    FILETIME ft = {};
    GetSystemTimeAsFileTime(&ft);
    // The members add up to 32 bytes without padding (8 + 8 + 12 + 4), so each hashed byte has a
    // set value. The interlocked count separates calls that read the same time.
    struct {
        LONGLONG pc;
        FILETIME ft;
        DWORD tick, pid, tid;
        LONG n;
    } seed = {pc.QuadPart, ft, GetTickCount(), GetCurrentProcessId(), GetCurrentThreadId(),
              InterlockedIncrement(&counter)};
    uint8_t d[32];
    sha256_digest(&seed, sizeof seed, d);
    memcpy(out, d, seal_nonce_size);
}

void sha256_digest(const void *data, size_t len, uint8_t out[32])
{
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const uint8_t *p = static_cast<const uint8_t *>(data);
    size_t left = len;
    while (left >= 64) {
        sha256_block(h, p);
        p += 64;
        left -= 64;
    }
    uint8_t tail[128] = {};
    memcpy(tail, p, left);
    tail[left] = 0x80;
    // The 0x80 byte and the 8 length bytes must fit behind the rest: 55 bytes left fill one block
    // exactly (55 + 1 + 8 = 64), 56 need a second.
    const size_t tail_len = left < 56 ? 64 : 128;
    // The length counts the whole message in bits, not just the tail, and goes in with the most
    // significant byte first: 3 bytes give 24, so the last byte is 0x18.
    const uint64_t bits = uint64_t(len) * 8;
    for (int i = 0; i < 8; i++)
        tail[tail_len - 1 - i] = uint8_t(bits >> (8 * i));
    sha256_block(h, tail);
    if (tail_len == 128)
        sha256_block(h, tail + 64);
    for (int i = 0; i < 8; i++)
        for (int b = 0; b < 4; b++)
            out[4 * i + b] = uint8_t(h[i] >> (24 - 8 * b));
}

std::string seal_with_key(const uint8_t key[seal_key_size], const uint8_t nonce[seal_nonce_size],
                          const std::string &secret)
{
    const std::string k(reinterpret_cast<const char *>(key), seal_key_size);
    const std::string n(reinterpret_cast<const char *>(nonce), seal_nonce_size);
    const std::string body = xor_stream(k, n, secret);
    // The nonce takes bytes 0 to 7, the check value 8 to 15, the body the rest: a 10-byte secret
    // seals to 26 bytes. unseal_with_key cuts at the same offsets.
    return n + check_value(k, n, body) + body;
}

bool unseal_with_key(const uint8_t key[seal_key_size], const std::string &sealed, std::string &secret)
{
    // Checked first because substr throws when it starts past the end. Exactly 16 bytes can be
    // valid: the seal of an empty secret.
    if (sealed.size() < seal_overhead)
        return false;
    const std::string k(reinterpret_cast<const char *>(key), seal_key_size);
    const std::string n = sealed.substr(0, seal_nonce_size);
    const std::string body = sealed.substr(seal_overhead);
    const std::string want = check_value(k, n, body);
    // Compared in full (no early exit).
    unsigned diff = 0;
    for (size_t i = 0; i < seal_check_size; i++)
        diff |= uint8_t(want[i] ^ sealed[seal_nonce_size + i]);
    if (diff)
        return false;
    secret = xor_stream(k, n, body);
    return true;
}

std::string machine_seal(const std::string &secret)
{
    uint8_t key[seal_key_size], nonce[seal_nonce_size];
    machine_key(key);
    fresh_nonce(nonce);
    return seal_with_key(key, nonce, secret);
}

bool machine_unseal(const std::string &sealed, std::string &secret)
{
    uint8_t key[seal_key_size];
    machine_key(key);
    return unseal_with_key(key, sealed, secret);
}

// The key is copied, so the caller's buffer may go afterwards. The computed machine key stays
// cached beside it and serves again after a null.
void machine_seal_set_key(const uint8_t *key)
{
    test_key_set = key != nullptr;
    if (key)
        memcpy(test_key, key, seal_key_size);
}
