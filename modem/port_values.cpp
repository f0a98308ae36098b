// The values a port shows (see modem/port_values.h).
//
// The block is copied word by word with atomic loads and stores, so a reader
// that overlaps a writer sees torn words at worst, never undefined
// behaviour, and then throws the copy away by the sequence count.
#include "modem/port_values.h"

#include "modem/port.h"
#include "modem/port_table.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t block_words = (sizeof(port_shown_values) + 3) / 4;

struct value_slot {
    uint32_t sequence; // odd while a writer changes the block
    uint32_t words[block_words];
};
static_assert(sizeof(port_shown_values) % 4 == 0, "the block is copied in 32-bit words");

value_slot slots[port_max];

// A writer's view of the slot: the current values, changed by the caller,
// published by publish().
struct slot_writer {
    value_slot *slot;
    port_shown_values v;

    explicit slot_writer(const port *p) : slot(p->index < port_max ? &slots[p->index] : nullptr)
    {
        if (!slot)
            return;
        memcpy(&v, slot->words, sizeof v); // the only writer: no race on its own reads
    }
    void publish()
    {
        if (!slot)
            return;
        __atomic_store_n(&slot->sequence, slot->sequence + 1, __ATOMIC_RELAXED);
        __atomic_thread_fence(__ATOMIC_RELEASE);
        uint32_t words[block_words];
        memcpy(words, &v, sizeof v);
        for (size_t i = 0; i < block_words; ++i)
            __atomic_store_n(&slot->words[i], words[i], __ATOMIC_RELAXED);
        __atomic_store_n(&slot->sequence, slot->sequence + 1, __ATOMIC_RELEASE);
    }
};

void copy_text(char (&to)[port_value_text_max], const std::string &text)
{
    const size_t n = std::min(text.size(), port_value_text_max - 1);
    memcpy(to, text.data(), n);
    memset(to + n, 0, port_value_text_max - n);
}

} // namespace

void port_display_set(port *p, const std::string &text)
{
    slot_writer w(p);
    copy_text(w.v.display[0], text);
    w.publish();
}

void port_status_set_at(port *p, int monitor_mode, bool auto_answer, bool off_hook)
{
    slot_writer w(p);
    w.v.monitor_mode = monitor_mode;
    w.v.auto_answer = auto_answer;
    w.v.off_hook = off_hook;
    w.publish();
}

void port_status_text_set(port *p, const std::string &text)
{
    slot_writer w(p);
    copy_text(w.v.status_text, text);
    copy_text(w.v.display[1], text);
    w.publish();
}

void port_protocol_display_set(port *p, const std::string &text, uint32_t speed)
{
    slot_writer w(p);
    copy_text(w.v.protocol, text);
    if (speed)
        w.v.speed = speed;
    w.publish();
}

bool port_values_read(uint32_t index, port_shown_values &out)
{
    if (index >= port_max)
        return false;
    const value_slot &s = slots[index];
    uint32_t words[block_words];
    for (;;) {
        const uint32_t before = __atomic_load_n(&s.sequence, __ATOMIC_ACQUIRE);
        if (!(before & 1)) {
            for (size_t i = 0; i < block_words; ++i)
                words[i] = __atomic_load_n(&s.words[i], __ATOMIC_RELAXED);
            __atomic_thread_fence(__ATOMIC_ACQUIRE);
            if (__atomic_load_n(&s.sequence, __ATOMIC_RELAXED) == before)
                break;
        }
        // A writer is inside; it never waits there, so it leaves soon.
        Sleep(0);
    }
    memcpy(&out, words, sizeof out);
    return true;
}
