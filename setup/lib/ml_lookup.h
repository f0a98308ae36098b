// Lookups in the program's multilingual text table (lib/ml.h) by the narrow
// keys written in setup's own code, and of whole multi-line entries (the
// tips of the day). Main thread only.
#pragma once

#include <string>
#include <vector>

class ML;

// As ml_get_text of the widened key, including the text for a missing key.
std::wstring ml_get_text_a(const char *key);
std::wstring ml_get_text_a(const ML &table, const char *key);
// Every line of the entry in order; empty for a missing key.
std::vector<std::wstring> ml_get_list_a(const char *key);
std::vector<std::wstring> ml_get_list_a(const ML &table, const char *key);
