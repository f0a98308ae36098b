// make bench: skin windows on the screen, each figure against a BitBlt of
// the same window's picture in the same run: a paint without layered
// windows (the translucency emulation: the constant alpha, anti-aliased
// edges and change detection, with its screen reads per paint) and with
// them; then nine port windows refreshing every 40 ms, with steady values
// (no paint at all is the goal) and with changing ones (CPU per second, as
// a ratio to one window).
#include "desktop/port_property_names.h"
#include "desktop/monitor_window.h"
#include "desktop/skin_services_win.h"
#include "desktop/skin_window.h"
#include "desktop/skin_window_list.h"
#include "lib/dll_table.h"
#include "lib/profile_locked.h"
#include "testtools/bench.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Measures paint cost and refresh cost on real, visible windows. A world builds a temporary
// directory with a generated skin and settings file, loads the windows from it and shows them; the
// measuring code then pumps messages on the main thread, because paints and posted work run there.
// Paints are counted through the skin_window_paint_log hook, and the figures are differences of
// counters read before and after a stretch. main() sets the hook and turns fades off before the
// first world exists. Worlds share one directory name, so one must be gone before the next is
// built.
struct port_params : skin_window_params {
    int32_t value_id(const std::wstring &name) override { return port_property_id(name); }
};

// Appends the value low byte first, as BMP headers and pixels need it: 54 becomes the bytes 36 00
// 00 00.
void put32(std::string &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b += char(v >> (8 * i));
}

// A bottom-up 32-bit BMP of colour(x, y).
template <class F> void write_bmp(const std::string &path, int w, int h, F colour)
{
    // The pixels start at offset 54, after a 14-byte file header and a 40-byte info header; a
    // 200x80 picture makes a file of 54 + 64000 = 64054 bytes.
    std::string b = "BM";
    put32(b, uint32_t(54 + w * h * 4));
    put32(b, 0);
    put32(b, 54);
    put32(b, 40);
    put32(b, uint32_t(w));
    put32(b, uint32_t(h));
    // Two 16-bit fields in one write: one plane, then 32 bits per pixel.
    put32(b, 1 | 32 << 16);
    for (int i = 0; i < 6; ++i)
        put32(b, 0);
    // A positive height means the last row comes first in the file. Rows need no padding, as
    // four-byte pixels keep them aligned.
    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x)
            put32(b, colour(x, y));
    // Binary mode matters: text mode would put a carriage return before any pixel byte of value
    // 10.
    std::ofstream(path, std::ios::binary).write(b.data(), std::streamsize(b.size()));
}

// Entries stay when a window dies, and a later window may get the same address, so readers compare
// two readings instead of using the count itself.
std::map<skin_window *, int> paints;
void count_paint(skin_window &w, const skin_bitmap &, uint32_t)
{
    ++paints[&w];
}

// Runs the message loop for about ms milliseconds. The clock is looked at once the queue is empty,
// so a busy queue can stretch the run. The unsigned subtraction stays right when the tick count
// wraps: from 0xFFFFFFF0 to 0x20 gives 48.
void pump_for(DWORD ms)
{
    DWORD start = GetTickCount();
    for (;;) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        DWORD spent = GetTickCount() - start;
        if (spent >= ms)
            return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - spent, QS_ALLINPUT);
    }
}

// Kernel plus user time of the whole process, so the timer service's thread counts as well as the
// main thread. FILETIME counts in 100 ns units, hence the division by 1e7.
double cpu_seconds()
{
    FILETIME c, e, k, u;
    GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
    auto v = [](FILETIME f) { return (uint64_t(f.dwHighDateTime) << 32 | f.dwLowDateTime) / 1e7; };
    return v(k) + v(u);
}

struct world {
    std::string dir;
    win_skin_services services;
    profile_locked settings;
    wnd owner;
    std::vector<std::unique_ptr<port_params>> params;
    std::vector<std::unique_ptr<skin_window>> windows;

    explicit world(const char *skin_keys, int count, int refresh, int w, int h)
    {
        char tmp[MAX_PATH];
        GetTempPathA(MAX_PATH, tmp);
        // The process id keeps two benches running at once out of each other's files.
        dir = std::string(tmp) + "zv-skin-window-bench-" + std::to_string(GetCurrentProcessId()) + "\\";
        CreateDirectoryA(dir.c_str(), nullptr);
        // Key corners, anti-aliased left and right columns.
        write_bmp(dir + "bg.bmp", w, h, [w, h](int x, int y) {
            // The 4x4 corners carry the 255,0,255 that the skin file names as its transparent
            // colour, so the outline is not a plain rectangle.
            bool corner = (x < 4 || x >= w - 4) && (y < 4 || y >= h - 4);
            uint32_t a = (x == 4 || x == w - 5) ? 128 : 255;
            return corner ? 0xFFFF00FFu : a << 24 | 0x204080u;
        });
        write_bmp(dir + "strip.bmp", 20, 10, [](int x, int) { return x < 10 ? 0xFF10E010u : 0xFFE01010u; });
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a window loads it.
        std::ofstream(dir + "comport.ini") << "[All]\nVersion=zorvskin v1.0\nBackground=bg.bmp\n"
                                              "TransparentColor=255,0,255\n"
                                           << skin_keys
                                           << "[Disp1]\nvalue=is_cd\nmethod=animation\nrect=40,20,50,30\n"
                                              "bitmap=strip.bmp\nmin=0\nmax=1\nframes=2\n";
        std::ofstream(dir + "zorv.ini") << "[Zorv]\n";
        settings.open(std::wstring(dir.begin(), dir.end()) + L"zorv.ini", false, 0x0002);
        owner.create(0, nullptr, nullptr, nullptr, L"bench owner", WS_POPUP, 0, nullptr, nullptr,
                     GetModuleHandleW(nullptr));
        for (int i = 0; i < count; ++i) {
            auto p = std::make_unique<port_params>();
            p->owner = &owner;
            p->refresh_ms = refresh;
            p->instance = GetModuleHandleW(nullptr);
            p->skin_type = L"comport";
            p->section = L"COM" + std::to_wstring(i + 1);
            p->skin_dir = std::wstring(dir.begin(), dir.end());
            p->settings = &settings;
            // Must precede load(), which reads the window's section.
            settings.set_value(p->section, L"autohide", L"0");
            windows.push_back(std::make_unique<skin_window>(services));
            skin_windows.push_back(windows.back().get());
            windows.back()->load(*p);
            params.push_back(std::move(p));
        }
        show_skin_windows(UINT32_MAX, true, false);
        // Lets the first paints and posted work finish before anything is measured.
        pump_for(200);
    }
    ~world()
    {
        // The list holds plain pointers, so it is emptied before the windows die; the windows go
        // before their owner. The settings are flushed before their file is deleted, and the
        // directory can be removed only once it is empty.
        skin_windows.clear();
        windows.clear();
        owner.destroy();
        DeleteFileA((dir + "bg.bmp").c_str());
        DeleteFileA((dir + "strip.bmp").c_str());
        DeleteFileA((dir + "comport.ini").c_str());
        settings.flush();
        DeleteFileA((dir + "zorv.ini").c_str());
        RemoveDirectoryA(dir.c_str());
    }
};

// One BitBlt of the window's picture from a memory DC to the window.
double blit_ns(skin_window &w)
{
    HDC wdc = GetDC(w.hwnd());
    HDC mem = CreateCompatibleDC(wdc);
    HBITMAP bmp = CreateCompatibleBitmap(wdc, w.width(), w.height());
    HGDIOBJ old = SelectObject(mem, bmp);
    bench_time ns = bench_time_ns([&] {
        BitBlt(wdc, 0, 0, w.width(), w.height(), mem, 0, 0, SRCCOPY);
        // GDI batches calls; without the flush the timing could miss the copy itself.
        GdiFlush();
    });
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(w.hwnd(), wdc);
    return ns;
}

void paint_figures(const char *name, bool layered)
{
    // The pointer is cleared before the skin loads, since the load-time tables depend on it, and
    // put back after the inner block has destroyed the window.
    auto saved = user_UpdateLayeredWindow;
    if (!layered)
        user_UpdateLayeredWindow = nullptr;
    {
        // A refresh period of -1 means no value refresh, which would otherwise mix its own paints
        // into the count.
        world wd("alpha_channel=1\nalpha_val=160\ntrans_emu=1\n", 1, -1, 200, 80);
        skin_window &w = *wd.windows[0];
        double ref = blit_ns(w);
        uint64_t reads = w.screen_reads();
        int before = paints[&w];
        bench_time ns = bench_time_ns([&] {
            // UpdateWindow sends the paint message directly, so the paint is done when the call
            // returns and falls within the timing.
            InvalidateRect(w.hwnd(), nullptr, FALSE);
            UpdateWindow(w.hwnd());
        });
        // The hook's count is the divisor because the timing helper decides how often the body
        // runs.
        int n = paints[&w] - before;
        char label[96];
        std::snprintf(label, sizeof label, "%s paint 200x80 (%.2f screen reads/paint)", name,
                      n ? double(w.screen_reads() - reads) / n : 0.0);
        bench_line("BitBlt 200x80", 0, ref);
        bench_line(label, 0, ns, {{"BitBlt", ref}});
    }
    user_UpdateLayeredWindow = saved;
}

} // namespace

int main()
{
    skin_fade_effect = false; // shows at once
    skin_window_paint_log = count_paint;
    bench_begin("skin windows (each against a BitBlt of the same window)");
    paint_figures("emulation", false);
    if (user_UpdateLayeredWindow)
        paint_figures("layered", true);

    // Port windows refreshing every 40 ms for three seconds: nine with steady
    // values, then one and nine with changing ones (CPU per second, and the
    // nine against the one in the same run).
    double one_cpu = 0;
    // The single window runs before the nine changing ones, because their ratio needs its CPU
    // figure.
    for (auto [count, changing] : {std::pair{9, false}, std::pair{1, true}, std::pair{9, true}}) {
        world wd("", count, 40, 100, 60);
        int32_t id = port_property_id(L"is_cd");
        // One counter serves all windows. With nine served once per round in a fixed order, a
        // window gets count 1 and then 10, so its value flips from 1 to 0; an even number of
        // windows would give it the same value each round.
        int64_t value = 0;
        for (auto &w : wd.windows)
            w->push_values = [&, id](skin_window &self) { self.set_value(id, changing ? ++value % 2 : 0); };
        pump_for(200);
        int before = 0;
        for (auto &w : wd.windows)
            before += paints[w.get()];
        double cpu0 = cpu_seconds(), t0 = bench_seconds();
        pump_for(3000); // long enough for the process clock's steps
        // Divides by the measured time, as the pump may run past 3000 ms.
        double cpu = cpu_seconds() - cpu0, t = bench_seconds() - t0;
        int after = 0;
        for (auto &w : wd.windows)
            after += paints[w.get()];
        std::printf("%s, 40 ms refresh, %s values: %.1f paints/s, CPU %.3f s/s\n",
                    count == 1 ? "one window" : "nine windows", changing ? "changing" : "steady", (after - before) / t,
                    cpu / t);
        // Stays 0 when the process clock did not advance, and the ratio is then not printed.
        if (count == 1)
            one_cpu = cpu / t;
        else if (changing && one_cpu > 0)
            std::printf("nine windows against one, changing values: CPU ratio %.2f\n", (cpu / t) / one_cpu);
        else if (changing)
            std::printf("nine windows against one, changing values: one window below the clock's resolution\n");
    }
    return 0;
}
