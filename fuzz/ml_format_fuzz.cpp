// A translated text used as a format, with the values setup passes (a text
// and two numbers): the formatter never reads a value of the wrong kind and
// always answers. Input: the text (each byte one character).
#include "setup/wizard/ml_format.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    std::wstring format;
    for (size_t i = 0; i < size; ++i)
        format += wchar_t(data[i] >= 0x80 ? 0x100 + data[i] : data[i]);
    bool fits = false;
    (void)ml_format(format, {L"C:\\Zorv", 1200u, -5}, &fits);
    (void)ml_format(format, {}, &fits);
    return 0;
}
