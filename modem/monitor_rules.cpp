// The call-monitor rules (see modem/monitor_rules.h).
#include "modem/monitor_rules.h"

#include <cstdio>

namespace {

// ASCII classes of their own: the rules are plain ASCII, whatever the locale.
char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}
bool ascii_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool ascii_alnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = ascii_lower(c);
    return s;
}

std::string trim(const std::string &s)
{
    size_t a = 0, b = s.size();
    while (a < b && ascii_space(s[a]))
        ++a;
    while (b > a && ascii_space(s[b - 1]))
        --b;
    return s.substr(a, b - a);
}

// Cuts at every comma, with no quoting, so n commas give n + 1 fields, empty ones included:
// ",,,,," gives six. A target therefore cannot contain a comma; what follows it lands in an extra
// field that the rules do not read.
std::vector<std::string> split(const std::string &value)
{
    std::vector<std::string> fields;
    size_t at = 0;
    for (;;) {
        size_t comma = value.find(',', at);
        fields.push_back(trim(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
        if (comma == std::string::npos)
            return fields;
        at = comma + 1;
    }
}

int event_of(const std::string &key)
{
    // The position in this table is the event number, so the order has to match
    // monitor_event_kind.
    static const char *const names[] = {"mon", "ring", "con", "dis", "login"};
    const std::string k = lower(key);
    for (int i = 0; i < 5; ++i)
        if (k == names[i])
            return i;
    return -1;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool port_matches(const std::string &field, unsigned com)
{
    if (field.empty())
        return true;
    std::string n = field.compare(0, 3, "com") == 0 ? field.substr(3) : field;
    // A bare "com" names no port and fails. Five digits at most keep the value at 99999 or less,
    // so the sum below cannot overflow.
    if (n.empty() || n.size() > 5)
        return false;
    unsigned v = 0;
    for (char c : n) {
        if (!is_digit(c))
            return false;
        v = v * 10 + unsigned(c - '0');
    }
    return v == com;
}

bool service_matches(const std::string &field, unsigned service)
{
    if (field.empty())
        return true;
    // Eight hex digits fill 32 bits, so a longer field is refused rather than wrapped. "1f"
    // becomes 1 * 16 + 15 = 31; only lower-case digits are known because the rule was lower-cased
    // before.
    if (field.size() > 8)
        return false;
    unsigned v = 0;
    for (char c : field) {
        int d = is_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (d < 0)
            return false;
        v = v * 16 + unsigned(d);
    }
    return v == service;
}

bool text_matches(const std::string &field, std::string subject)
{
    if (field.empty())
        return true;
    // A field that starts with a digit follows the number rules, where "0301*" matches anywhere in
    // the subject; other text with '*' matches only at the start. Passing no replacement leaves
    // the subject as it is.
    if (is_digit(field[0]))
        return monitor_number_match(subject, field, nullptr);
    // "bo*" compares the first two characters with "bo", so "Bob" matches; a lone "*" has no text
    // to compare and matches nothing.
    if (field.back() == '*')
        return field.size() > 1 && lower(subject).compare(0, field.size() - 1, field, 0, field.size() - 1) == 0;
    return lower(subject) == field;
}

std::string safe_text(const std::string &s)
{
    std::string out = s;
    for (char &c : out)
        if (!ascii_alnum(c) && c != '.' && c != '_' && c != '@' && c != '+' && c != '-')
            c = '_';
    return out;
}

} // namespace

bool monitor_number_match(std::string &subject, const std::string &pattern, const std::string *replacement)
{
    if (pattern.empty())
        return false;
    const char last = pattern.back();
    if (last == '*' || last == '+') {
        const std::string part = pattern.substr(0, pattern.size() - 1);
        const size_t at = subject.find(part);
        if (at == std::string::npos)
            return false;
        // Only the first occurrence counts, and the text before it is dropped in both cases:
        // "301+" with replacement "X" turns "4930123" into "X23", while "301*" leaves just "X".
        if (replacement)
            subject = last == '*' ? *replacement : *replacement + subject.substr(at + part.size());
        return true;
    }
    if (subject.size() < pattern.size() || subject.compare(subject.size() - pattern.size(), pattern.size(), pattern))
        return false;
    if (replacement)
        subject = *replacement;
    return true;
}

std::string monitor_expand(const std::string &target, uint32_t ip, const std::string &text1,
                           const std::string &text2)
{
    std::string out;
    for (size_t i = 0; i < target.size(); ++i) {
        // A '%' at the very end has no letter after it and is copied as it stands.
        if (target[i] != '%' || i + 1 >= target.size()) {
            out += target[i];
            continue;
        }
        const char c = target[i + 1];
        if (c == '%') {
            out += '%';
        } else if (c == 'i') {
            char b[20];
            snprintf(b, sizeof b, "%u.%u.%u.%u", unsigned(ip >> 24), unsigned((ip >> 16) & 255),
                     unsigned((ip >> 8) & 255), unsigned(ip & 255));
            out += b;
        } else if (c == 'u') {
            out += safe_text(text1);
        } else if (c == 'p') {
            out += safe_text(text2);
        } else {
            out += '%';
            continue; // the next character stays as it is
        }
        // Steps over the placeholder's letter; an unknown placeholder skips this, so its letter is
        // copied on the next pass.
        ++i;
    }
    return out;
}

std::vector<monitor_action> monitor_rules_run(const std::vector<std::string> &lines, monitor_event &ev)
{
    std::vector<monitor_action> actions;
    for (const std::string &raw : lines) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == ';')
            continue;
        // Splits at the first '=', so the value may contain more of them.
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        const int event = event_of(key);
        if (event < 0) {
            if (!key.empty() && is_digit(key[0])) {
                // Both numbers are changed in place, so a rewrite affects only the rules below it,
                // and several rewrites can act on one another in turn. The replacement keeps its
                // case; matching lower-cases the subject instead.
                monitor_number_match(ev.caller, key, &value);
                monitor_number_match(ev.called, key, &value);
            }
            continue;
        }
        if (event != ev.event)
            continue;
        // Lower-cases the whole rule, its target included, before placeholders are filled in. The
        // inserted texts thus keep their case, and a comma in them cannot shift the fields.
        const std::vector<std::string> f = split(lower(value));
        // "mon" rules have no port field, so their fields start one place earlier: five are needed
        // instead of six.
        const size_t base = event == mon_incoming ? 0 : 1;
        if (f.size() < base + 5)
            continue;
        if (base && !port_matches(f[0], ev.com))
            continue;
        if (!service_matches(f[base], ev.service) || !text_matches(f[base + 1], ev.caller) ||
            !text_matches(f[base + 2], ev.called))
            continue;
        std::string action = f[base + 3];
        const bool more = !action.empty() && action.back() == '+';
        if (more)
            action.pop_back();
        if (action == "play" || action == "open" || action == "exec" || action == "hexec")
            actions.push_back({action, monitor_expand(f[base + 4], ev.ip, ev.text1, ev.text2)});
        // A matching rule without '+' ends the scan even if its action is unknown. Rewrite lines
        // further down are then not applied either, which also decides the name that the recent
        // calls show.
        if (!more)
            break;
    }
    return actions;
}
