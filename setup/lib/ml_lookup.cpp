/*
 * Widens narrow keys for the text table's lookups, taking a null key as the empty one; the
 * overloads without a table use ml_program().
 */
#include "setup/lib/ml_lookup.h"

#include "lib/ml.h"
#include "lib/strings.h"

std::wstring ml_get_text_a(const ML &table, const char *key) { return ml_get_text(table, str_widen(key ? key : "")); }
std::wstring ml_get_text_a(const char *key) { return ml_get_text_a(ml_program(), key); }

std::vector<std::wstring> ml_get_list_a(const ML &table, const char *key)
{
    return ml_get_list(table, str_widen(key ? key : ""));
}
std::vector<std::wstring> ml_get_list_a(const char *key) { return ml_get_list_a(ml_program(), key); }
