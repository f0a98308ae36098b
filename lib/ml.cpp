/*
 * Reads multi-language text files into a table and looks texts up by id. ML::load feeds a file
 * character by character to ml_reader, whose state machine applies directives to the table's
 * languages and decides, entry by entry, which language's text is kept. ml_open makes a pass that
 * collects only the languages, ml_pick_language chooses among them, and ml_load_file then reads
 * the texts for the chosen one. Ids are lowered both when read and when looked up, so their case
 * does not matter. The lookups without a table argument use the one from ml_program.
 */
#include "lib/ml.h"
#include "lib/encoded_text_file.h"
#include "lib/log.h"
#include "lib/os_language.h"
#include "lib/strings.h"


namespace {

constexpr wchar_t lf = L'\n';

// Only ASCII letters count, so an id or directive name with an accented letter is a syntax error.
bool is_letter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool is_digit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool is_id_start(wchar_t c) { return is_letter(c) || c == L'_' || c == L'-'; }
bool is_id_char(wchar_t c) { return is_id_start(c) || is_digit(c); }

int hex_value(wchar_t c)
{
    if (is_digit(c))
        return c - L'0';
    const wchar_t l = str_lower_char_w(c);
    return l >= L'a' && l <= L'f' ? l - L'a' + 10 : -1;
}

// A directive's argument as a decimal number: leading blanks and a sign
// allowed, anything that is not a number reads as 0; kept to 16 bits.
uint16_t directive_number(const std::wstring &arg)
{
    size_t i = 0;
    while (i < arg.size() && str_is_space_w(arg[i]))
        ++i;
    bool negative = false;
    if (i < arg.size() && (arg[i] == L'+' || arg[i] == L'-'))
        negative = arg[i++] == L'-';
    // Unsigned arithmetic lets large and negative numbers wrap: "-1" gives 65535 and "65537" gives
    // 1. Reading stops at the first character that is no digit, so "12x" gives 12 and "0x409"
    // gives 0.
    uint32_t v = 0;
    for (; i < arg.size() && is_digit(arg[i]); ++i)
        v = v * 10 + uint32_t(arg[i] - L'0');
    return uint16_t(negative ? 0u - v : v);
}

// The character a simple escape stands for; 0 for none (a line continuation,
// or a character that is no escape).
wchar_t simple_escape(wchar_t c, bool &known)
{
    known = true;
    switch (c) {
    case L'a': return 7;
    case L'b': return 8;
    case L'f': return 12;
    case L'n': return 10;
    case L'r': return 13;
    case L't': return 9;
    case L'v': return 11;
    case L'"': return L'"';
    case L'\'': return L'\'';
    case L'\\': return L'\\';
    case lf: return 0; // the string goes on on the next line
    // The caller appends any value but 0, so an unknown escape leaves a '?' in the text.
    default: known = false; return L'?';
    }
}

// The state machine of the reader, fed one character at a time.
class ml_reader {
public:
    ml_reader(ML &table, const std::wstring &file_name, bool replace, uint16_t L, uint16_t F, bool scan)
        : t(table), file(str_narrow(file_name)), replace(replace), L(L), F(F), scan(scan)
    {
    }

    void feed(wchar_t c)
    {
        // The line is counted after the step, so a message caused by an LF names the line which
        // that LF ends.
        step(c);
        if (c == lf)
            ++line;
    }

    // At the end of the file an unfinished entry or directive is dropped.
    void finish()
    {
        // Ending in skip_line is normal for a last comment without a newline. A directive runs
        // only at its LF, so one on an unterminated last line is reported here and has no effect.
        if (st != between && st != skip_line)
            message(log_main_list, "file short?");
    }

private:
    enum state : int {
        between = 0,       // between items
        skip_line = 1,     // to the end of the line
        comment_after = 2, // comment after a value, back to comment_return
        directive_name = 3,
        directive_args = 4,
        identifier = 5,
        before_equals = 6,
        before_value = 7,
        in_quotes = 8,
        escape = 9,
        // The two states after a value share one branch in step. They stay apart because only a
        // string may be followed by a further quoted piece, and because the state tells store
        // whether the value is a text or a 0.
        after_string = 10,
        after_zero = 11,
        hex_escape = 12,
    };

    ML &t;
    const std::string file;
    const bool replace;
    const uint16_t L, F;
    const bool scan;

    int st = between;
    // Either after_string or after_zero, so that a comment between a value and its ';' or ',' does
    // not lose the kind of value.
    int comment_return = after_string;
    int line = 1;
    std::wstring name; // directive name as written
    std::vector<std::wstring> args;
    std::wstring arg;
    std::wstring id; // lower case
    std::wstring text;
    uint16_t hex = 0;
    bool continued = false;  // the value follows a ',' of the same entry
    bool entry_store = false; // decided at the entry's first value
    bool entry_had_L = false; // the identifier held a text of L before
    // Null when the entry is left out. It is set at the first value and used for the later ones;
    // in between the reader adds nothing to t.texts.
    ml_text_entry *entry = nullptr; // where the entry's values go

    void message(log_sink_list &list, const std::string &what)
    {
        std::string s = "ML: " + file + "(" + std::to_string(line) + "): " + what + "\n";
        log_write(list, s.c_str());
    }

    // Gives up the rest of the line and the value being read. Values of the same entry already
    // stored at a ',' stay in the table.
    void error(const char *what)
    {
        message(log_main_list, what);
        st = skip_line;
    }

    // Characters beyond the limit are dropped without a message, and the reader goes on to the
    // closing quote as usual.
    void append(wchar_t c)
    {
        if (text.size() < t.max_text_len)
            text += c;
    }

    void step(wchar_t c)
    {
        // Every state uses up its character and returns, except hex_escape, which sends the
        // character that ended the number round once more.
        for (;;) {
            switch (st) {
            case between:
                if (str_is_space_w(c)) {
                    // stay
                } else if (c == L'/') {
                    st = skip_line;
                } else if (c == L'#') {
                    name.clear(), st = directive_name;
                } else if (is_id_start(c)) {
                    id.assign(1, str_lower_char_w(c)), st = identifier;
                } else {
                    error("expected identifier, '#' or '/'");
                }
                return;
            case skip_line:
                if (c == lf)
                    st = between;
                return;
            case comment_after:
                if (c == lf)
                    st = comment_return;
                return;
            case directive_name:
                if (is_letter(c)) {
                    if (name.size() < t.max_directive_len)
                        name += c;
                } else if (str_is_space_w(c) && c != lf) {
                    args.clear(), arg.clear(), st = directive_args;
                } else {
                    error("expected space"); // an LF here is used up: the next line is skipped too
                }
                return;
            case directive_args:
                // White space only separates the arguments (a CR before the
                // LF makes no argument of its own).
                if (str_is_space_w(c)) {
                    // At the LF a pending argument is pushed first, so directive() sees the last
                    // one too. Surplus arguments are ignored.
                    if (!arg.empty()) {
                        if (args.size() < t.max_directive_args)
                            args.push_back(arg);
                        arg.clear();
                    }
                    if (c == lf)
                        directive(), st = between;
                } else if (arg.size() < t.max_arg_len) {
                    arg += c;
                }
                return;
            case identifier:
                if (is_id_char(c)) {
                    // Long ids are cut silently: with the default limit of 32, two ids that differ
                    // only from the 33rd character on are the same entry.
                    if (id.size() < t.max_id_len)
                        id += str_lower_char_w(c);
                } else if (str_is_space_w(c)) {
                    st = before_equals;
                } else if (c == L'=') {
                    continued = false, st = before_value;
                } else {
                    error("expected space or '='");
                }
                return;
            case before_equals:
                if (str_is_space_w(c)) {
                    // stay
                } else if (c == L'=') {
                    continued = false, st = before_value;
                } else {
                    error("expected '='");
                }
                return;
            case before_value:
                if (str_is_space_w(c)) {
                    // stay
                } else if (c == L'"') {
                    // The text is cleared only here, not when a further quoted piece opens after a
                    // string, so "ab" "cd" gives the one value abcd.
                    text.clear(), st = in_quotes;
                } else if (c == L'0') {
                    text.clear(), st = after_zero;
                } else {
                    error("expected '\"' or '0'");
                }
                return;
            case in_quotes:
                if (c == L'\\') {
                    st = escape;
                } else if (c == L'"') {
                    st = after_string;
                } else if (c == lf) {
                    // The LF closes the string and is not part of it. The entry stays open, so a
                    // ';' on the next line still stores the text read so far.
                    message(log_main_list, "forgotten '\"'?");
                    st = after_string;
                } else {
                    append(c);
                }
                return;
            case escape: {
                if (c == L'x') {
                    // Takes as many hex digits as follow and keeps the low 16 bits: \x41b is the
                    // single character 0x41B. To get 'A' and then 'b', the string is split: "\x41"
                    // "b".
                    hex = 0, st = hex_escape;
                    return;
                }
                bool known;
                wchar_t v = simple_escape(c, known);
                if (!known)
                    message(log_main_list, "unknown escape char");
                if (v)
                    append(v);
                st = in_quotes;
                return;
            }
            case after_string:
            case after_zero:
                if (str_is_space_w(c)) {
                } else if (c == L'"' && st == after_string) {
                    st = in_quotes;
                } else if (c == L'/') {
                    comment_return = st, st = comment_after;
                } else if (c == L';') {
                    // A value reaches the table only at its ';' or ','; until then it is held in
                    // text.
                    store(st == after_zero);
                    st = between;
                } else if (c == L',') {
                    store(st == after_zero);
                    // Set after store, so that the first value is stored as the start of the entry
                    // and the next ones as its continuation.
                    continued = true, st = before_value;
                } else {
                    error("expected ';', ',' or '\"'");
                }
                return;
            case hex_escape: {
                int h = hex_value(c);
                if (h >= 0) {
                    hex = uint16_t(hex * 16 + h);
                    return;
                }
                append(wchar_t(hex)); // the character 0 included
                st = in_quotes;
                continue; // the same character again inside the quotes
            }
            default: {
                std::string s = "ML::load(): unknown state " + std::to_string(st) + "\n";
                log_write(log_main_list, s.c_str());
                st = skip_line;
                return;
            }
            }
        }
    }

    // Only the first argument is used. fallback and charset apply to the language named last, so
    // they belong after their #language line; #language alone adds nothing to t.languages. Names
    // are compared as written, so "#Language" is unknown.
    void directive()
    {
        if (args.empty())
            return;
        uint16_t n = directive_number(args[0]);
        if (name == L"default")
            t.default_language = n;
        else if (name == L"language")
            t.current_language = n;
        else if (name == L"fallback")
            t.languages[t.current_language].fallback = n;
        else if (name == L"charset")
            t.languages[t.current_language].code_page = n;
        else
            message(log_main_list, "unknown directive '#" + str_narrow(name) + "'");
    }

    // One value of the entry: the text, or none for a 0 value.
    void store(bool null_value)
    {
        if (id.empty()) {
            message(log_main_list, "no id string given");
            return;
        }
        const uint16_t cur = t.current_language;
        // This id also names the current language. It is handled before the scan check so that a
        // scan collects the names; in a full load the entry goes on to be stored like any other
        // text.
        if (id == L"language") {
            if (!null_value && !text.empty())
                t.languages[cur].name = text;
            else if (t.strict)
                message(log_file_list, "no language name given");
        }
        if (scan)
            return;
        // The values after a ',' follow what was decided for the first one,
        // so a list is taken or left whole.
        if (!continued) {
            auto it = t.texts.find(id);
            const bool exists = it != t.texts.end();
            const uint16_t p = exists ? it->second.lang : 0;
            entry_had_L = exists && p == L;
            // A text of L displaces one held from another language, while F and the default
            // language only fill a gap. With L = 1031 and F = 1033, a 1033 text read first is
            // later replaced by the 1031 one, and in the reverse order the 1033 text is left out.
            // replace matters only when both the held and the new text are of L: then the new one
            // wins.
            if (!replace && exists && (p == L || cur != L))
                entry_store = false;
            else if (cur == L)
                entry_store = true;
            else
                entry_store = !exists && (cur == F || cur == t.default_language);
            if (entry_store && !exists)
                it = t.texts.emplace(id, ml_text_entry()).first;
            entry = entry_store ? &it->second : nullptr;
        }
        if (entry_store) {
            ml_text_entry &e = *entry;
            // Only the first value empties the entry, so a list replaces the old one as a whole. A
            // lone 0 leaves an entry without values, which is still a defined id.
            if (!continued)
                e.values.clear();
            if (!null_value)
                e.values.push_back(text);
            e.lang = cur;
            if (t.strict && !null_value && text.empty())
                message(log_file_list, "id " + str_narrow(id) + " not defined");
        }
        // entry_had_L was taken before e.lang was overwritten, so this reports a second definition
        // in L whether or not it was stored.
        if (!continued && t.strict && cur == L && entry_had_L)
            message(log_file_list, "id " + str_narrow(id) + " already defined");
    }
};

const ml_language_choice *find_language(const ml_language_map &languages, uint16_t id)
{
    auto it = languages.find(id);
    return it == languages.end() ? nullptr : &*it;
}

} // namespace

// These are the reader's limits, in characters except for max_directive_args, which is a count.
ML::ML()
    : max_directive_len(16), max_directive_args(2), max_arg_len(32), max_id_len(32), max_text_len(16384)
{
}

// A true result means that the file was opened; errors in its content are only logged. A file that
// cannot be opened leaves the table as it was. Texts and languages are not cleared first, so
// several files can be loaded on top of each other.
bool ML::load(const std::wstring &file_name, bool replace, uint16_t L, uint16_t F, bool scan)
{
    encoded_text_file f;
    if (!f.open_as(file_name, _O_RDONLY | _O_BINARY, text_utf16le, _SH_DENYWR)) {
        std::string s = "ML: error opening file " + str_narrow(file_name) + "\n";
        log_write(log_main_list, s.c_str());
        return false;
    }
    // Each file starts without a language of its own.
    default_language = 0;
    current_language = 0;
    ml_reader reader(*this, file_name, replace, L, F, scan);
    wchar_t c;
    while (f.read_char(c))
        reader.feed(c);
    reader.finish();
    f.close();
    return true;
}

void ML::clear()
{
    texts.clear();
    languages.clear();
}

bool ml_open(const std::wstring &file_name, ml_file_info &out)
{
    ML scan;
    // With scan set, store returns before it compares languages, so the zeros for L and F play no
    // part. out is overwritten even when the file could not be opened.
    bool ok = scan.load(file_name, false, 0, 0, true);
    out.default_language = scan.default_language;
    out.current_language = scan.current_language;
    out.languages = std::move(scan.languages);
    return ok;
}

// The result points into languages, so that map must outlive it unchanged. Null comes back only
// for an empty map.
const ml_language_choice *ml_pick_language(const ml_language_map &languages, uint16_t default_language,
                                           uint16_t wanted, uint16_t user_language)
{
    // The low 10 bits are the primary language, and 0x400 adds the default sublanguage. For a user
    // with 3079 (0xC07, Austrian German) the primary is 7, so 3079 is tried first, then 1031
    // (0x407), then the first language in the map with primary 7. A wanted language is matched
    // only exactly.
    const uint16_t primary = user_language & 0x3FF;
    for (uint16_t id : {wanted, user_language, uint16_t(primary | 0x400)})
        if (const ml_language_choice *p = find_language(languages, id))
            return p;
    for (const ml_language_choice &p : languages)
        if ((p.first & 0x3FF) == primary)
            return &p;
    // 1033 is US English, tried after the file's own default.
    for (uint16_t id : {default_language, uint16_t(1033)})
        if (const ml_language_choice *p = find_language(languages, id))
            return p;
    if (!languages.empty())
        return &*languages.begin();
    log_write(log_main_list, "No language found in multi language file!\n");
    return nullptr;
}

const ml_language_choice *ml_pick_language(const ml_language_map &languages, uint16_t default_language,
                                           uint16_t wanted)
{
    return ml_pick_language(languages, default_language, wanted, os_user_language());
}

const ml_language_choice *ml_pick_language(const ml_file_info &info, uint16_t wanted)
{
    return ml_pick_language(info.languages, info.default_language, wanted);
}

bool ml_load_file(ML &table, const std::wstring &file_name, bool replace, uint16_t L, uint16_t F)
{
    table.loaded_language = L;
    table.fallback_language = F;
    bool ok = table.load(file_name, replace, L, F, false);
    // Looked up after the load, because the file's #charset lines supply the code page; 0 when L
    // has no language record.
    auto it = table.languages.find(L);
    table.code_page = it == table.languages.end() ? 0 : it->second.code_page;
    return ok;
}

std::wstring ml_get_text(const ML &table, const std::wstring &id)
{
    std::wstring key = str_lower_copy(id);
    auto it = table.texts.find(key);
    // A missing id gives a visible marker instead of an empty string, which stands for an id
    // defined as 0 or "". For a list the first value is returned.
    if (it == table.texts.end())
        return L"*** ml: String not found [name='" + key + L"']";
    return it->second.values.empty() ? std::wstring() : it->second.values.front();
}

std::vector<std::wstring> ml_get_list(const ML &table, const std::wstring &id)
{
    auto it = table.texts.find(str_lower_copy(id));
    // An unknown id and one defined as 0 both give an empty list.
    return it == table.texts.end() ? std::vector<std::wstring>() : it->second.values;
}

ML &ml_program()
{
    // Built on the first call and shared by all callers, so a load into it changes what the
    // lookups without a table return.
    static ML table;
    return table;
}

std::wstring ml_get_text(const std::wstring &id)
{
    return ml_get_text(ml_program(), id);
}

std::vector<std::wstring> ml_get_list(const std::wstring &id)
{
    return ml_get_list(ml_program(), id);
}
