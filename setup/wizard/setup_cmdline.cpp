/*
 * Turns the argument string into a setup_options record. The program name is cut off first, then
 * setup_parse_cmdline looks up each word on its own over the whole string, so the order in which
 * switches are typed does not matter. word_tail does the search and hands the text behind a word
 * to the number or path reader. setup_normalise_options then has to run on the result to settle
 * switches that affect each other. The dial-up tails are stored unread; dun_switch_digits and
 * dun_switch_name take such tails apart.
 */
#include "setup/wizard/setup_cmdline.h"

#include "setup/lib/option_switches.h"

namespace {

bool is_white(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// The text right behind the word, or false when the word is not given. A
// word ending in ":" is the word itself followed by the colon: what follows
// the colon may be any text (a path begins with a drive letter).
bool word_tail(const std::wstring &args, const std::wstring &word, std::wstring &tail)
{
    const bool colon = !word.empty() && word.back() == L':';
    const std::wstring bare = colon ? word.substr(0, word.size() - 1) : word;
    size_t from = 0;
    while (from < args.size()) {
        const size_t at = find_option_word(args.substr(from), bare);
        if (at == std::wstring::npos)
            return false;
        // The + 1 steps over the switch character, where the found position lies.
        const size_t behind = from + at + 1 + bare.size();
        if (!colon || (behind < args.size() && args[behind] == L':')) {
            tail = args.substr(colon ? behind + 1 : behind);
            return true;
        }
        // The word was there without its colon, so the search goes on behind it. In "-load
        // -load:x" the first hit ends at 5, a blank; the second ends at 11, a colon, and the tail
        // is "x".
        from = behind;
    }
    return false;
}

bool has_word(const std::wstring &args, const wchar_t *word)
{
    std::wstring tail;
    return word_tail(args, word, tail);
}

// A decimal number, blanks allowed before it; saturates instead of
// overflowing; 0 when no digit follows.
long decimal_behind(const std::wstring &tail)
{
    size_t i = 0;
    while (i < tail.size() && (tail[i] == L' ' || tail[i] == L'\t'))
        ++i;
    long value = 0;
    // Up to 99999999 another digit still fits a 32-bit long. For 1234567890 the value is 123456789
    // before the last digit, so it becomes 999999999 and stays there however many digits follow.
    for (; i < tail.size() && tail[i] >= L'0' && tail[i] <= L'9'; ++i)
        value = value > 99999999 ? 999999999 : value * 10 + (tail[i] - L'0');
    return value;
}

} // namespace

std::wstring cmdline_skip_program(const std::wstring &line)
{
    size_t i = 0;
    if (!line.empty() && line[0] == L'"') {
        // Without a closing quote the whole line counts as the program name and the result is
        // empty. Text glued to the closing quote is skipped with the name.
        const size_t close = line.find(L'"', 1);
        i = close == std::wstring::npos ? line.size() : close + 1;
    }
    while (i < line.size() && !is_white(line[i]))
        ++i;
    while (i < line.size() && is_white(line[i]))
        ++i;
    return line.substr(i);
}

std::wstring cmdline_path_value(const std::wstring &behind)
{
    // Only one leading colon is dropped, so a drive letter keeps its own: ":C:\a b" gives "C:\a",
    // and the same path in quotes gives "C:\a b". A missing closing quote takes the rest of the
    // line.
    size_t i = 0;
    if (i < behind.size() && behind[i] == L':')
        ++i;
    if (i < behind.size() && behind[i] == L'"') {
        const size_t close = behind.find(L'"', i + 1);
        return behind.substr(i + 1, close == std::wstring::npos ? std::wstring::npos : close - i - 1);
    }
    size_t end = i;
    while (end < behind.size() && !is_white(behind[end]))
        ++end;
    return behind.substr(i, end - i);
}

setup_options setup_parse_cmdline(const std::wstring &args)
{
    setup_options o;
    std::wstring tail;
    o.usage = args.find(L'?') != std::wstring::npos;

    // The first match in this order wins, not the first one typed: "-d -i" installs. A dial-up
    // switch below overrides all four.
    if (has_word(args, L"i"))
        o.mode = setup_mode_install;
    else if (has_word(args, L"d"))
        o.mode = setup_mode_deinstall;
    else if (has_word(args, L"c"))
        o.mode = setup_mode_configure;
    else if (has_word(args, L"numblock"))
        o.mode = setup_mode_numblock;
    // The stored text runs to the end of the arguments, later switches included.
    o.dundsl = word_tail(args, L"dundsl", o.dundsl_text);
    o.dunisdn = word_tail(args, L"dunisdn", o.dunisdn_text);
    if (o.dundsl || o.dunisdn)
        o.mode = setup_mode_dialup;

    // The given flag is kept apart from the value: a bare "-path" sets path_given and leaves the
    // path empty.
    if (word_tail(args, L"path", tail)) {
        o.path_given = true;
        o.path = cmdline_path_value(tail);
    }
    if (word_tail(args, L"type", tail)) {
        o.type_given = true;
        o.type = decimal_behind(tail);
    }
    // Here the colon belongs to the word: "-langid:12" leaves "12" to read, while "-langid 12"
    // does not count as given.
    if (word_tail(args, L"langid:", tail)) {
        o.langid_given = true;
        o.langid = decimal_behind(tail);
    }
    if (word_tail(args, L"load:", tail)) {
        o.load_given = true;
        o.load = cmdline_path_value(tail);
    }
    if (word_tail(args, L"killfile:", tail)) {
        o.killfile_given = true;
        o.killfile = cmdline_path_value(tail);
    }
    if (word_tail(args, L"tipoftheday", tail)) {
        o.tipoftheday = true;
        o.tip = decimal_behind(tail);
    }

    struct flag_word {
        const wchar_t *word;
        bool setup_options::*flag;
    };
    static const flag_word flags[] = {
        {L"unpacked", &setup_options::unpacked},
        {L"silent", &setup_options::silent},
        {L"forceml", &setup_options::forceml},
        {L"inplace", &setup_options::inplace},
        {L"checkisdn", &setup_options::checkisdn},
        {L"checkdsl", &setup_options::checkdsl},
        {L"killinstfiles", &setup_options::killinstfiles},
        {L"installras", &setup_options::installras},
        {L"nocomcheck", &setup_options::nocomcheck},
        {L"noreboot", &setup_options::noreboot},
        {L"nocapicheck", &setup_options::nocapicheck},
        {L"nocapidll", &setup_options::nocapidll},
        {L"nokernelmodecapi", &setup_options::nokernelmodecapi},
        {L"noisdn", &setup_options::noisdn},
        {L"nomodem", &setup_options::nomodem},
        {L"noport", &setup_options::noport},
        {L"nogroup", &setup_options::nogroup},
        {L"dothereboot", &setup_options::dothereboot},
        {L"testmode", &setup_options::testmode},
        {L"ctrace", &setup_options::ctrace},
        {L"dsldet", &setup_options::dsldet},
        {L"noconnection", &setup_options::noconnection},
        {L"nolicense", &setup_options::nolicense},
    };
    // has_word ignores what follows the word, so these switches take no value; a new one needs a
    // field in setup_options and a row above.
    for (const flag_word &f : flags)
        o.*f.flag = has_word(args, f.word);
    return o;
}

void setup_normalise_options(setup_options &o)
{
    // Must come first, as the later rules build on these three. "-checkdsl -killinstfiles" keeps
    // killinstfiles and leaves dsldet off; with "-unpacked" added, dsldet and inplace come on and
    // killinstfiles goes off.
    if (!o.unpacked)
        o.inplace = o.checkisdn = o.checkdsl = false;
    if (o.checkdsl)
        o.dsldet = true;
    if (o.checkisdn || o.checkdsl)
        o.inplace = true;
    if (o.inplace)
        o.killinstfiles = false;
}

// Lists part of the switches: "silent" and "unpacked", for example, are parsed but not shown. The
// text is a literal, so the caller frees nothing.
const char *setup_usage_text()
{
    return "Parameters are:\n"
           "\n"
           "-i\t\tinstall driver\n"
           "-c\t\tconfigure driver\n"
           "-d\t\tdeinstall driver\n"
           "-path:\"<path>\"\tset installation path\n"
           "-forceml\t\tforce multi-language selection\n"
           "\n"
           "-nocapicheck\tdon't check for CAPI at all\n"
           "-nocapidll\t\tdon't check for CAPI2032.DLL under NT/2000\n"
           "-nocomcheck\tdon't check for free COM-ports\n"
           "-nogroup\t\tdon't add program group\n"
           "-nokernelmodecapi\tdon't check for NT/2000 kernel mode CAPI\n"
           "-nomodem\tdon't install/deinstall modems\n"
           "-noport\tdon't install/deinstall ports\n"
           "-noreboot\tdon't ask to reboot";
}

// Looks at the first three characters and ignores the rest: "1011" gives 1, 0, 1. On "10x" the
// first two digits are already written when it returns false, so the array counts only after true.
bool dun_switch_digits(const std::wstring &behind, bool digits[3])
{
    if (behind.size() < 3)
        return false;
    for (int i = 0; i < 3; ++i) {
        if (behind[i] != L'0' && behind[i] != L'1')
            return false;
        digits[i] = behind[i] == L'1';
    }
    return true;
}

// The colon must be the very first character, so digits in front of it have to be cut off before
// the call.
std::wstring dun_switch_name(const std::wstring &behind)
{
    if (behind.empty() || behind[0] != L':')
        return {};
    if (behind.size() > 1 && behind[1] == L'"') {
        const size_t close = behind.find(L'"', 2);
        // The name starts at 2, behind colon and quote: in :"ab" the closing quote is at 4, which
        // gives a length of 2.
        return behind.substr(2, close == std::wstring::npos ? std::wstring::npos : close - 2);
    }
    size_t end = 1;
    // Stops at tabs and line ends too, since they sort below the blank. A lone ":" gives an empty
    // name.
    while (end < behind.size() && behind[end] > L' ')
        ++end;
    return behind.substr(1, end - 1);
}
