// The multilingual text table from the bytes of its file, in any encoding
// the text files read (the mark decides). Input: a byte of the wanted
// language, then the file. The scan, the choice of a language and the load
// of its texts (with replace and without) give texts within the table's
// limits, keys in lower case, and an answer for every lookup.
#include "native/mem_files.h"

#include "lib/ml.h"
#include "lib/strings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 16384)
        return 0;
    const uint16_t languages[] = {1033, 1031, 1036, 0};
    const uint16_t wanted = languages[data[0] & 3];
    const std::wstring name = L"C:\\zorv\\zorv.ml";
    mem_files::clear();
    mem_files::put(name, std::string(reinterpret_cast<const char *>(data + 1), size - 1));

    ml_file_info info;
    if (!ml_open(name, info))
        abort();
    const ml_language_choice *pick = ml_pick_language(info, wanted);
    if (!info.languages.empty() && !pick)
        abort();
    const uint16_t L = pick ? pick->first : wanted;
    const uint16_t F = pick ? pick->second.fallback : 0;
    ML table;
    if (!ml_load_file(table, name, data[0] & 4, L, F))
        abort();
    for (const auto &[key, entry] : table.texts) {
        if (key.empty() || key.size() > table.max_id_len || str_lower_copy(key) != key) {
            fprintf(stderr, "a key out of the identifier rules\n");
            abort();
        }
        for (const std::wstring &v : entry.values)
            if (v.size() > table.max_text_len) {
                fprintf(stderr, "a text longer than the limit (%zu)\n", v.size());
                abort();
            }
        if (ml_get_list(table, key) != entry.values)
            abort();
        ml_get_text(table, key);
    }
    ml_get_text(table, L"missing");
    return 0;
}
