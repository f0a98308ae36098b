// The PC speaker (see modem/pc_speaker.h).
#include "modem/pc_speaker.h"

#include <windows.h>

namespace {

// Sounds or silences the speaker through the recorder if one is set, else the replacement port
// functions, else real port instructions, which run only in a 32-bit x86 build on Windows 9x. Tone
// and switch-off both try the recorder first, then ask ports_allowed before touching a port.
// Without any outlet they do nothing.
speaker_recorder_fn recorder = nullptr;

speaker_port_in_fn layer_in = nullptr;
speaker_port_out_fn layer_out = nullptr;

#if defined(__i386__)
bool hardware_allowed()
{
    // -1 means not asked yet; the system is queried once and the answer kept.
    static int on_9x = -1;
    if (on_9x < 0) {
        OSVERSIONINFOA v = {};
        v.dwOSVersionInfoSize = sizeof v;
        on_9x = GetVersionExA(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
    }
    return on_9x != 0;
}
uint8_t hw_in_byte(uint16_t port)
{
    uint8_t v;
    __asm__ __volatile__("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}
void hw_out_byte(uint16_t port, uint8_t v)
{
    __asm__ __volatile__("outb %0, %1" : : "a"(v), "Nd"(port));
}
#else
bool hardware_allowed()
{
    return false;
}
uint8_t hw_in_byte(uint16_t)
{
    return 0;
}
void hw_out_byte(uint16_t, uint8_t) {}
#endif

bool ports_allowed()
{
    return layer_out || hardware_allowed();
}
uint8_t in_byte(uint16_t port)
{
    return layer_in ? layer_in(port) : hw_in_byte(port);
}
void out_byte(uint16_t port, uint8_t v)
{
    if (layer_out)
        layer_out(port, v);
    else
        hw_out_byte(port, v);
}

} // namespace

void speaker_set_recorder(speaker_recorder_fn r)
{
    recorder = r;
}

void speaker_set_port_io(speaker_port_in_fn in, speaker_port_out_fn out)
{
    // Half a pair clears both, so ports_allowed can test layer_out alone.
    layer_in = in && out ? in : nullptr;
    layer_out = in && out ? out : nullptr;
}

void speaker_off()
{
    if (recorder) {
        recorder(0);
        return;
    }
    if (ports_allowed())
        out_byte(0x61, uint8_t(in_byte(0x61) & ~3u));
}

void speaker_tone(uint32_t frequency)
{
    // 1193180 / 19 is 62798 and fits the two divisor bytes; 1193180 / 18 is 66287 and would not.
    if (frequency < 19) {
        speaker_off();
        return;
    }
    if (recorder) {
        recorder(frequency);
        return;
    }
    if (!ports_allowed())
        return;
    const uint32_t divisor = 1193180 / frequency;
    const uint8_t gate = in_byte(0x61);
    if (!(gate & 3)) {
        out_byte(0x61, uint8_t(gate | 3));
        out_byte(0x43, 0xB6);
    }
    // Low byte first: 1046 Hz gives 1140 (0x0474), sent as 0x74, then 0x04.
    out_byte(0x42, uint8_t(divisor));
    out_byte(0x42, uint8_t(divisor >> 8));
}
