/*
 * Splits a parameter line into MSN, COM numbers and switches and puts such parts together again,
 * working on the caller's strings with no state between calls. Splitting cuts the MSN first, then
 * the COM words, and tidies the blanks last. Merging walks a list switch by switch, derives a key
 * for each and leaves param_add_switch to decide whether it goes in, so the first switch with a
 * key stays. Composing a line and merging two records both rest on that merge, which is why a
 * "-z0" already present keeps a later MSN out.
 */
#include "setup/wizard/driver_params.h"

#include <cwctype>

namespace {

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }
bool is_digit(wchar_t c) { return c >= L'0' && c <= L'9'; }
wchar_t lower(wchar_t c) { return wchar_t(std::towlower(wint_t(c))); }

bool same_nocase_at(const std::wstring &text, size_t at, const std::wstring &word)
{
    if (at + word.size() > text.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (lower(text[at + i]) != lower(word[i]))
            return false;
    return true;
}

// The decimal value of the digits at `at` (moved past them), saturated so a
// long run of digits cannot overflow.
unsigned read_number(const std::wstring &text, size_t &at)
{
    unsigned long long value = 0;
    while (at < text.size() && is_digit(text[at])) {
        value = value * 10 + unsigned(text[at] - L'0');
        // Clamping in each round keeps the next times ten plus a digit well inside 64 bits;
        // "99999999999" comes out as 4294967295.
        if (value > 0xFFFFFFFFull)
            value = 0xFFFFFFFFull;
        ++at;
    }
    return unsigned(value);
}

// Finds a "com" word start followed by a digit at or after `from`.
size_t find_com_word(const std::wstring &text, size_t from)
{
    for (size_t i = from; i + 3 < text.size(); ++i) {
        // A tab counts as a word border here, while key_present accepts only a blank.
        if (i > 0 && !std::iswspace(wint_t(text[i - 1])))
            continue;
        if (same_nocase_at(text, i, L"com") && is_digit(text[i + 3]))
            return i;
    }
    return std::wstring::npos;
}

// Whether the key starts a word of the string. A key that ends in a digit
// must not run on into further digits: "-x8" is another switch than "-x89".
bool key_present(const std::wstring &text, const std::wstring &key)
{
    if (key.empty())
        return false;
    // The key needs to be only the beginning of a word, so "-L" is found in "-l4" and blocks a
    // second "-L" switch of any value.
    for (size_t i = 0; i + key.size() <= text.size(); ++i) {
        if (i > 0 && text[i - 1] != L' ')
            continue;
        if (!same_nocase_at(text, i, key))
            continue;
        size_t behind = i + key.size();
        if (is_digit(key.back()) && behind < text.size() && is_digit(text[behind]))
            continue;
        return true;
    }
    return false;
}

void trim_blanks(std::wstring &text)
{
    size_t begin = 0;
    while (begin < text.size() && text[begin] == L' ')
        ++begin;
    size_t end = text.size();
    while (end > begin && text[end - 1] == L' ')
        --end;
    text = text.substr(begin, end - begin);
}

bool listed(const std::vector<unsigned> &list, unsigned value)
{
    for (unsigned have : list)
        if (have == value)
            return true;
    return false;
}

// Cuts the COM words out of the text into the list, at most param_max_ports.
// With `unique` a number already listed is not added again and the blanks
// behind a cut at a word start go too.
void take_com_words(std::wstring &text, std::vector<unsigned> &com_list, bool unique)
{
    size_t from = 0;
    // A full list ends the search and leaves further COM words in the text.
    while (com_list.size() < param_max_ports) {
        size_t at = find_com_word(text, from);
        if (at == std::wstring::npos)
            break;
        size_t end = at + 3;
        unsigned com = read_number(text, end);
        if (!unique || !listed(com_list, com))
            com_list.push_back(com);
        text.erase(at, end - at);
        if (unique && (at == 0 || text[at - 1] == L' '))
            while (at < text.size() && text[at] == L' ')
                text.erase(at, 1);
        // The rest has moved up to `at`, so the next search starts there.
        from = at;
    }
}

constexpr size_t head_max = 49;

} // namespace

void param_eval(std::wstring &text, std::wstring &msn, std::vector<unsigned> &com_list)
{
    msn.clear();
    com_list.clear();
    // Only the first "-z0" is cut, wherever it stands, even inside a word.
    for (size_t i = 0; i + 3 <= text.size(); ++i) {
        if (!same_nocase_at(text, i, L"-z0"))
            continue;
        size_t end = i + 3;
        if (end < text.size() && text[end] == L'=')
            ++end;
        size_t digits = end;
        while (end < text.size() && is_digit(text[end]))
            ++end;
        msn = text.substr(digits, end - digits);
        text.erase(i, end - i);
        break;
    }
    take_com_words(text, com_list, false);
    for (size_t at; (at = text.find(L"  ")) != std::wstring::npos;)
        text.erase(at, 1);
    trim_blanks(text);
}

std::wstring param_eval_log_text(const std::wstring &msn, const std::wstring &rest,
                                 const std::vector<unsigned> &com_list)
{
    std::wstring line = L"eval: msn='" + msn + L"' param='" + rest + L"'";
    for (unsigned com : com_list)
        line += L" COM" + std::to_wstring(com);
    return line;
}

void param_parse_com_list(std::wstring &text, std::vector<unsigned> &com_list)
{
    take_com_words(text, com_list, true);
}

void param_add_switch(std::wstring &text, size_t capacity, const std::wstring &sw, const std::wstring &key)
{
    if (sw.empty() || key_present(text, key))
        return;
    if (text.empty()) {
        if (capacity >= sw.size())
            text = sw;
        return;
    }
    // The 1 is for the separating blank and is charged even when the text already ends in one:
    // "-jt" plus "-kc" needs 7.
    if (capacity < text.size() + sw.size() + 1)
        return;
    if (text.back() != L' ')
        text += L' ';
    text += sw;
}

void param_merge_switches(std::wstring &text, size_t capacity, const std::wstring &list)
{
    // key_present sees only blanks as borders, so a switch behind a tab would be missed and added
    // twice.
    for (wchar_t &c : text)
        if (c == L'\t')
            c = L' ';
    size_t at = 0;
    while (at < list.size()) {
        while (at < list.size() && is_blank(list[at]))
            ++at;
        if (at >= list.size())
            break;
        // The head stops at a blank, at "=", at an inner "-" or after 49 characters, so "-kc-km"
        // yields "-kc" first and "-km" in the next round.
        size_t head_end = at;
        while (head_end < list.size() && head_end - at < head_max && !is_blank(list[head_end]) &&
               list[head_end] != L'=' && !(list[head_end] == L'-' && head_end > at))
            ++head_end;
        const std::wstring head = list.substr(at, head_end - at);
        size_t word_end = at;
        while (word_end < list.size() && !is_blank(list[word_end]))
            ++word_end;
        std::wstring sw, key;
        const wchar_t second = head.size() > 1 ? lower(head[1]) : 0;
        if (head.size() > 1 && head[0] == L'-' && (second == L'k' || second == L'j')) {
            sw = key = head;
        } else if (head.size() > 1 && head[0] == L'-' && (second == L'z' || second == L'x')) {
            // Reading the number drops leading zeros, so "-x089=1" becomes "-x89=1" with the key
            // "-x89" and cannot slip past an existing "-x89".
            size_t digits = at + 2;
            key = std::wstring(L"-") + head[1] + std::to_wstring(read_number(list, digits));
            sw = key + list.substr(digits, word_end - digits);
            if (sw.size() > head_max)
                sw.resize(head_max);
        } else {
            sw = list.substr(at, word_end - at < head_max ? word_end - at : head_max);
            key = sw.substr(0, 2);
        }
        param_add_switch(text, capacity, sw, key);
        // An empty head, as for "=x", still moves one character on, or the loop would not end.
        at = head_end > at ? head_end : at + 1;
        while (at < list.size() && !is_blank(list[at]) && list[at] != L'-')
            ++at;
    }
    trim_blanks(text);
}

std::wstring param_compose(const driver_params &record)
{
    std::wstring text;
    for (unsigned com : record.com_list)
        text += L"COM" + std::to_wstring(com) + L" ";
    text += record.switches;
    if (!text.empty() && text.back() == L' ')
        text.pop_back();
    // Added behind the switches, so a "-z0" among them wins; an MSN that would take the line past
    // 255 characters is left out.
    if (!record.msn.empty())
        param_merge_switches(text, 255, L"-z0=" + record.msn);
    return text;
}

void param_merge(driver_params &a, const driver_params &b)
{
    param_merge_switches(a.switches, 511, b.switches);
    if (!a.msn.empty()) {
        // Goes in ahead of b.msn, which then finds the "-z0" key taken. The number now lives in
        // the switches, so the field is cleared.
        param_merge_switches(a.switches, 511, L"-z0=" + a.msn);
        a.msn.clear();
    }
    if (!b.msn.empty())
        param_merge_switches(a.switches, 511, L"-z0=" + b.msn);
    // The smaller start mode wins, whichever record holds it.
    if (b.start_mode < a.start_mode)
        a.start_mode = b.start_mode;
    for (unsigned com : b.com_list) {
        if (a.com_list.size() >= param_max_ports)
            break;
        if (!listed(a.com_list, com))
            a.com_list.push_back(com);
    }
}
