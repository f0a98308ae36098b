// setup's command line as any program or shortcut may start it: the switches,
// their values, the normalisation and the dial-up tails. Input: the
// arguments (each byte one character).
#include "setup/wizard/setup_cmdline.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    std::wstring line;
    for (size_t i = 0; i < size; ++i)
        line += wchar_t(data[i] >= 0x80 ? 0x100 + data[i] : data[i]);
    const std::wstring args = cmdline_skip_program(line);
    setup_options o = setup_parse_cmdline(args);
    setup_normalise_options(o);
    if ((o.inplace && !o.unpacked) || (o.inplace && o.killinstfiles) || o.path.size() > args.size()) {
        fprintf(stderr, "invariant broken\n");
        abort();
    }
    bool digits[3];
    dun_switch_digits(o.dundsl_text, digits);
    (void)dun_switch_name(o.dunisdn_text);
    return 0;
}
