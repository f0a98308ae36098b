// skinrender: loads a skin outside any window and writes what it paints.
//
//   skinrender --decode [--alpha-channel] [--key R,G,B] [--transform N,...] FILE...
//       decodes each picture as the skins do and prints "FILE ok W H
//       bottom_up row_step" and one line of AARRGGBB words per image row (top
//       first), or "FILE fail"; log lines as "log: ...", boxes as "box: ...".
//   skinrender --skin SKIN.INI --out OUT.BMP [--script FILE] [--language ID]
//       loads the skin (values by the 57 port value names), feeds the script
//       and writes the painted back buffer as a 32-bit BMP. Script lines:
//         MS NAME VALUE      the clock is MS; the elements bound to NAME get VALUE
//         MS mouse X Y EVENT the mouse event goes to every element
//         MS tick            timers due by MS run
//       Invalidated rectangles print as "invalidate L T R B", program actions
//       as "exec ...", "url ...", "disconnect ..." and so on; a bad skin prints
//       its error text after "skin_error:" and exits 2. --real-actions (Windows):
//       "exec" starts its program through the shell, in this directory as
//       the home directory.
//
// Builds for Windows (pictures through the program's Win32 environment, the
// clock through tick_count64's source seam) and natively (no system image
// loader: palette BMPs fail).
#include "desktop/display.h"
#include "desktop/port_property_names.h"
#include "desktop/skin_load.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#ifdef _WIN32
#include "desktop/skin_env_win.h"
#include "desktop/skin_services_win.h"
#include "lib/tick_count.h"
#include <direct.h>
// Lets render call chdir by one name on both systems.
#define chdir _chdir
#else
#include <unistd.h>
#endif

namespace {

std::wstring widen(const std::string &s)
{
    return std::wstring(s.begin(), s.end());
}
// Characters from 0x80 up become '?', so a native read of a path that holds one looks for a
// different name.
std::string narrow(const std::wstring &s)
{
    std::string out;
    for (wchar_t c : s)
        out += c < 0x80 ? char(c) : '?';
    return out;
}

// The script's clock in ms, which render sets from each script line before that line takes effect.
// Timers compare their due times with it.
uint64_t script_ms = 0;

#ifdef _WIN32
// The source render hands to tick_count64, so that the Windows build also runs on the script's
// time; only the low 32 bits are passed on.
uint32_t script_tick()
{
    return uint32_t(script_ms);
}
#endif

class native_env : public skin_bitmap_env {
public:
    bool read_file(const std::wstring &name, std::vector<uint8_t> &data) override
    {
        std::string path = narrow(name);
        // Skins may name pictures with backslashes, which are ordinary file name characters
        // outside Windows.
        std::replace(path.begin(), path.end(), '\\', '/');
        std::ifstream f(path, std::ios::binary);
        if (!f)
            return false;
        data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        return true;
    }
    uint32_t *load_low_depth(const std::wstring &, int32_t, int32_t) override { return nullptr; }
    void tga_box(const wchar_t *text) override { std::printf("box: %s\n", narrow(text).c_str()); }
    void log(const std::string &line) override { std::printf("log: %s", line.c_str()); }
    // Only folds case; a relative name stays relative to the current directory, which render moves
    // to the skin's.
    std::wstring full_path(const std::wstring &name) override
    {
        std::wstring p = name;
        for (wchar_t &c : p)
            c = wchar_t(std::towlower(c));
        return p;
    }
};

#ifdef _WIN32
bool system_boxes = false;

// The Win32 environment, with its log printed and its boxes printed too
// (shown as well with --system-boxes).
class printing_env : public win_skin_bitmap_env {
public:
    void tga_box(const wchar_t *text) override
    {
        std::printf("box: %s\n", narrow(text).c_str());
        // main makes stdout fully buffered, so the line is pushed out before a real box can hold
        // the program up.
        std::fflush(stdout);
        if (system_boxes)
            win_skin_bitmap_env::tga_box(text);
    }
    void log(const std::string &line) override { std::printf("log: %s", line.c_str()); }
};
using tool_env = printing_env;
#else
using tool_env = native_env;
#endif

// Takes the window's place: repaint requests are printed, and posted work waits in the queue until
// drain is called, after each timer tick, mouse event or new value.
class tool_owner : public display_owner {
public:
    void invalidate(const skin_rect &r) override
    {
        std::printf("invalidate %d %d %d %d\n", r.left, r.top, r.right, r.bottom);
    }
    int32_t window_index() override { return 0; }
    bool cursor_client(int32_t &x, int32_t &y) override
    {
        x = mouse_x;
        y = mouse_y;
        return true;
    }
    void post(std::function<void()> work) override { queue.push_back(std::move(work)); }
    void drain()
    {
        // Each item is taken off the queue before it runs, because it may post more. New items go
        // to the back and still run in this call, which ends only once the queue is empty.
        while (!queue.empty()) {
            auto w = std::move(queue.front());
            queue.pop_front();
            w();
        }
    }
    // Outside the picture until the script's first mouse line.
    int32_t mouse_x = -1, mouse_y = -1;
    std::deque<std::function<void()>> queue;
};

// Takes the program's place: questions are answered from fields that the script and the command
// line set, and actions are printed. Only exec can also be carried out, with real_actions on
// Windows.
class tool_services : public skin_services {
public:
    explicit tool_services(skin_bitmap_env &env) : cache_(&env) {}
    bitmap_cache &cache() override { return cache_; }
    uint64_t now_ms() override
    {
#ifdef _WIN32
        // Goes through the program's own counter, which render has pointed at script_tick, so time
        // moves only with the script here too.
        return tick_count64();
#else
        return script_ms;
#endif
    }
    bool fade_effect() override { return fade; }
    uint32_t timer_add(uint32_t period, std::function<void()> tick) override
    {
        // First due one whole period from now: added at 100 with a period of 40, it is due at 140.
        // Ids count up from 1.
        timers[++next_id] = {period, script_ms + period, std::move(tick)};
        return next_id;
    }
    void timer_remove(uint32_t id) override { timers.erase(id); }
    uint32_t language_id() override { return language; }
    std::wstring home_dir() override
    {
        // By the time a loaded skin asks, render has changed to the skin's directory if its path
        // named one, so that directory is the home.
        if (real_actions) {
            char cwd[1024];
            if (getcwd(cwd, sizeof cwd))
                return widen(cwd);
        }
        return L"C:\\zorv";
    }
    std::wstring ml_text(const char *key) override { return widen(key); }
    bool ras_connection_up() override { return ras_up; }
    void ras_hangup_start() override { std::printf("ras_hangup_start\n"); }
    void shell_open_url(const std::wstring &a, const std::wstring &s) override
    {
        std::printf("url %s %s\n", narrow(a).c_str(), narrow(s).c_str());
    }
    void shell_execute(const std::wstring &f, const std::wstring &p, const std::wstring &d, bool hidden) override
    {
        std::printf("exec [%s] [%s] [%s] %s\n", narrow(f).c_str(), narrow(p).c_str(), narrow(d).c_str(),
                    hidden ? "hidden" : "normal");
#ifdef _WIN32
        if (real_actions) {
            // Flushed first, so that the lines printed so far come before anything the started
            // program writes.
            std::fflush(stdout);
            win_skin_services().shell_execute(f, p, d, hidden);
        }
#endif
    }
    void action_wait_box(const std::wstring &t) override { std::printf("waitbox %s\n", narrow(t).c_str()); }
    bool ask_yes_no(const std::wstring &t) override
    {
        std::printf("ask %s\n", narrow(t).c_str());
        return answer_yes;
    }
    int32_t port_count() override { return 1; }
    bool port_busy(int32_t) override { return busy; }
    void port_disconnect_index(int32_t i, int32_t cause, const char *tag) override
    {
        std::printf("disconnect %d %d %s\n", i, cause, tag);
    }
    void tranx_clock_diff_apply() override { std::printf("clock_sync\n"); }
    void show_skin_windows(int32_t i, bool show, bool automatic) override
    {
        std::printf("show_skin_windows %d %d %d\n", i, show, automatic);
    }
    // Runs the timers due by script_ms in time order.
    void run_timers(tool_owner &owner)
    {
        // The earliest due timer is searched for anew each round, because a tick may add or remove
        // timers. With periods of 40 and 50 added at 0, a jump to 100 runs ticks for 40, 50, 80
        // and 100, though the clock reads 100 in all of them. On a tie the lower id goes first.
        for (;;) {
            auto due = timers.end();
            for (auto it = timers.begin(); it != timers.end(); ++it)
                if (it->second.due <= script_ms && (due == timers.end() || it->second.due < due->second.due))
                    due = it;
            if (due == timers.end())
                break;
            // Moved on by one period, not to the present, so missed ticks are made up. It must
            // happen before the tick, which may remove this very timer and leave the iterator
            // invalid.
            due->second.due += due->second.period;
            // A copy, so the function stays alive while it runs even if it removes its own timer.
            auto tick = due->second.tick;
            tick();
            owner.drain();
        }
    }

    struct timer {
        uint32_t period;
        // On the script's clock, in ms.
        uint64_t due;
        std::function<void()> tick;
    };
    std::map<uint32_t, timer> timers;
    uint32_t next_id = 0;
    // The script words fade_off, ras_up, answer_no and idle each flip one of these from its
    // default (idle clears busy); no word flips one back.
    bool fade = true, ras_up = false, answer_yes = true, busy = true;
    // Programs of "exec" really start (through the shell), Windows only.
    bool real_actions = false;
    uint32_t language = 1033;

private:
    bitmap_cache cache_;
};

// Lowest byte first, as BMP stores its fields, whatever the machine's own order.
void put32(std::string &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b += char(v >> (8 * i));
}

// The header takes 54 bytes (14 for the file, 40 for the picture) and each pixel 4, so rows need
// no padding: 10 x 5 pixels make 200 bytes of data and a file of 254.
bool write_bmp(const std::string &path, const skin_bitmap &img)
{
    std::string b = "BM";
    uint32_t data = uint32_t(img.width) * uint32_t(img.height) * 4;
    put32(b, 54 + data);
    put32(b, 0);
    put32(b, 54);
    put32(b, 40);
    put32(b, uint32_t(img.width));
    put32(b, uint32_t(img.height));
    // Two 16-bit fields in one word: 1 plane in the low half, 32 bits a pixel in the high half.
    put32(b, 1 | 32 << 16);
    put32(b, 0);
    put32(b, data);
    put32(b, 2835);
    put32(b, 2835);
    put32(b, 0);
    put32(b, 0);
    // A positive height in the header means that the bottom row comes first.
    for (int32_t y = img.height - 1; y >= 0; --y)
        for (int32_t x = 0; x < img.width; ++x)
            put32(b, *img.at(x, y));
    std::ofstream f(path, std::ios::binary);
    f.write(b.data(), std::streamsize(b.size()));
    // Also false when the file could not be opened, since the failed stream stays failed through
    // the write.
    return bool(f);
}

// Works through the arguments in order, so an option applies only to the files after it and stays
// in force for all of them; repeated transforms add up in a list. The result is 0 even when a
// picture fails, which shows only in the output.
int decode(int argc, char **argv, int i)
{
    tool_env env;
    draw_options o;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--alpha-channel") {
            o.alpha_channel = true;
        } else if (a == "--system-boxes") {
#ifdef _WIN32
            // Outside Windows the option is accepted but has no effect.
            system_boxes = true;
#endif
        } else if (a == "--key" && i + 1 < argc) {
            o.key = skin_parse_colour(widen(argv[++i]));
        } else if (a == "--transform" && i + 1 < argc) {
            std::vector<int32_t> v = skin_parse_int_list(widen(argv[++i]));
            // Filled up with zeros or cut to 12 values, so the copy below can rely on them: 10,20
            // becomes 10, 20 and ten zeros.
            v.resize(12, 0);
            hsv_transform t;
            std::copy(v.begin(), v.begin() + 12, t.v);
            o.transforms.push_back(t);
        } else {
            // Anything else counts as a file name, even an option whose value is missing at the
            // end of the line.
            skin_bitmap b;
            if (!skin_bitmap_load(b, widen(a), o, env)) {
                std::printf("%s fail\n", a.c_str());
                continue;
            }
            std::printf("%s ok %d %d %d %d\n", a.c_str(), b.width, b.height, b.bottom_up ? 1 : 0, b.row_step);
            for (int32_t y = 0; y < b.height; ++y) {
                for (int32_t x = 0; x < b.width; ++x)
                    std::printf("%s%08X", x ? " " : "", *b.at(x, y));
                std::printf("\n");
            }
            skin_bitmap_free(b);
        }
    }
    return 0;
}

// Loads the skin, plays the script against it line by line and paints once at the end, so the
// picture shows the final state. Returns 0 on success, 1 when the skin cannot be opened or the
// picture cannot be written, and 2 for a skin error.
int render(const std::string &skin_path, const std::string &out, const std::string &script, uint32_t language,
           bool real_actions)
{
    tool_env env;
    tool_services services(env);
    services.real_actions = real_actions;
    services.language = language;
    tool_owner owner;
#ifdef _WIN32
    // Set before the skin loads, so that times taken while loading are script times too, starting
    // at 0.
    tick_count64_set_source(script_tick);
#endif
    // Picture names are relative to the skin's directory, as in a skin window.
    std::string out_path = out, script_path = script, dir_path = skin_path;
    // Has to run before the chdir below, after which a relative path would point into the skin's
    // directory. Paths that start with a slash, a backslash or a drive such as C: stay as they
    // are, and so does an empty one.
    auto absolute = [](std::string &p) {
        if (!p.empty() && p[0] != '/' && p[0] != '\\' && !(p.size() > 1 && p[1] == ':')) {
            char cwd[1024];
            if (getcwd(cwd, sizeof cwd))
                p = std::string(cwd) + "/" + p;
        }
    };
    absolute(out_path);
    absolute(script_path);
    // For skins/blue/skin.ini the directory is skins/blue/ and the file is then read as skin.ini;
    // a bare file name needs no change of directory.
    size_t slash = dir_path.find_last_of("/\\");
    if (slash != std::string::npos && chdir(dir_path.substr(0, slash + 1).c_str()) != 0) {
        std::printf("Unable to open skin INI-file\n%s\n", skin_path.c_str());
        return 1;
    }
    std::vector<uint8_t> text;
    if (!env.read_file(widen(slash == std::string::npos ? skin_path : skin_path.substr(slash + 1)), text)) {
        std::printf("Unable to open skin INI-file\n%s\n", skin_path.c_str());
        return 1;
    }
    skin_ini_text doc(reinterpret_cast<const char *>(text.data()), text.size());
    skin_read_context ctx;
    ctx.owner = &owner;
    ctx.services = &services;
    ctx.doc = &doc;
    ctx.path = widen(skin_path);
    // Declared after the owner, the services and the document, so it is destroyed before the
    // objects its context points to.
    skin s;
    try {
        skin_load(s, ctx, port_property_id);
    } catch (const skin_error &e) {
        std::printf("skin_error: %s\n", narrow(e.text()).c_str());
        return 2;
    }
    if (!script.empty()) {
        std::ifstream f(script_path);
        std::string line;
        while (std::getline(f, line)) {
            std::istringstream in(line);
            uint64_t ms;
            std::string name;
            // A line without both a number and a word, such as a blank one, is skipped.
            if (!(in >> ms >> name))
                continue;
            // The clock moves first, then the timers due by then run, and only then does the line
            // itself take effect: a timer due at 500 runs before a value given at 500.
            script_ms = ms;
            services.run_timers(owner);
            if (name == "tick")
                continue;
            // These words need a time in front as well, as in "0 idle", and last for the rest of
            // the script.
            if (name == "ras_up" || name == "answer_no" || name == "idle" || name == "fade_off") {
                if (name == "ras_up")
                    services.ras_up = true;
                else if (name == "answer_no")
                    services.answer_yes = false;
                else if (name == "idle")
                    services.busy = false;
                else
                    services.fade = false;
                continue;
            }
            if (name == "mouse") {
                int32_t x, y, ev;
                in >> x >> y >> ev;
                // Stored before the elements see the event, so that cursor_client gives the same
                // position to their handlers and to the work they post.
                owner.mouse_x = x;
                owner.mouse_y = y;
                for (skin_element &e : s.elements)
                    e.element->on_mouse(x, y, ev);
                owner.drain();
                continue;
            }
            // The value is the rest of the line with its inner blanks, so a text of several words
            // arrives whole. If nothing follows the name, it is an empty text or the number 0.
            std::string rest;
            std::getline(in >> std::ws, rest);
            int32_t id = port_property_id(widen(name));
            // Several elements may be bound to the same value, so the search goes on after a
            // match.
            for (skin_element &e : s.elements) {
                if (e.value_id != id)
                    continue;
                if (port_property_is_text(id))
                    e.element->set_text(widen(rest));
                else
                    e.element->set_value64(std::strtoll(rest.c_str(), nullptr, 10));
            }
            owner.drain();
        }
    }
    // The buffer owns the pixels and target only borrows them, so target is never passed to
    // skin_bitmap_free. The picture takes its size from the skin's background and starts as all
    // zeros.
    std::vector<uint32_t> buf(size_t(s.background.width) * size_t(s.background.height));
    skin_bitmap target;
    target.pixels = buf.data();
    target.width = s.background.width;
    target.height = s.background.height;
    target.row_step = target.width;
    s.paint(target, nullptr);
    return write_bmp(out_path, target) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Decoding prints each pixel with its own printf, so a large buffer saves many writes. Output
    // may therefore appear late, at a flush or at the end.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    if (argc >= 2 && std::string(argv[1]) == "--decode")
        return decode(argc, argv, 2);
    std::string skin_path, out, script;
    uint32_t language = 1033;
    bool real_actions = false;
    for (int i = 1; i < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--real-actions") {
            real_actions = true;
            // The loop steps over an option and its value together; this one has no value, so one
            // step is taken back: found at 3, i drops to 2 and the loop goes on at 4.
            --i;
            continue;
        }
        // An option left without its value at the end is ignored.
        if (i + 1 >= argc)
            break;
        // An unknown option is passed over along with the argument after it.
        if (a == "--skin")
            skin_path = argv[i + 1];
        else if (a == "--out")
            out = argv[i + 1];
        else if (a == "--script")
            script = argv[i + 1];
        else if (a == "--language")
            language = uint32_t(std::strtoul(argv[i + 1], nullptr, 10));
    }
    if (skin_path.empty() || out.empty()) {
        std::fprintf(stderr, "usage: skinrender --decode FILE... | --skin SKIN.INI --out OUT.BMP [--script FILE]\n");
        return 1;
    }
    int rc = render(skin_path, out, script, language, real_actions);
    std::fflush(stdout);
    return rc;
}
