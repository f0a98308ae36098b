// A line calibration's result text of the multilingual file used as its
// format, with the numbers the results box passes: only number conversions
// take a value, anything else stands as written. Input: the text as UTF-16LE
// (an odd last byte is dropped).
#include "ppp/calib_report.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;
    std::wstring format(size / 2, L' ');
    for (size_t i = 0; i + 1 < size; i += 2)
        format[i / 2] = wchar_t(data[i] | data[i + 1] << 8);
    (void)calib_format(format, {1448, -9, 4294967295ll, INT64_MIN});
    (void)calib_format(format, {});
    return 0;
}
