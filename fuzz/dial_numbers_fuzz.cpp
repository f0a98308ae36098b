// Numbers of dial-up connections: a Windows 9x sub-entry value from the
// registry (any bytes), and the number lists matched against the number it
// holds. Input: one byte of rules, then the value; the list is the value's
// device-name text.
#include "desktop/ras_subentry_record.h"
#include "modem/number_list.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t rules_byte = data[0];
    ++data;
    --size;
    std::string device, number;
    std::string raw(reinterpret_cast<const char *>(data), size);
    if (!ras_win9x_subentry_parse(data, size, device, number)) {
        device = raw.substr(0, raw.size() / 2);
        number = raw.substr(raw.size() / 2);
    }
    number_list_rules rules;
    std::string prefix = number.substr(0, rules_byte & 3);
    rules.own_prefix = prefix;
    rules.country_code = rules_byte & 4 ? "49" : "44";
    rules.double_check = rules_byte & 8;
    (void)number_in_list(number, device, rules);
    return 0;
}
