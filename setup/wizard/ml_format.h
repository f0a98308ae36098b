// Texts of the multilingual table used as formats ("There is not enough
// room on %s: %u KB needed"). A translation is outside input: its
// conversions must match the values the program passes, else the values
// would be read as the wrong kind. The formatter checks the conversions
// against the values first and formats itself; a text that does not fit
// comes back unformatted with the values appended. Pure text functions: no
// Win32 call, so they build natively for fuzzing.
#pragma once

#include <string>
#include <vector>

struct ml_value {
    bool is_text;
    std::wstring text;
    long long number;
    ml_value(const std::wstring &t) : is_text(true), text(t), number(0) {}
    ml_value(const wchar_t *t) : is_text(true), text(t ? t : L""), number(0) {}
    ml_value(long long n) : is_text(false), number(n) {}
    ml_value(int n) : is_text(false), number(n) {}
    ml_value(unsigned n) : is_text(false), number(n) {}
    ml_value(unsigned long n) : is_text(false), number(static_cast<long long>(n)) {}
};

// Conversions understood: %s %S (text), %d %i %u %x %X %c-less numbers with
// the flags "-" and "0", a width below 100 and "l"/"ll"; "%%" is a percent
// sign. `fits` (when given) tells whether the text fitted its values.
std::wstring ml_format(const std::wstring &format, const std::vector<ml_value> &values, bool *fits = nullptr);
