// The [monitor] rules from any bytes: the input is split into rule lines and
// an event's caller and called texts. Afterwards: at most one action per
// line, only the four known actions, and no byte of a target that came from
// the texts outside the safe set.
#include "modem/monitor_rules.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "monitor rules: invariant: %s\n", what);
    abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string in(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        size_t nl = in.find('\n', at);
        parts.push_back(in.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    monitor_event ev;
    ev.event = size ? data[0] % 5 : 0;
    ev.com = size > 1 ? data[1] % 9 : 0;
    ev.service = size > 2 ? data[2] : 0;
    ev.caller = parts.size() > 1 ? parts[0] : "";
    ev.called = parts.size() > 2 ? parts[1] : "";
    ev.text1 = "a \"b\"&|<>\\c";
    ev.text2 = std::string(3, '\0') + "%u";
    std::vector<std::string> lines(parts.begin() + (parts.size() > 2 ? 2 : 0), parts.end());
    const std::vector<monitor_action> actions = monitor_rules_run(lines, ev);
    if (actions.size() > lines.size())
        fail("more actions than lines");
    for (const monitor_action &a : actions)
        if (a.action != "play" && a.action != "open" && a.action != "exec" && a.action != "hexec")
            fail("an unknown action");
    const std::string t = monitor_expand("%u%p", 0, ev.text1, ev.text2);
    for (char c : t)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '@' && c != '+' && c != '-')
            fail("an unsafe byte from a text in a target");
    return 0;
}
