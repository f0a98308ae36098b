// The simulated sound output (see sim/sound_sim.h).
#include "sim/sound_sim.h"

#include "sim/cs_guard.h"

#include <windows.h>

#include <cstdio>

namespace {

constexpr size_t files_kept = 256;

struct sound_state {
    CRITICAL_SECTION lock;
    std::vector<std::string> played; // UTF-8
    sound_state() { InitializeCriticalSection(&lock); }
};

// Built on first use, so the lock is initialised before any caller can enter it.
sound_state &state()
{
    static sound_state s;
    return s;
}

// One word of the reply: the bytes that could split or end it escaped.
std::string word_of(const std::string &utf8)
{
    std::string out;
    for (unsigned char c : utf8) {
        // Escaping the percent sign too keeps the reply reversible: "a b%.wav" becomes
        // "a%20b%25.wav", while UTF-8 bytes above 0x7F pass unchanged.
        if (c <= ' ' || c == '%' || c == 0x7F) {
            char b[4];
            snprintf(b, sizeof b, "%%%02X", unsigned(c));
            out += b;
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string utf8_of(const wchar_t *text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The count includes the terminating null, so 1 means empty text and 0 a failed conversion;
    // both give an empty string.
    if (n <= 1)
        return {};
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize(size_t(n - 1));
    return out;
}

} // namespace

void sound_sim_play(const wchar_t *file)
{
    sound_state &s = state();
    cs_guard g(s.lock);
    // At the limit the oldest entry goes first, so the list holds the latest 256 in playing order.
    if (s.played.size() >= files_kept)
        s.played.erase(s.played.begin());
    // A null file is still recorded, as an empty entry, so the call counts.
    s.played.push_back(file ? utf8_of(file) : std::string());
}

std::string sound_sim_command(const std::vector<std::string> &w)
{
    sound_state &s = state();
    cs_guard g(s.lock);
    if (w.size() == 1) {
        // The count comes before the names, as in "ok 2 a.wav b%20c.wav".
        std::string r = "ok " + std::to_string(s.played.size());
        for (const std::string &f : s.played)
            r += " " + word_of(f);
        return r;
    }
    if (w.size() == 2 && w[1] == "reset") {
        s.played.clear();
        return "ok";
    }
    return "err usage: sounds | sounds reset";
}
