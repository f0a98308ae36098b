// The simulated PC speaker (see sim/pc_speaker_sim.h).
#include "sim/pc_speaker_sim.h"

#include "sim/cs_guard.h"

#include <windows.h>

#include <cstdio>

namespace {

// Port writes update one shared state, and each tick samples that state to find out what sounds. A
// change enters the list only if the sample differs from the one before, so a tone started and
// stopped between two ticks leaves no trace. Writes that break the protocol are noted as breaches
// rather than stopping the program. The entry points take the same lock, and the command reads
// back or clears what was gathered.
constexpr uint16_t port_count2 = 0x42;
constexpr uint16_t port_control = 0x43;
constexpr uint16_t port_gate = 0x61;
constexpr uint8_t control_channel2 = 0xB6;
constexpr size_t change_limit = 256;
constexpr size_t breach_limit = 64;

struct change {
    uint32_t divisor; // 0: silence
    uint64_t tick;
};

struct speaker_state {
    CRITICAL_SECTION lock;
    uint8_t gate = 0;             // the last byte written to 0x61
    bool control_written = false; // a control word came: counts may follow
    bool low_written = false;     // the low byte of a count came, the high byte is due
    uint8_t low = 0;
    uint32_t divisor = 0; // the whole count loaded (0: none)
    uint32_t sounding = 0;
    std::vector<change> changes;
    std::vector<std::string> breaches;

    speaker_state() { InitializeCriticalSection(&lock); }
};

// Built on the first call, so the lock is initialised before any entry point enters it.
speaker_state &state()
{
    static speaker_state s;
    return s;
}

// Called with the lock held. Once the list has 64 entries, further breaches go to the debug output
// only.
void breach(speaker_state &s, const std::string &what)
{
    if (s.breaches.size() < breach_limit)
        s.breaches.push_back(what);
    OutputDebugStringA(("pc speaker: breach: " + what + "\n").c_str());
}

std::string hex(unsigned v)
{
    char b[16];
    snprintf(b, sizeof b, "0x%02x", v);
    return b;
}

} // namespace

uint8_t speaker_sim_in(uint16_t port)
{
    speaker_state &s = state();
    cs_guard g(s.lock);
    if (port != port_gate) {
        breach(s, "read of port " + hex(port));
        return 0xFF;
    }
    return s.gate;
}

void speaker_sim_out(uint16_t port, uint8_t value)
{
    speaker_state &s = state();
    cs_guard g(s.lock);
    switch (port) {
    case port_gate:
        // Exactly one of the two bits is set. The value is stored all the same, and the tick
        // treats such a gate as silent.
        if ((value & 3) == 1 || (value & 3) == 2)
            breach(s, "gate bits " + hex(value & 3u) + " (one of the two)");
        s.gate = value;
        return;
    case port_control:
        if (value != control_channel2) {
            breach(s, "control word " + hex(value));
            return;
        }
        // A new mode: the counter waits for a whole count.
        s.control_written = true;
        // Drops a low byte still waiting for its partner, so the next count byte is taken as a low
        // one.
        s.low_written = false;
        s.divisor = 0;
        return;
    case port_count2:
        if (!s.control_written) {
            breach(s, "count byte " + hex(value) + " before any control word");
            return;
        }
        if (!s.low_written) {
            s.low = value;
            s.low_written = true;
            return;
        }
        s.low_written = false;
        // Low 0xA9 then high 0x04 gives 0x04A9, or 1193. Until the high byte comes, the former
        // divisor stays in force; later counts need no new control word.
        s.divisor = uint32_t(s.low) | uint32_t(value) << 8;
        if (!s.divisor)
            breach(s, "count 0");
        return;
    default:
        breach(s, "write of " + hex(value) + " to port " + hex(port));
        return;
    }
}

void speaker_sim_tick(uint64_t tick)
{
    speaker_state &s = state();
    cs_guard g(s.lock);
    // What the program did during its last tick, at that tick's count.
    if (s.low_written)
        breach(s, "a count half written at a tick");
    const uint32_t now = (s.gate & 3) == 3 ? s.divisor : 0;
    if (now != s.sounding) {
        // Updated even when the list is full, so one lost change is reported once and not again at
        // every tick.
        s.sounding = now;
        if (s.changes.size() < change_limit)
            s.changes.push_back({now, tick});
        else
            breach(s, "more than 256 changes of the tone");
    }
}

std::string speaker_sim_command(const std::vector<std::string> &w)
{
    speaker_state &s = state();
    cs_guard g(s.lock);
    if (w.size() == 1) {
        std::string r = "ok " + std::to_string(s.changes.size());
        for (const change &c : s.changes)
            r += " " + std::to_string(c.divisor) + "@" + std::to_string(c.tick);
        return r;
    }
    if (w.size() == 2 && w[1] == "breaches") {
        std::string r = "ok " + std::to_string(s.breaches.size());
        for (const std::string &b : s.breaches)
            r += "; " + b;
        return r;
    }
    // The gate, the divisor and the sounding value survive, so a tone that plays on is not
    // recorded again until it changes.
    if (w.size() == 2 && w[1] == "reset") {
        s.changes.clear();
        s.breaches.clear();
        return "ok";
    }
    return "err usage: speaker | speaker breaches | speaker reset";
}
