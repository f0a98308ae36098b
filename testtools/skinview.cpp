// skinview: skin windows made from its own params, in the skin window list,
// driven by commands on standard input (one per line; each answers "ok" or
// an error line once the windows have handled everything it caused).
//
//   skinview --home DIR [--window SECTION TYPE REFRESH_MS]... [--no-layered]
//            [--work L,T,R,B] [--log DIR] [--ml FILE] [--tray]
//
//   The owner window prints "owner menu" when the right button reaches it
//   (the tray menu's path). DIR holds zorv.ini (the windows' settings) and the skins. --no-layered
//   leaves UpdateLayeredWindow unbound (the systems without it); --work
//   injects the work area; --log writes every paint's back buffer as
//   DIR/SECTION-N.bmp and prints "paint SECTION N ALPHA"; --ml loads the
//   text table; --tray puts the program's tray icon on the owner window. The
//   skin settings are loaded from [Zorv] of zorv.ini at start.
//
// Commands:
//   load              loads every window: "load SECTION 0|1"
//   show I|-1 [auto]  show_skin_windows (index, true, automatic)
//   hide I|-1 [auto]
//   value I NAME V    the elements of window I bound to the port value NAME get V
//   report            "window SECTION visible L T R B region|none" per window
//   hit I X Y         "hit 0|1": the window's region holds the client point
//   key I NAME V      a settings value of window I's section: "key NAME VALUE"
//   wait_hidden I     pumps until window I is hidden
//   settle            pumps until no window fades or slides
//   wait_alpha I A    pumps until window I fades with an opacity of A or more
//   effects F S [A]   the fade and slide effect and auto-arrange settings (0 or 1)
//   state I           "state FADE_ALPHA TIMERS SCREEN_READS STALE HOLE_L T R B"
//   move I X Y        places window I at (X, Y) (no slide)
//   backdrop L T R B RRGGBB   a window of ours in one colour at the bottom of
//                     the z-order that never activates (again: moved, recoloured)
//   popup I 0|1       window I's popup state (a menu or tooltip open)
//   wait_paints I N   pumps until window I has painted N more times
//   wait_hole I       pumps until window I has cut a hole and captured it again
//   wait_visible I    pumps until window I is visible
//   wait_key I NAME V pumps until window I's setting NAME is V
//   wait_menus N      pumps until the owner has seen N right buttons in all
//   tips I            "tips N": how often window I's tooltip has shown so far
//   wait_tips I N     pumps until window I's tooltip has shown N times
//   wait_clicks N     pumps until the backdrop has seen N left buttons in all
//   menu [PATH]       the skin windows' submenu, or the submenu at PATH
//                     (positions joined by '/'; a window's submenu is built as
//                     it would be when it opens): "item POS TEXT FLAGS" with
//                     FLAGS of checked, grayed, popup, separator
//   choose PATH       runs the command of the item at PATH
//   setting SEC KEY   "setting VALUE" of zorv.ini (the document)
//   spi ANIM FADE     sets the menu animation and fade with
//                     SPIF_UPDATEINIFILE | SPIF_SENDCHANGE
//   stress N SKIN     N rounds of shows, automatic shows and hides, user
//                     hides, skin changes to SKIN and back, and destroys,
//                     each round pumping for 0-30 ms, under a watchdog (no
//                     answer in 120 s ends the process with "watchdog");
//                     then every window is destroyed: "stress timers N"
//                     (the windows' timers left)
//   cwd               "cwd DIRECTORY": the current directory
//   quit
//
// Every wait gives up after 3 minutes (a hang guard: "error wait timed out").
#include "desktop/monitor_window.h"
#include "desktop/app_tray_icon.h"
#include "desktop/port_property_names.h"
#include "desktop/skin_menu.h"
#include "desktop/tray_menu.h"
#include "desktop/skin_services_win.h"
#include "desktop/skin_window.h"
#include "desktop/skin_window_list.h"
#include "lib/dll_table.h"
#include "lib/home_settings.h"
#include "lib/menu.h"
#include "lib/ml.h"
#include "lib/profile_locked.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::wstring widen(const std::string &s)
{
    return std::wstring(s.begin(), s.end());
}
std::string narrow(const std::wstring &s)
{
    std::string out;
    for (wchar_t c : s)
        out += c < 0x80 ? char(c) : '?';
    return out;
}

struct port_params : skin_window_params {
    int32_t value_id(const std::wstring &name) override { return port_property_id(name); }
};

std::string log_dir;
std::map<skin_window *, int> paint_counts;

void put32(std::string &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b += char(v >> (8 * i));
}

void log_paint(skin_window &w, const skin_bitmap &img, uint32_t alpha)
{
    int n = ++paint_counts[&w];
    std::string b = "BM";
    uint32_t data = uint32_t(img.width) * uint32_t(img.height) * 4;
    put32(b, 54 + data);
    put32(b, 0);
    put32(b, 54);
    put32(b, 40);
    put32(b, uint32_t(img.width));
    put32(b, uint32_t(-img.height));
    put32(b, 1 | 32 << 16);
    for (int i = 0; i < 6; ++i)
        put32(b, 0);
    for (int32_t y = 0; y < img.height; ++y)
        for (int32_t x = 0; x < img.width; ++x)
            put32(b, *img.at(x, y));
    std::string name = log_dir + "\\" + narrow(w.section()) + "-" + std::to_string(n) + ".bmp";
    std::ofstream(name, std::ios::binary).write(b.data(), std::streamsize(b.size()));
    std::printf("paint %s %d %u\n", narrow(w.section()).c_str(), n, alpha);
    std::fflush(stdout);
}

int backdrop_clicks = 0;
LRESULT CALLBACK backdrop_proc(HWND h, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (msg == WM_MOUSEACTIVATE)
        return MA_NOACTIVATE;
    if (msg == WM_LBUTTONDOWN)
        ++backdrop_clicks;
    if (msg == WM_ERASEBKGND) {
        RECT r;
        GetClientRect(h, &r);
        HBRUSH b = CreateSolidBrush(COLORREF(GetWindowLongPtrW(h, GWLP_USERDATA)));
        FillRect(HDC(wparam), &r, b);
        DeleteObject(b);
        return 1;
    }
    return DefWindowProcW(h, msg, wparam, lparam);
}

HWND backdrop_window;
void backdrop(const RECT &r, unsigned rgb)
{
    if (!backdrop_window) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = backdrop_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"ZV_BACKDROP";
        RegisterClassW(&wc);
        backdrop_window = CreateWindowExW(WS_EX_TOOLWINDOW, L"ZV_BACKDROP", L"backdrop", WS_POPUP, r.left, r.top,
                                          r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                                          GetModuleHandleW(nullptr), nullptr);
    }
    SetWindowLongPtrW(backdrop_window, GWLP_USERDATA, LONG_PTR(RGB(rgb >> 16 & 255, rgb >> 8 & 255, rgb & 255)));
    SetWindowPos(backdrop_window, HWND_BOTTOM, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOACTIVATE | SWP_SHOWWINDOW);
    InvalidateRect(backdrop_window, nullptr, TRUE);
    UpdateWindow(backdrop_window);
}

RECT injected_area;
RECT injected()
{
    return injected_area;
}

// The owner window (the main window's place): reports the right button that
// opens the tray menu there.
class recording_owner : public wnd {
public:
    int menus = 0;
    LRESULT default_proc(UINT msg, WPARAM wparam, LPARAM lparam) override
    {
        if (msg == WM_RBUTTONDOWN)
            std::printf("owner menu %d\n", ++menus);
        return wnd::default_proc(msg, wparam, lparam);
    }
};

struct view_owner : skin_list_owner {
    std::vector<std::unique_ptr<port_params>> *params_list = nullptr;
    std::vector<std::unique_ptr<skin_window>> *windows = nullptr;
    skin_services *services = nullptr;
    std::unique_ptr<skin_window_params> params(uint32_t index) override
    {
        if (index >= params_list->size())
            return nullptr;
        return std::make_unique<port_params>(*(*params_list)[index]);
    }
    std::wstring skin_type(uint32_t index) override
    {
        return index < params_list->size() ? (*params_list)[index]->skin_type : std::wstring();
    }
    skin_window *replace(uint32_t index) override
    {
        skin_windows[index] = nullptr;
        (*windows)[index] = std::make_unique<skin_window>(*services);
        skin_windows[index] = (*windows)[index].get();
        return skin_windows[index];
    }
    void remove(uint32_t index) override
    {
        skin_windows[index] = nullptr;
        (*windows)[index].reset();
    }
    void push_values(uint32_t) override {}
};

// The menu at the path, built as it would be when it opens.
HMENU menu_at(const std::string &path)
{
    menu_destroy_all();
    skin_settings_menu().build(0);
    HMENU h = skin_settings_menu().handle();
    std::istringstream in(path);
    std::string part;
    bool top = true;
    while (h && std::getline(in, part, '/')) {
        int pos = std::atoi(part.c_str());
        if (top && pos < int(skin_windows.size())) {
            skin_window_menu(uint32_t(pos)).build(uint32_t(pos));
            h = skin_window_menu(uint32_t(pos)).handle();
        } else {
            h = GetSubMenu(h, pos);
        }
        top = false;
    }
    return h;
}

void print_menu(HMENU h)
{
    int n = h ? GetMenuItemCount(h) : 0;
    for (int i = 0; i < n; ++i) {
        wchar_t text[256] = L"";
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_STATE | MIIM_SUBMENU | MIIM_FTYPE | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = 255;
        GetMenuItemInfoW(h, UINT(i), TRUE, &info);
        std::string flags;
        if (info.fState & MFS_CHECKED)
            flags += " checked";
        if (info.fState & MFS_GRAYED)
            flags += " grayed";
        if (info.hSubMenu)
            flags += " popup";
        if (info.fType & MFT_SEPARATOR)
            flags += " separator";
        std::printf("item %d %s|%s\n", i, narrow(text).c_str(), flags.c_str());
    }
}

HANDLE watchdog_event;
DWORD WINAPI watchdog(void *)
{
    if (WaitForSingleObject(watchdog_event, 120000) == WAIT_TIMEOUT) {
        std::printf("watchdog\n");
        std::fflush(stdout);
        ExitProcess(3);
    }
    return 0;
}

// How often each window's tooltip has shown: counted as the message loops
// see it go from hidden to visible (it stays up for seconds, the loops look
// after every message and at least every 10 ms), so a wait that starts after
// the tip showed, as on a loaded machine, still sees it.
std::map<skin_window *, int> tip_shows;
std::map<skin_window *, bool> tip_up;
void note_tips()
{
    for (skin_window *w : skin_windows) {
        if (!w)
            continue;
        HWND tip = w->tooltip_window();
        bool up = tip && IsWindowVisible(tip);
        bool &was = tip_up[w];
        if (up && !was)
            ++tip_shows[w];
        was = up;
    }
}

// Pumps the messages of this thread for about ms milliseconds.
void pump_for(DWORD ms)
{
    DWORD start = GetTickCount();
    for (;;) {
        DWORD spent = GetTickCount() - start;
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_APP + 1) { // a command: keep it for the main loop
                PostThreadMessageW(GetCurrentThreadId(), m.message, m.wParam, m.lParam);
                return;
            }
            TranslateMessage(&m);
            DispatchMessageW(&m);
            note_tips();
        }
        if (spent >= ms)
            return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - spent, QS_ALLINPUT);
    }
}

constexpr UINT msg_command = WM_APP + 1;
DWORD main_thread;

DWORD WINAPI read_commands(void *)
{
    char line[1024];
    HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    while (std::fgets(line, sizeof line, stdin)) {
        auto *text = new std::string(line);
        while (!text->empty() && (text->back() == '\n' || text->back() == '\r'))
            text->pop_back();
        PostThreadMessageW(main_thread, msg_command, WPARAM(text), LPARAM(done));
        WaitForSingleObject(done, INFINITE);
    }
    PostThreadMessageW(main_thread, msg_command, 0, LPARAM(done));
    return 0;
}

void pump()
{
    // Everything posted so far, and the paints it caused.
    for (int round = 0; round < 1000; ++round) {
        MSG m;
        bool any = false;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == msg_command) {
                // Not yet: keep it for the main loop.
                PostThreadMessageW(main_thread, m.message, m.wParam, m.lParam);
                return;
            }
            any = true;
            TranslateMessage(&m);
            DispatchMessageW(&m);
            note_tips();
        }
        for (skin_window *w : skin_windows)
            if (w && w->hwnd())
                UpdateWindow(w->hwnd());
        if (!any)
            return;
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0); // (the C run-time has no line buffering)
    main_thread = GetCurrentThreadId();
    std::string home;
    struct spec {
        std::string section, type;
        int refresh;
    };
    std::vector<spec> specs;
    bool tray = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--home" && i + 1 < argc)
            home = argv[++i];
        else if (a == "--window" && i + 3 < argc) {
            specs.push_back({argv[i + 1], argv[i + 2], std::atoi(argv[i + 3])});
            i += 3;
        } else if (a == "--no-layered")
            user_UpdateLayeredWindow = nullptr;
        else if (a == "--work" && i + 1 < argc) {
            std::sscanf(argv[++i], "%ld,%ld,%ld,%ld", &injected_area.left, &injected_area.top, &injected_area.right,
                        &injected_area.bottom);
            work_area_source = injected;
        } else if (a == "--ml" && i + 1 < argc) {
            ml_load_file(ml_program(), widen(argv[++i]), true, 1033, 1033);
        } else if (a == "--tray") {
            tray = true;
        } else if (a == "--log" && i + 1 < argc) {
            log_dir = argv[++i];
            skin_window_paint_log = log_paint;
        } else {
            std::fprintf(stderr, "skinview: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (!home.empty() && home.back() != '\\')
        home += '\\';
    win_skin_services services;
    profile_locked settings;
    settings.open(widen(home + "zorv.ini"), false, 0x0002 /* _O_RDWR */);
    recording_owner owner;
    owner.create(0, nullptr, nullptr, nullptr, L"skinview owner", WS_POPUP, 0, nullptr, nullptr,
                 GetModuleHandleW(nullptr));
    std::vector<std::unique_ptr<port_params>> params;
    std::vector<std::unique_ptr<skin_window>> windows;
    for (const spec &s : specs) {
        auto p = std::make_unique<port_params>();
        p->owner = &owner;
        p->title = L"Zorv";
        p->tooltip_title = L"Zorv";
        p->tooltip_text = widen(s.section);
        p->refresh_ms = s.refresh;
        p->instance = GetModuleHandleW(nullptr);
        p->skin_type = widen(s.type);
        p->section = widen(s.section);
        p->skin_dir = widen(home);
        p->settings = &settings;
        params.push_back(std::move(p));
        windows.push_back(std::make_unique<skin_window>(services));
        skin_windows.push_back(nullptr);
    }
    ::home_dir = widen(home);
    view_owner list_owner;
    list_owner.params_list = &params;
    list_owner.windows = &windows;
    list_owner.services = &services;
    skin_windows_owner = &list_owner;
    if (tray)
        app_tray_create(&owner);
    skin_settings_load(settings, &owner);
    CreateThread(nullptr, 0, read_commands, nullptr, 0, nullptr);
    std::function<bool()> waiting; // the condition of a running wait
    DWORD waiting_since = 0;
    HANDLE waiting_done = nullptr;
    SetTimer(nullptr, 0, 10, nullptr); // polls the waits
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        note_tips();
        if (waiting && (waiting() || GetTickCount() - waiting_since > 180000)) {
            if (!waiting())
                std::printf("error wait timed out\n");
            waiting = nullptr;
            std::printf("ok\n");
            SetEvent(waiting_done);
        }
        if (m.message != msg_command) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
            continue;
        }
        auto done = HANDLE(m.lParam);
        std::unique_ptr<std::string> line(reinterpret_cast<std::string *>(m.wParam));
        if (!line)
            break;
        std::istringstream in(*line);
        std::string cmd;
        in >> cmd;
        bool answered = false;
        if (cmd == "load") {
            for (size_t i = 0; i < windows.size(); ++i) {
                // In its slot while it loads, as the monitor windows do.
                skin_windows[i] = windows[i].get();
                bool ok = windows[i]->load(*params[i]);
                skin_windows[i] = ok ? windows[i].get() : nullptr;
                std::printf("load %s %d\n", narrow(params[i]->section).c_str(), ok ? 1 : 0);
            }
        } else if (cmd == "show" || cmd == "hide") {
            int index;
            std::string automatic;
            in >> index >> automatic;
            show_skin_windows(uint32_t(index), cmd == "show", automatic == "auto");
        } else if (cmd == "value") {
            size_t index;
            std::string name;
            long long v;
            in >> index >> name;
            int32_t id = port_property_id(widen(name));
            if (index < skin_windows.size() && skin_windows[index]) {
                if (port_property_is_text(id)) {
                    std::string rest;
                    std::getline(in >> std::ws, rest);
                    skin_windows[index]->set_text(id, widen(rest));
                } else if (in >> v) {
                    skin_windows[index]->set_value(id, v);
                }
            }
        } else if (cmd == "report") {
            pump();
            for (skin_window *w : skin_windows) {
                if (!w) {
                    std::printf("window - empty\n");
                    continue;
                }
                RECT r;
                GetWindowRect(w->hwnd(), &r);
                HRGN rgn = CreateRectRgn(0, 0, 0, 0);
                int kind = GetWindowRgn(w->hwnd(), rgn);
                DeleteObject(rgn);
                std::printf("window %s %d %ld %ld %ld %ld %s\n", narrow(w->section()).c_str(),
                            IsWindowVisible(w->hwnd()) ? 1 : 0, r.left, r.top, r.right, r.bottom,
                            kind == ERROR ? "none" : "region");
            }
        } else if (cmd == "hit") {
            size_t index;
            int x, y;
            in >> index >> x >> y;
            int hit = 0;
            if (index < skin_windows.size() && skin_windows[index]) {
                HRGN rgn = CreateRectRgn(0, 0, 0, 0);
                if (GetWindowRgn(skin_windows[index]->hwnd(), rgn) != ERROR)
                    hit = PtInRegion(rgn, x, y) ? 1 : 0;
                DeleteObject(rgn);
            }
            std::printf("hit %d\n", hit);
        } else if (cmd == "key") {
            size_t index;
            std::string name;
            in >> index >> name;
            std::wstring v;
            if (index < params.size())
                settings.get_value(params[index]->section, widen(name), v);
            std::printf("key %s %s\n", name.c_str(), narrow(v).c_str());
        } else if (cmd == "wait_hidden" || cmd == "wait_alpha" || cmd == "settle") {
            size_t index = 0;
            int alpha = 0;
            in >> index >> alpha;
            if (cmd == "settle")
                waiting = [] {
                    for (skin_window *w : skin_windows)
                        if (w && (w->fading() || w->sliding()))
                            return false;
                    return true;
                };
            else if (index < skin_windows.size() && skin_windows[index]) {
                skin_window *w = skin_windows[index];
                if (cmd == "wait_hidden")
                    waiting = [w] { return !IsWindowVisible(w->hwnd()); };
                else
                    waiting = [w, alpha] { return w->fade_alpha() >= alpha; };
            }
            if (waiting) {
                waiting_since = GetTickCount();
                waiting_done = done;
                answered = true;
            }
        } else if (cmd == "wait_paints" || cmd == "wait_hole") {
            size_t index = 0;
            int n = 0;
            in >> index >> n;
            if (index < skin_windows.size() && skin_windows[index]) {
                skin_window *w = skin_windows[index];
                int until = paint_counts[w] + n;
                if (cmd == "wait_paints")
                    waiting = [w, until] { return paint_counts[w] >= until; };
                else
                    waiting = [w] { return !IsRectEmpty(&w->hole()) && !w->recapturing(); };
                waiting_since = GetTickCount();
                waiting_done = done;
                answered = true;
            }
        } else if (cmd == "tips" || cmd == "wait_tips") {
            size_t index = 0;
            int n = 0;
            in >> index >> n;
            if (index < skin_windows.size() && skin_windows[index]) {
                skin_window *w = skin_windows[index];
                if (cmd == "tips") {
                    std::printf("tips %d\n", tip_shows[w]);
                } else {
                    waiting = [w, n] { return tip_shows[w] >= n; };
                    waiting_since = GetTickCount();
                    waiting_done = done;
                    answered = true;
                }
            }
        } else if (cmd == "wait_visible" || cmd == "wait_key" || cmd == "wait_menus" || cmd == "wait_clicks") {
            size_t index = 0;
            std::string name, value;
            if (cmd == "wait_menus" || cmd == "wait_clicks") {
                int n = 0;
                in >> n;
                if (cmd == "wait_menus")
                    waiting = [&owner, n] { return owner.menus >= n; };
                else
                    waiting = [n] { return backdrop_clicks >= n; };
            } else {
                in >> index >> name;
                std::getline(in >> std::ws, value);
                if (index < skin_windows.size() && skin_windows[index]) {
                    skin_window *w = skin_windows[index];
                    if (cmd == "wait_visible")
                        waiting = [w] { return IsWindowVisible(w->hwnd()) != FALSE; };
                    else
                        waiting = [&settings, w, name, value] {
                            std::wstring v;
                            settings.get_value(w->section(), widen(name), v);
                            return v == widen(value);
                        };
                }
            }
            if (waiting) {
                waiting_since = GetTickCount();
                waiting_done = done;
                answered = true;
            }
        } else if (cmd == "backdrop") {
            RECT r;
            unsigned rgb = 0;
            in >> r.left >> r.top >> r.right >> r.bottom >> std::hex >> rgb;
            backdrop(r, rgb);
        } else if (cmd == "popup") {
            size_t index;
            int open = 0;
            in >> index >> open;
            if (index < skin_windows.size() && skin_windows[index])
                skin_windows[index]->on_popup(open != 0);
        } else if (cmd == "menu" || cmd == "choose") {
            std::string path;
            in >> path;
            if (cmd == "menu") {
                print_menu(menu_at(path));
            } else {
                size_t slash = path.rfind('/');
                std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
                int pos = std::atoi(path.c_str() + (slash == std::string::npos ? 0 : slash + 1));
                HMENU h = menu_at(parent);
                UINT id = h ? GetMenuItemID(h, pos) : UINT(-1);
                if (id == UINT(-1))
                    std::printf("error no command at %s\n", path.c_str());
                else
                    menu_command(uint16_t(id));
            }
        } else if (cmd == "stress") {
            int rounds = 0;
            std::string other;
            in >> rounds >> other;
            watchdog_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            CloseHandle(CreateThread(nullptr, 0, watchdog, nullptr, 0, nullptr));
            std::vector<std::wstring> first(params.size());
            for (size_t i = 0; i < params.size(); ++i)
                settings.get_value(params[i]->section, L"skinfile", first[i]);
            for (int k = 0; k < rounds; ++k) {
                uint32_t i = uint32_t(k) % uint32_t(params.size());
                skin_window *w = skin_windows[i];
                switch (k % 6) {
                case 0: show_skin_windows(i, true, false); break;
                case 1:
                    show_skin_windows(i, true, true);
                    show_skin_windows(i, false, true);
                    break;
                case 2: show_skin_windows(i, false, false); break;
                case 3:
                case 4: {
                    // A skin change while the window fades or slides.
                    auto p = list_owner.params(i);
                    skin_window *fresh = list_owner.replace(i);
                    std::wstring path = (k / 6) % 2 ? first[i] : widen(other);
                    if (!fresh->change_skin(*p, path) && !fresh->load(*p))
                        list_owner.remove(i);
                    else
                        fresh->show_state(true, false);
                    break;
                }
                case 5:
                    if (w) {
                        list_owner.remove(i);
                        auto p = list_owner.params(i);
                        skin_window *fresh = list_owner.replace(i);
                        if (!fresh->load(*p))
                            list_owner.remove(i);
                    }
                    break;
                }
                pump_for(DWORD(k % 4) * 10);
            }
            for (uint32_t i = 0; i < params.size(); ++i)
                list_owner.remove(i);
            pump_for(50);
            std::printf("stress timers %u\n", unsigned(services.timer_count()));
            SetEvent(watchdog_event);
        } else if (cmd == "cwd") {
            wchar_t dir[MAX_PATH] = L"";
            GetCurrentDirectoryW(MAX_PATH, dir);
            std::printf("cwd %s\n", narrow(dir).c_str());
        } else if (cmd == "setting") {
            std::string section, name;
            in >> section >> name;
            std::wstring v;
            settings.get_value(widen(section), widen(name), v);
            std::printf("setting %s\n", narrow(v).c_str());
        } else if (cmd == "spi") {
            int anim = 0, fade = 0;
            in >> anim >> fade;
            SystemParametersInfoA(SPI_SETMENUANIMATION, 0, reinterpret_cast<void *>(intptr_t(anim)),
                                  SPIF_UPDATEINIFILE | SPIF_SENDCHANGE);
            SystemParametersInfoA(SPI_SETMENUFADE, 0, reinterpret_cast<void *>(intptr_t(fade)),
                                  SPIF_UPDATEINIFILE | SPIF_SENDCHANGE);
        } else if (cmd == "effects") {
            int fade = 1, slide = 1, arrange = 1;
            in >> fade >> slide >> arrange;
            skin_fade_effect = fade != 0;
            skin_slide_effect = slide != 0;
            skin_auto_arrange = arrange;
        } else if (cmd == "state") {
            size_t index;
            in >> index;
            if (index < skin_windows.size() && skin_windows[index]) {
                skin_window *w = skin_windows[index];
                const RECT &h = w->hole();
                std::printf("state %d %d %llu %d %ld %ld %ld %ld\n", int(w->fade_alpha()), w->running_timers(),
                            (unsigned long long)w->screen_reads(), w->background_stale() ? 1 : 0, h.left, h.top,
                            h.right, h.bottom);
            }
        } else if (cmd == "move") {
            size_t index;
            int x, y;
            in >> index >> x >> y;
            if (index < skin_windows.size() && skin_windows[index])
                skin_windows[index]->place(x, y);
        } else if (cmd == "quit") {
            std::printf("ok\n");
            break;
        } else {
            std::printf("error unknown command %s\n", cmd.c_str());
        }
        if (!answered) {
            pump();
            std::printf("ok\n");
            SetEvent(done);
        }
    }
    std::fflush(stdout);
    menu_destroy_all();
    skin_windows_owner = nullptr;
    tray_icon_remove();
    skin_windows.clear();
    windows.clear();
    owner.destroy();
    settings.flush();
    ExitProcess(0);
}
