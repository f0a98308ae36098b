/*
 * Opens a new temporary file under the caller's prefix, drawing numbers from one shared generator
 * for the name and trying again while a name is taken.
 */
#include "lib/temp_file.h"

temp_name_state temp_name_generator;

namespace {
constexpr int max_temp_tries = 10000;

// n (below 46656) in base 36 without leading zeros.
std::wstring base36(uint32_t n)
{
    static const wchar_t digits[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
    std::wstring s;
    do {
        s.insert(s.begin(), digits[n % 36]);
        n /= 36;
    } while (n);
    return s;
}
} // namespace

uint32_t temp_name_state::next()
{
    state = (multiplier * state + increment) % modulus;
    return state;
}

bool file_create_temp(file &f, const std::wstring &prefix, unsigned open_flags)
{
    open_flags |= _O_SHORT_LIVED | _O_EXCL | _O_CREAT | _O_TEMPORARY;
    for (int i = 0; i < max_temp_tries; ++i) {
        std::wstring name = prefix + base36(temp_name_generator.next() % 46656) + L".tmp";
        unsigned long error = 0;
        if (f.open(name, open_flags, _SH_DENYRW, &error))
            return true;
        // Another name helps only against a name already in use; other errors, such as a missing
        // directory, would just repeat.
        if (error != ERROR_FILE_EXISTS)
            return false;
    }
    return false;
}
