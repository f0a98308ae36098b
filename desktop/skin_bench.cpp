// make bench: loading the shipped port skin cold (empty picture cache) and
// warm (its pictures cached) against reading its files, a full paint of the
// back buffer and one history sample over 100 bars against a copy of the
// background, and the blits per pixel against memcpy.
#include "desktop/port_property_names.h"
#include "desktop/skin_env_win.h"
#include "desktop/skin_load.h"
#include "lib/file_read_all.h"
#include "testtools/bench.h"
#include "testtools/skin_world.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The skin world with the pictures read from files by the Win32 environment.
struct file_world : skin_world {
    // The cache keeps a pointer to this environment, so it is declared first: it is then built
    // before file_cache and destroyed after it.
    win_skin_bitmap_env files_env;
    bitmap_cache file_cache{&files_env};
    // Overriding the accessor sends whoever asks the world for its cache to the one that reads
    // real files.
    bitmap_cache &cache() override { return file_cache; }
};

// Strips two path components from the program's own path, so the result does not depend on the
// directory the bench is started from. For example C:\out\bin\bench.exe gives C:\out\bin, then
// C:\out, and finally C:\out\skins\Modern.
std::wstring skins_dir()
{
    wchar_t exe[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring p(exe, n);
    p = p.substr(0, p.find_last_of(L'\\'));
    return p.substr(0, p.find_last_of(L'\\')) + L"\\skins\\Modern";
}

// The world serves as both owner and services of the read. The ini path is relative, so main has
// to change the current directory before the first call.
void load(skin &s, file_world &w, skin_ini_text &doc)
{
    skin_read_context c;
    c.owner = &w, c.services = &w, c.doc = &doc, c.path = L"Skin.Ini";
    skin_load(s, c, port_property_id);
}

// Every fifth column is magenta, the TransparentColor of the history skin below, so the 30-pixel
// strip mixes keyed columns (0, 5, up to 25) with drawn ones.
uint32_t green(int32_t x, int32_t)
{
    return x % 5 == 0 ? 0xFFFF00FFu : 0xFF00FF00u;
}
// At 300x40 the largest sum is 299 * 3 + 39 = 936, which stays within the low 24 bits and leaves
// alpha at 255.
uint32_t grey(int32_t x, int32_t y)
{
    return 0xFF000000u | uint32_t(x * 3 + y);
}

} // namespace

int main()
{
    // The ini and the pictures are opened by bare file names from here on, so this must come
    // before any read.
    std::wstring dir = skins_dir();
    if (!SetCurrentDirectoryW(dir.c_str())) {
        std::printf("skin_bench: no sample skins in %ls (build the sample_skins target)\n", dir.c_str());
        return 1;
    }
    uint32_t size = 0;
    char *ini = file_read_all(L"Skin.Ini", size);
    if (!ini)
        return 1;
    skin_ini_text doc(ini, size);
    free(ini);
    const wchar_t *files[] = {L"Skin.Ini", L"port_bg.bmp", L"font.bmp", L"bars.bmp", L"needle.bmp", L"light.tga",
                              L"button.bmp", L"hbar.bmp"};

    bench_begin("skins");
    // This is the baseline for both load timings: the same files read and thrown away, without
    // parsing or decoding.
    bench_time read_ns = bench_time_ns([&] {
        for (const wchar_t *f : files) {
            uint32_t n = 0;
            char *b = file_read_all(f, n);
            bench_touch(b);
            free(b);
        }
    });
    bench_line("read the port skin's files", 0, read_ns);
    // World and skin are created inside the timed body, so each run starts with an empty cache,
    // and their construction and destruction count towards the time. The skin is declared last and
    // so goes before the cache it drew from.
    bench_time cold = bench_time_ns([&] {
        file_world w;
        skin s;
        load(s, w, doc);
        bench_keep(s.elements.size());
    });
    bench_line("port skin, cold cache", 0, cold, {{"file reads", read_ns}});
    // The cache frees a picture when its last user releases it. This skin stays loaded for the
    // rest of main, which keeps the counts above zero between the timed runs; without it each run
    // would decode again.
    file_world warm_world;
    skin held;
    load(held, warm_world, doc);
    bench_time warm = bench_time_ns([&] {
        skin s;
        load(s, warm_world, doc);
        bench_keep(s.elements.size());
    });
    bench_line("port skin, warm cache", 0, warm, {{"file reads", read_ns}});

    // Paint of the whole back buffer against a copy of the background.
    int32_t w = held.background.width, h = held.background.height;
    std::vector<uint32_t> buf(size_t(w) * size_t(h));
    // Wraps the buffer as a top-down image. The vector owns the words, so this record must never
    // reach skin_bitmap_free.
    skin_bitmap target{buf.data(), w, h, false, w, nullptr};
    for (skin_element &e : held.elements)
        e.element->set_value64(12345);
    // Copies the words in stored order whatever the background's bottom_up says, since only the
    // amount of memory moved matters here.
    bench_time copy_bg = bench_time_ns([&] {
        std::memcpy(buf.data(), held.background.pixels, buf.size() * 4);
        bench_touch(buf.data());
    });
    bench_line("memcpy of the background", size_t(w) * size_t(h) * 4, copy_bg);
    bench_time paint = bench_time_ns([&] {
        held.paint(target, nullptr);
        bench_touch(buf.data());
    });
    bench_line("full paint", size_t(w) * size_t(h) * 4, paint, {{"memcpy", copy_bg}});

    // One history sample over 100 animation bars with maxsteps.
    skin_world mem;
    mem.files[L"bg.bmp"] = skin_world_bmp(300, 40, grey);
    mem.files[L"strip.bmp"] = skin_world_bmp(30, 30, green);
    std::string text = "[All]\nVersion=zorvskin v1.0\nBackground=bg.bmp\nTransparentColor=255,0,255\n"
                       "[disp1]\nvalue=cps\nmethod=history\nhistorysize=100\nupdatetime=1\nmax=100\n"
                       "maxadjusttime=10\nmaxsteps=100,1000,10000,100000\n";
    // Builds the keys hdisp1 to hdisp100, matching historysize, and all of them name the same
    // [bar] section.
    for (int i = 1; i <= 100; ++i)
        text += "hdisp" + std::to_string(i) + "=bar\n";
    // Ten frames in a strip 30 pixels wide come to 3 pixels each, the width of the rect.
    text += "[bar]\nmethod=animation\nrect=0,0,3,30\nbitmap=strip.bmp\nmax=100000\nframes=10\n";
    skin_ini_text hdoc(text.data(), text.size());
    skin hs;
    skin_read_context c;
    c.owner = &mem, c.services = &mem, c.doc = &hdoc, c.path = L"h.ini";
    skin_load(hs, c, port_property_id);
    std::vector<uint32_t> hbuf(300 * 40);
    int32_t v = 0;
    bench_time sample = bench_time_ns([&] {
        // The clock advances by the display's updatetime of 1 before each value, so that every
        // timed call falls on a new tick.
        mem.now += 1;
        v = (v * 1103515245 + 12345) & 0x1FFFF;
        hs.elements[0].element->set_value(v);
    });
    bench_time copy_h = bench_time_ns([&] {
        std::memcpy(hbuf.data(), hs.background.pixels, hbuf.size() * 4);
        bench_touch(hbuf.data());
    });
    bench_line("memcpy of a 300x40 background", hbuf.size() * 4, copy_h);
    bench_line("history sample, 100 bars", 0, sample, {{"memcpy", copy_h}});

    // Blits, per pixel.
    const int32_t side = 256;
    // One pixel in seven is opaque and the others have alpha 128. None has alpha 0, so the
    // alpha-channel modes cannot gain time from the early skip in blit_alpha.
    std::vector<uint32_t> src(side * side), dst(side * side);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = (i % 7 ? 0x80000000u : 0xFF000000u) | uint32_t(i * 2654435761u & 0xFFFFFF);
    skin_bitmap s_img{src.data(), side, side, false, side, nullptr}, d_img{dst.data(), side, side, false, side, nullptr};
    double px = double(side) * side;
    bench_time mc = bench_time_ns([&] {
        std::memcpy(dst.data(), src.data(), src.size() * 4);
        bench_touch(dst.data());
    });
    bench_line("memcpy 256x256", src.size() * 4, mc);
    struct mode {
        const char *name;
        bool channel;
        uint32_t alpha;
    };
    // The four modes reach the four paths of blit_alpha: the hand-over to blit_keyed, one constant
    // alpha, the pixel's own alpha, and the product of both.
    for (const mode &m : {mode{"keyed copy", false, 255}, mode{"blend, alpha 128", false, 128},
                          mode{"alpha channel", true, 255}, mode{"alpha channel and 128", true, 128}}) {
        draw_options o;
        o.alpha = m.alpha, o.alpha_channel = m.channel, o.key = 0xFFFF00FFu, o.blend = true;
        bench_time ns = bench_time_ns([&] {
            blit_alpha(s_img, d_img, 0, 0, side, side, 0, 0, o);
            bench_touch(dst.data());
        });
        char name[64];
        // The image has 65536 pixels, so a run of 65536 ns prints as 1.00 ns/pixel.
        std::snprintf(name, sizeof name, "%s (%.2f ns/pixel)", m.name, ns / px);
        bench_line(name, src.size() * 4, ns, {{"memcpy", mc}});
    }
    return 0;
}
