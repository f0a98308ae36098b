// The arguments a COM client hands the automation server: a budget number,
// a reset day, an index into the dial-up entry list of some length, and a
// key of "zorv.ini" written and read back (texts of any characters, as a
// BSTR carries them, NULs included) through the cached settings document of
// the program. Input: twelve bytes of numbers, a byte of list length, then
// three texts, each a length byte and that many bytes (one character each).
// A number or index is taken only inside its range; a key the document
// takes reads back as written at once, and after a write-back and a reload
// as the file reader gives values (white space made spaces, trimmed); one
// it refuses leaves the file as it was.
#include "fuzz_check.h"
#include "ini_text.h"
#include "native/mem_files.h"
#include "native/timers_native.h"

#include "desktop/com_arguments.h"
#include "lib/file_handle.h"
#include "lib/profile_locked.h"
#include "lib/strings.h"

#include <cstring>
#include <string>

namespace {

const std::wstring doc_name = L"C:\\zorv\\zorv.ini";
// The settings a test's zorvwin starts from.
const char seed_file[] = "[Zorv]\r\nparam=COM1 -df\r\n[killtest]\r\nwritten=early\r\n";

struct fuzz_timers final : timer_queue {
    void wake() override {}
};

int32_t number_at(const uint8_t *p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 13)
        return 0;
    const int32_t budget = number_at(data), day = number_at(data + 4), index = number_at(data + 8);
    uint32_t slot = 99;
    FUZZ_CHECK(com_budget_slot(budget, slot) == (budget >= 1 && budget <= 10));
    FUZZ_CHECK(slot == 99 || (slot < 10 && slot == uint32_t(budget - 1)));
    FUZZ_CHECK(com_reset_day_valid(day) == (day >= 1 && day <= 31));
    size_t at = 12345;
    const size_t count = data[12];
    if (com_list_index(index, count, at))
        FUZZ_CHECK(index >= 0 && at == size_t(index) && at < count);
    else
        FUZZ_CHECK(at == 12345 && (index < 0 || size_t(index) >= count));

    std::wstring texts[3];
    size_t pos = 13;
    for (std::wstring &t : texts) {
        if (pos >= size)
            break;
        const size_t n = std::min<size_t>(data[pos], size - pos - 1);
        std::wstring chars(n, L'\0');
        for (size_t i = 0; i < n; ++i)
            chars[i] = wchar_t(data[pos + 1 + i]);
        t = com_text(n ? chars.data() : nullptr, n);
        FUZZ_CHECK(t.size() == (n ? n : 0));
        pos += 1 + n;
    }
    const std::wstring &section = texts[0], &key = texts[1], &value = texts[2];

    mem_files::clear();
    mem_files::put(doc_name, seed_file);
    fuzz_timers timers;
    {
        profile_locked doc(&timers);
        doc.open(doc_name, false, _O_RDWR | _O_CREAT);
        const std::string before = [] {
            std::string b;
            mem_files::get(doc_name, b);
            return b;
        }();
        if (!com_key_write(doc, section, key, value)) {
            doc.flush();
            std::string after;
            FUZZ_CHECK(mem_files::get(doc_name, after) && after == before);
        } else {
            FUZZ_CHECK(com_key_read(doc, section, key) == value);
            FUZZ_CHECK(doc.flush());
            FUZZ_CHECK(doc.reload());
            FUZZ_CHECK(com_key_read(doc, section, key) == ini_as_read(value));
            // Another key keeps its value.
            if (ini_folded(section) != L"zorv" || ini_folded(key) != L"param")
                FUZZ_CHECK(com_key_read(doc, L"Zorv", L"param") == L"COM1 -df");
        }
    }
    native_timers::clear();
    return 0;
}
