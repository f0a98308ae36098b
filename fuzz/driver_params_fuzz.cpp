// An installed driver's parameter string as setup reads it (SYSTEM.INI,
// zorv.ini or the service's registry value), split, read into the driver
// options, written back, merged and composed. Input: the text (UTF-16 from
// the bytes). Afterwards the lists and strings lie within their limits and
// composing a split line splits again into the same ports and MSN.
#include "setup/wizard/driver_options.h"
#include "setup/wizard/driver_params.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#define CHECK(cond)                                                                                          \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            fprintf(stderr, "invariant broken: %s\n", #cond);                                              \
            abort();                                                                                         \
        }                                                                                                    \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    std::wstring text;
    for (size_t i = 0; i < size; ++i)
        text += wchar_t(data[i] >= 0x80 ? 0x100 + data[i] : data[i]);

    std::wstring line = text;
    driver_params record;
    param_eval(line, record.msn, record.com_list);
    record.switches = line;
    CHECK(record.com_list.size() <= param_max_ports);
    for (wchar_t c : record.msn)
        CHECK(c >= L'0' && c <= L'9');

    // What setup composes splits again into the same ports and MSN.
    if (record.com_list.size() < param_max_ports) {
        driver_params plain = record;
        for (unsigned &com : plain.com_list)
            com %= 100;
        std::wstring again = param_compose(plain);
        const std::wstring composed = again;
        driver_params back;
        param_eval(again, back.msn, back.com_list);
        // A further "-z0" in the rest is cut where it stands, and what
        // follows it may then start a word.
        if (line.find(L"z0") == std::wstring::npos && line.find(L"Z0") == std::wstring::npos) {
            CHECK(back.com_list == plain.com_list);
            if (composed.find(L"-z0=" + plain.msn) != std::wstring::npos)
                CHECK(back.msn == plain.msn);
        }
    }

    driver_params merged;
    param_merge(merged, record);
    CHECK(merged.switches.size() <= 511);
    std::wstring with_coms = text;
    std::vector<unsigned> coms;
    param_parse_com_list(with_coms, coms);
    CHECK(coms.size() <= param_max_ports);

    for (int nt = 0; nt < 2; ++nt) {
        driver_params copy = record;
        driver_options options;
        driver_options_read(options, copy, driver_platform{nt == 1, nt == 1});
        CHECK(options.msn.size() <= driver_msn_max && options.area_code.size() <= driver_area_code_max);
        CHECK(options.param_string.size() <= driver_param_string_max);
        options.param_string = text.substr(0, driver_param_string_max);
        driver_options_write(options, driver_platform{nt == 1, nt == 0});
        CHECK(options.param_string.size() <= driver_param_string_max);
        CHECK(options.area_code.size() <= driver_area_code_max);
    }
    return 0;
}
