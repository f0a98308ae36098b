// Skin loading errors, pixel math, the picture cache, and the elements
// driven with an injected clock, a window that records rectangles and a
// program that records actions. Pictures are made in memory.
#include "desktop/display_active_area.h"
#include "desktop/display_animation.h"
#include "desktop/display_history.h"
#include "desktop/display_text.h"
#include "desktop/port_property_names.h"
#include "desktop/skin_env_win.h"
#include "desktop/skin_load.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <deque>
#include <map>

namespace {

// Builds a 32-bit BMP file in memory. The two letters and thirteen 32-bit fields make the 54
// header bytes, the offset at which the pixels start. The negative height marks the rows as
// running from top to bottom, so px is in reading order. px must hold w * h values, because the
// sizes in the header come from w and h.
std::string bmp32(int32_t w, int32_t h, const std::vector<uint32_t> &px)
{
    std::string b = "BM";
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b += char(v >> (8 * i));
    };
    // Planes and bits per pixel are two 16-bit fields, so one put writes both: 1 in the low half
    // and 32 in the high half.
    put(54 + w * h * 4), put(0), put(54), put(40), put(uint32_t(w)), put(uint32_t(-h)), put(1 | 32 << 16), put(0);
    put(uint32_t(w * h * 4)), put(0), put(0), put(0), put(0);
    for (uint32_t p : px)
        put(p);
    return b;
}
// A flat picture of one colour.
std::string flat(int32_t w, int32_t h, uint32_t colour)
{
    return bmp32(w, h, std::vector<uint32_t>(size_t(w * h), colour));
}

// Pictures come from the map, and a name that isn't in it fails like a file that can't be read.
// reads counts failed attempts too, which lets a test tell a cache hit from a second reading.
struct memory_env : skin_bitmap_env {
    std::map<std::wstring, std::string> files;
    std::vector<std::string> logs;
    std::vector<std::wstring> boxes;
    int reads = 0;
    bool read_file(const std::wstring &name, std::vector<uint8_t> &data) override
    {
        ++reads;
        auto it = files.find(name);
        if (it == files.end())
            return false;
        data.assign(it->second.begin(), it->second.end());
        return true;
    }
    uint32_t *load_low_depth(const std::wstring &, int32_t, int32_t) override { return nullptr; }
    void tga_box(const wchar_t *t) override { boxes.push_back(t); }
    void log(const std::string &l) override { logs.push_back(l); }
    // Lower-casing gives two spellings of one name the same full path, which the cache test relies
    // on when it asks for a.bmp and then A.BMP.
    std::wstring full_path(const std::wstring &name) override { return L"c:\\skins\\" + skin_lower(name); }
};

// Plays both the skin window and the program, so one object collects what the elements ask for.
// Time stands still until a test raises now, and timers and posted work wait for tick_timers, so a
// test controls each step of a fade or a wait.
struct recorder : display_owner, skin_services {
    memory_env env;
    // Declared after env because it holds a pointer to it: members are destroyed in reverse order,
    // so the cache goes first.
    bitmap_cache cache_{&env};
    std::vector<skin_rect> rects;
    std::deque<std::function<void()>> posted;
    std::map<uint32_t, std::pair<uint32_t, std::function<void()>>> timers;
    uint32_t next_timer = 0;
    std::vector<std::wstring> calls;
    uint64_t now = 1000;
    bool fade = true, ras_up = false, yes = true, busy = true;
    int32_t index = 0;
    uint32_t language = 1033;
    int32_t cursor_x = -1, cursor_y = -1;

    void invalidate(const skin_rect &r) override { rects.push_back(r); }
    int32_t window_index() override { return index; }
    bool cursor_client(int32_t &x, int32_t &y) override
    {
        x = cursor_x, y = cursor_y;
        return true;
    }
    void post(std::function<void()> w) override { posted.push_back(std::move(w)); }
    bitmap_cache &cache() override { return cache_; }
    uint64_t now_ms() override { return now; }
    bool fade_effect() override { return fade; }
    // Ids start at 1, as 0 stands for a timer that could not be made. refresh_timer_add is not
    // overridden, so the base version brings the display refresh timers here as well. The period
    // is stored, but tick_timers ignores it.
    uint32_t timer_add(uint32_t period, std::function<void()> tick) override
    {
        timers[++next_timer] = {period, std::move(tick)};
        return next_timer;
    }
    void timer_remove(uint32_t id) override { timers.erase(id); }
    uint32_t language_id() override { return language; }
    std::wstring home_dir() override { return L"C:\\zorv"; }
    // The text is its own key, so the expected calls show keys such as actionwait and discask.
    std::wstring ml_text(const char *key) override { return std::wstring(key, key + strlen(key)); }
    bool ras_connection_up() override { return ras_up; }
    void ras_hangup_start() override { calls.push_back(L"hangup"); }
    void shell_open_url(const std::wstring &a, const std::wstring &s) override { calls.push_back(L"url " + a + L" " + s); }
    void shell_execute(const std::wstring &f, const std::wstring &p, const std::wstring &d, bool h) override
    {
        calls.push_back(L"exec " + f + L"|" + p + L"|" + d + L"|" + (h ? L"h" : L"n"));
    }
    void action_wait_box(const std::wstring &t) override { calls.push_back(L"waitbox " + t); }
    bool ask_yes_no(const std::wstring &t) override
    {
        calls.push_back(L"ask " + t);
        return yes;
    }
    int32_t port_count() override { return 2; }
    bool port_busy(int32_t) override { return busy; }
    void port_disconnect_index(int32_t i, int32_t cause, const char *tag) override
    {
        calls.push_back(L"disconnect " + std::to_wstring(i) + L" " + std::to_wstring(cause) + L" " +
                        std::wstring(tag, tag + strlen(tag)));
    }
    void tranx_clock_diff_apply() override { calls.push_back(L"sync"); }
    void show_skin_windows(int32_t i, bool show, bool automatic) override
    {
        calls.push_back(L"show " + std::to_wstring(i) + L" " + std::to_wstring(show) + std::to_wstring(automatic));
    }
    // One tick of every timer, then what they posted.
    void tick_timers()
    {
        // Callbacks may add or remove timers, which would upset a loop over the map itself. The
        // loop walks a copy and looks each id up again, so a timer removed earlier in the round is
        // skipped and one added during it waits for the next round.
        auto copy = timers;
        for (auto &t : copy)
            if (timers.count(t.first))
                t.second.second();
        while (!posted.empty()) {
            auto w = std::move(posted.front());
            posted.pop_front();
            w();
        }
    }
};

// A skin over a 100 x 20 background with the pictures every case may use.
struct skin_case : testing::Test {
    // rec and doc stand before s so that s is destroyed first, while the window, services and
    // cache its elements were given still exist.
    recorder rec;
    skin_ini_text doc;
    skin s;
    void SetUp() override
    {
        rec.env.files[L"bg.bmp"] = flat(100, 20, 0xFF102030);
        // Font: cells 4 x 5 for "0123456789:' abcdefKMGT", each cell its own colour.
        std::wstring chars = L"0123456789:' abcdefKMGT";
        // The 23 characters give a picture of 92 x 5. A painted pixel tells its character: 0 has
        // colour 1, 4 has colour 5 and T has colour 23. Counting from 1 keeps the first cell apart
        // from an unpainted 0.
        std::vector<uint32_t> font(size_t(4 * int(chars.size()) * 5));
        for (int y = 0; y < 5; ++y)
            for (size_t x = 0; x < 4 * chars.size(); ++x)
                font[size_t(y) * 4 * chars.size() + x] = 0xFF000000u | uint32_t(x / 4 + 1);
        rec.env.files[L"font.bmp"] = bmp32(int32_t(4 * chars.size()), 5, font);
        rec.env.files[L"strip10.bmp"] = flat(100, 10, 0xFF00FF00); // 10 frames of 10 x 10
        rec.env.files[L"strip4.bmp"] = flat(40, 10, 0xFF00FF00);
    }
    std::wstring load(const std::string &ini)
    {
        doc.parse(ini.data(), ini.size());
        skin_read_context c;
        c.owner = &rec;
        c.services = &rec;
        c.doc = &doc;
        c.path = L"t.ini";
        try {
            skin_load(s, c, port_property_id);
        } catch (const skin_error &e) {
            return e.text();
        }
        return L"";
    }
};

const char *const all = "[All]\nVersion=zorvskin v1.0\nBackground=bg.bmp\nTransparentColor=255,0,255\n";
// The characters stand in the same order as in the font picture that SetUp draws. The position in
// this list selects the cell, so changing one without the other would show wrong characters.
const char *const text_ok = "method=text\nrect=0,0,40,10\ndigits=5\nframewidth=4\nframeheight=5\nfontbitmap=font.bmp\n"
                            "fontbitmapchars=0123456789:' abcdefKMGT\n";

// Each row is a skin that must fail, and the whole error text must match, spelling of the section
// included. What the checks before the expected one need is already in the row, so the rows also
// pin the order of the checks. A new check placed early in a method can change the cause that
// several rows see.
TEST_F(skin_case, loading_errors_name_cause_section_and_file)
{
    struct row {
        std::string ini;
        const wchar_t *cause;
        const wchar_t *section;
    };
    std::string a = all;
    std::string t = std::string("[disp1]\nvalue=cps\n") + text_ok;
    // The limits come from SetUp's pictures. A right edge of 100 fails on the background 100
    // pixels wide, while 99 passes; 11 digits of 4 pixels need 44 of 40; 11 characters of 10
    // pixels need 110 of the font's 92; 9 frames in a strip of 100 give 11 pixels against a
    // rectangle of 10. disp1 and Disp01 count as the same number, and the error names the second.
    // A mistake inside a child such as bar is reported under the child's section.
    const row rows[] = {
        {"[All]\nVersion=zorvskin v2\nBackground=bg.bmp\n", L"Invalid skin version", L"All"},
        {"[All]\nBackground=bg.bmp\n", L"Invalid skin version", L"All"},
        {"[All]\nVersion=zorvskin v1.0\n", L"Missing background bitmap", L"All"},
        {"[All]\nVersion=zorvskin v1.0\nBackground=nope.bmp\n", L"Unable to load background bitmap", L"All"},
        {"[All]\nVersion=zorvskin v1.0\nBackground=bg.bmp\nalpha_val=256\n", L"Alpha_val not in range [0-255]", L"All"},
        {a + "[disp1]\nvalue=cps\n[Disp01]\nvalue=cps\n", L"Duplicate DispN section", L"Disp01"},
        {a + "[disp1]\nmethod=text\n", L"Missing value", L"disp1"},
        {a + "[disp1]\nvalue=nothing\nmethod=text\n", L"Invalid value", L"disp1"},
        {a + "[disp1]\nvalue=cps\n", L"Unknown method", L"disp1"},
        {a + "[disp1]\nmethod=activearea\nrect=0,0,10,10\n", L"Unknown action", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=text\nalpha_val=-1\n", L"Alpha_val not in range [0-255]", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=text\nrect=10,10,10,20\n", L"Invalid rectangle", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=text\nrect=0,0,100,19\n", L"Rectangle exceeds background boundaries", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=text\nrect=0,0,99,19\nstyle=nn\n", L"Invalid style", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=text\nrect=0,0,99,19\nstyle=N\n", L"Unknown style", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=text\nrect=0,0,99,19\ndigits=abc\n", L"Need at least one digit", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=text\nrect=0,0,99,19\ndigits=3\nframewidth=0\nframeheight=5\n",
         L"Invalid frameheight/framewidth", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=text\nrect=0,0,40,10\ndigits=3\nframewidth=4\nframeheight=11\n",
         L"Framesize exceeds rectangle", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=text\nrect=0,0,40,10\ndigits=11\nframewidth=4\nframeheight=5\n",
         L"digits exceed rectangle width", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=text\nrect=0,0,40,10\ndigits=-1\nframewidth=4\nframeheight=5\n",
         L"digits exceed rectangle width", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=text\nrect=0,0,40,10\ndigits=3\nframewidth=4\nframeheight=5\n",
         L"Missing fontbitmap", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=text\nrect=0,0,40,10\ndigits=3\nframewidth=4\nframeheight=5\nfontbitmap=x\n",
         L"Unable to load fontbitmap", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=text\nrect=0,0,40,10\ndigits=3\nframewidth=4\nframeheight=5\nfontbitmap=font.bmp\n",
         L"Missing fontbitmapchars", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=text\nrect=0,0,99,10\ndigits=3\nframewidth=10\nframeheight=5\n"
             "fontbitmap=font.bmp\nfontbitmapchars=0123456789:\n",
         L"bitmapchars exceed fontbitmap width", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=text\nrect=0,0,40,10\ndigits=3\nframewidth=4\nframeheight=6\n"
             "fontbitmap=font.bmp\nfontbitmapchars=0\n",
         L"frameheight exceeds fontbitmap height", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=animation\nrect=0,0,10,10\n", L"Missing bitmap", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=animation\nrect=0,0,10,10\nbitmap=x\n", L"Unable to load animation bitmap", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=motion\nrect=0,0,10,10\nbitmap=x\n", L"Unable to load motion bitmap", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=animation\nrect=0,0,10,9\nbitmap=strip10.bmp\n",
         L"Bitmap height <-> rectangle height mismatch", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=animation\nrect=0,0,10,10\nbitmap=strip10.bmp\ndiv=0\n", L"Invalid divisor", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=animation\nrect=0,0,10,10\nbitmap=strip10.bmp\nmax=9\n",
         L"Invalid numer of frames", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=animation\nrect=0,0,10,10\nbitmap=strip10.bmp\nmax=9\nframes=-2\n",
         L"Invalid numer of frames", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=animation\nrect=0,0,10,10\nbitmap=strip10.bmp\nmin=5\nmax=4\nframes=10\n",
         L"Invalid numer of frames", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=animation\nrect=0,0,10,10\nbitmap=strip10.bmp\nmax=9\nframes=5\nbreak1=10\n",
         L"Invalid value for break1 or break2", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=animation\nrect=0,0,10,10\nbitmap=strip10.bmp\nmax=9\nframes=5\nbreak1=5\n",
         L"Invalid value for frames2", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=animation\nrect=0,0,10,10\nbitmap=strip10.bmp\nmax=9\nframes=10\nframes3=-10\n",
         L"Invalid value for frames3", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=animation\nrect=0,0,10,10\nbitmap=strip10.bmp\nmax=9\nframes=9\n",
         L"Bitmap width/frames <-> rectangle width mismatch", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=slider\nrect=0,0,10,10\nbitmap=strip10.bmp\nmax=9\nframes=10\nupdatetime=0\n",
         L"Invalid updatetime", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=slider\nrect=0,0,10,10\nbitmap=strip10.bmp\nmax=9\nframes=10\nscale=0\n",
         L"Invalid scale", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=slider\nrect=0,0,10,10\nbitmap=strip10.bmp\nmax=9\nframes=10\nstepsize=0\n",
         L"Invalid stepsize", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=slider\nrect=0,0,10,10\nbitmap=strip10.bmp\nmax=9\nframes=5\nbreak1=4\n"
             "frames2=5\nstepsize2=0\n",
         L"Invalid stepsize2", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=motion\nrect=0,0,10,10\nbitmap=strip10.bmp\nmin=2\nmax=1\n", L"min > max", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=motion\nrect=0,0,10,10\nbitmap=strip10.bmp\nupdatetime=0\n", L"Invalid updatetime", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=motion\nrect=0,0,10,10\nbitmap=strip10.bmp\npause=-1\n", L"pause must be >= 0", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=motion\nrect=0,0,30,10\nbitmap=strip10.bmp\n",
         L"Bitmap width <-> rectangle width mismatch", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=history\nupdatetime=0\n", L"Invalid updatetime", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=history\nhistorysize=0\n", L"History must be at least 1", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=history\nmax=1\nminmax=2\n", L"Max must be at least minmax", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=history\nmaxsteps=10, 10\n", L"Maxstep values must be in ascending order", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=history\nhistorysize=2\nhdisp1=bar\n[bar]\n" + text_ok,
         L"Missing name for hdisp section", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=history\nhdisp1=bar\n[bar]\nmethod=text\nrect=0,0,40,10\n",
         L"Need at least one digit", L"bar"},
        {a + "[disp1]\nvalue=cps\nmethod=delta\n", L"need disp section for DELTA method", L"disp1"},
        {a + "[disp1]\nvalue=cps\nmethod=delta\ndisp=A\n[A]\nmethod=delta\ndisp=A\n", L"Section refers to itself", L"A"},
        {a + "[disp1]\nmethod=activearea\nrect=0,0,10,10\nbitmap=x\naction=none\n",
         L"Unable to load bitmap for active area", L"disp1"},
        {a + "[disp1]\nmethod=activearea\nrect=0,0,30,10\nbitmap=strip10.bmp\naction=none\n",
         L"Bitmap width <-> rectangle width mismatch", L"disp1"},
        {a + "[disp1]\nmethod=activearea\nrect=0,0,10,10\nblend_in=256\naction=none\n", L"blend_in not in range [0-255]", L"disp1"},
        {a + "[disp1]\nmethod=activearea\nrect=0,0,10,10\nblend_out=-1\naction=none\n", L"blend_out not in range [0-255]", L"disp1"},
        {a + "[disp1]\nmethod=activearea\nrect=0,0,10,10\naction=exec\n", L"Missing target for action", L"disp1"},
        {a + "[disp1]\nmethod=activearea\nrect=0,0,10,10\naction=reboot\n", L"Unknown action", L"disp1"},
    };
    for (const row &r : rows) {
        skin_case::TearDown();
        s.elements.clear();
        std::wstring want = std::wstring(L"Cause: ") + r.cause + L"\nSection: " + r.section + L"\nFile: t.ini";
        // Lives for one row only, so whatever a half-loaded skin still holds is given back at the
        // end of the row; the cache check after the loop counts on that.
        skin fresh;
        doc.parse(r.ini.data(), r.ini.size());
        skin_read_context c;
        c.owner = &rec, c.services = &rec, c.doc = &doc, c.path = L"t.ini";
        std::wstring got;
        try {
            skin_load(fresh, c, port_property_id);
        } catch (const skin_error &e) {
            got = e.text();
        }
        EXPECT_EQ(got, want) << r.ini;
    }
    // Every picture went back to the cache.
    EXPECT_EQ(rec.cache_.size(), 0u);
}

// The elements follow the number in the section name, not the order in the file: ids 6, 7 and 8
// belong to cps, rx_cnt and tx_cnt in sections 1, 2 and 10. The value x would be refused as
// invalid in an element, so the empty error text also shows that disp0 and display were not read
// as elements.
TEST_F(skin_case, accepted_forms)
{
    // Version in capitals; creation order DISP1, Disp2, disp10; disp0 and display ignored.
    std::string ini = std::string("[All]\nVERSION=ZORVSKIN V1.0\nBackground=bg.bmp\n") + "[Disp2]\nvalue=rx_cnt\n" + text_ok +
                      "[disp10]\nvalue=tx_cnt\n" + text_ok + "[DISP1]\nvalue=cps\n" + text_ok + "[disp0]\nvalue=x\n" +
                      "[display]\nvalue=x\n";
    ASSERT_EQ(load(ini), L"");
    ASSERT_EQ(s.elements.size(), 3u);
    EXPECT_EQ(s.elements[0].value_id, 6);
    EXPECT_EQ(s.elements[1].value_id, 7);
    EXPECT_EQ(s.elements[2].value_id, 8);
}

// A history of 150 samples needs only 100 bars: hdisp1 to hdisp100 load, and leaving out the
// hundredth gives the missing-name error. The bars may share one child section.
TEST_F(skin_case, history_of_150_needs_100_bars)
{
    auto ini = [](int bars) {
        std::string t = std::string(all) + "[disp1]\nvalue=cps\nmethod=history\nhistorysize=150\n";
        for (int i = 1; i <= bars; ++i)
            t += "hdisp" + std::to_string(i) + "=bar\n";
        return t + "[bar]\n" + text_ok;
    };
    EXPECT_EQ(load(ini(99)), L"Cause: Missing name for hdisp section\nSection: disp1\nFile: t.ini");
    skin again;
    std::string full = ini(100);
    doc.parse(full.data(), full.size());
    skin_read_context c;
    c.owner = &rec, c.services = &rec, c.doc = &doc, c.path = L"t.ini";
    EXPECT_NO_THROW(skin_load(again, c, port_property_id));
}

// transform1 maps its range onto the same range, changes nothing and is dropped; the one entry
// left starts with 10 and so is transform2. transform4 has only three numbers, follows a gap and
// adds nothing.
TEST(skin_read, transforms_and_colours)
{
    skin_ini_text doc;
    std::string ini = "[a]\ntransform1=0,0,0,360,255,255,0,0,0,360,255,255\ntransform2=10,0,0,20,255,255,100,0,0,110,255,255\n"
                      "transform4=1,2,3\n[b]\ntransform1=NONE\n[c]\nTransparentColor=\n[d]\nTransparentColor=300,,-4\n";
    doc.parse(ini.data(), ini.size());
    skin_read_context c;
    c.doc = &doc;
    c.section = L"a";
    std::vector<hsv_transform> list;
    EXPECT_TRUE(skin_read_transforms(c, list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].v[0], 10);
    // The list still holds the entry from section a. NONE must both return false and empty the
    // list, or a caller that reuses it would keep old transforms.
    c.section = L"b";
    EXPECT_FALSE(skin_read_transforms(c, list));
    EXPECT_TRUE(list.empty());
    c.section = L"c";
    EXPECT_EQ(skin_parse_colour(skin_read_string(c, L"TransparentColor")), 0xFF000000u);
    // 300 is clamped to 255 and -4 to 0, and a missing part counts as 0, which leaves opaque red.
    c.section = L"d";
    EXPECT_EQ(skin_parse_colour(skin_read_string(c, L"TransparentColor")), 0xFFFF0000u);
    // Reading stops at the first character after the digits, so the x is ignored. Values outside
    // 32 bits stop at the nearest limit instead of wrapping round.
    EXPECT_EQ(skin_parse_int(L"  -12x"), -12);
    EXPECT_EQ(skin_parse_int(L"99999999999"), INT32_MAX);
    EXPECT_EQ(skin_parse_int(L"-99999999999"), INT32_MIN);
    EXPECT_EQ(skin_parse_int_list(L",,1,,2"), (std::vector<int32_t>{1, 2}));
}

TEST(skin_pixels, hsv_blits_and_regions)
{
    struct hsv_row {
        int32_t r, g, b, h, s, v;
    };
    // Hue is in degrees, while saturation and value run from 0 to 255. Black has no hue of its own
    // and must come out as hue 0 and saturation 0. Each row is checked in both directions.
    for (const hsv_row &t : {hsv_row{255, 0, 0, 0, 255, 255}, hsv_row{0, 0, 255, 240, 255, 255}, hsv_row{0, 0, 0, 0, 0, 0},
                             hsv_row{0, 255, 0, 120, 255, 255}}) {
        int32_t h, s, v, r, g, b;
        rgb_to_hsv(t.r, t.g, t.b, h, s, v);
        EXPECT_EQ((std::vector<int32_t>{h, s, v}), (std::vector<int32_t>{t.h, t.s, t.v}));
        hsv_to_rgb(t.h, t.s, t.v, r, g, b);
        EXPECT_EQ((std::vector<int32_t>{r, g, b}), (std::vector<int32_t>{t.r, t.g, t.b}));
    }
    // The span counts both ends, so the full 32-bit range has 2 to the power 32 values, one more
    // than an unsigned 32-bit number can hold; the result has to be 64 bits wide.
    EXPECT_EQ(range_span(INT32_MAX, INT32_MIN), int64_t(1) << 32);

    const uint32_t key = 0xFFFF00FFu;
    // One pixel for each case: half-transparent red, the key colour, fully transparent white and
    // opaque blue. With the alpha channel off, the top byte has no say in the blend, so the white
    // pixel does get drawn.
    uint32_t src_px[4] = {0x80FF0000u, key, 0x00FFFFFFu, 0xFF0000FFu};
    skin_bitmap src{src_px, 2, 2, false, 2, nullptr};
    // The four blends, channel by channel: source s with alpha a over target d.
    auto mix = [](uint32_t s, uint32_t dw, auto channel) {
        // A blend keeps the target's top byte and mixes only the three colour bytes. 0x11 in d
        // occurs in no source pixel, so a result shows whether that byte was kept or copied.
        uint32_t out = dw & 0xFF000000u;
        for (int sh = 0; sh < 24; sh += 8)
            out |= (channel(s >> sh & 255, dw >> sh & 255) & 255) << sh;
        return out;
    };
    const uint32_t d = 0x11204060u;
    for (bool alpha_channel : {true, false}) {
        for (uint32_t g : {128u, 255u}) {
            uint32_t dst_px[4] = {d, d, d, d};
            skin_bitmap dst{dst_px, 2, 2, false, 2, nullptr};
            draw_options o;
            o.key = key, o.alpha = g, o.alpha_channel = alpha_channel, o.blend = true;
            blit_alpha(src, dst, 0, 0, 2, 2, 0, 0, o);
            for (int i = 0; i < 4; ++i) {
                uint32_t sw = src_px[i], a = sw >> 24, want;
                if (sw == key)
                    want = d; // key pixels never change the target
                else if (alpha_channel && a == 0)
                    want = d;
                else if (alpha_channel && g != 255)
                    want = mix(sw, d, [&](uint32_t sc, uint32_t dc) {
                        // Both alphas multiply. With g 128 and a 128 the product is 16384, so k is
                        // 255 - 64 = 191, and red gives (16320 + 32 * 191 + 128) >> 8 = 88. The
                        // source term is shifted once on its own and once together with the target
                        // term, which keeps eight more bits until the end.
                        uint32_t k = 255 - ((g * a + 128) >> 8);
                        return (((sc * g * a + 128) >> 8) + dc * k + 128) >> 8;
                    });
                else if (alpha_channel)
                    want = mix(sw, d, [&](uint32_t sc, uint32_t dc) { return ((255 - a) * dc + sc * a + 128) >> 8; });
                else if (g != 255)
                    want = mix(sw, d, [&](uint32_t sc, uint32_t dc) { return (sc * g + (255 - g) * dc + 128) >> 8; });
                else
                    want = sw; // the keyed copy takes all four bytes
                EXPECT_EQ(dst_px[i], want) << alpha_channel << " " << g << " pixel " << i;
            }
        }
    }
    // Hand-checked values: half-transparent red over the target, alpha channel, g 255.
    uint32_t one[1] = {d};
    skin_bitmap one_dst{one, 1, 1, false, 1, nullptr};
    draw_options ac;
    ac.key = key, ac.alpha_channel = true, ac.blend = true;
    blit_alpha(src, one_dst, 0, 0, 1, 1, 0, 0, ac);
    // Red is (127 * 32 + 255 * 128 + 128) >> 8 = 143 = 0x8F; green comes from 127 * 64 and blue
    // from 127 * 96, and 0x11 stays. Literal numbers catch a mistake that the formulas above and
    // the blit might share.
    EXPECT_EQ(one[0], 0x118F2030u);
    // Regions: runs of non-key pixels, row by row.
    uint32_t reg_px[8] = {key, 1, 2, key, 3, key, key, 4};
    skin_bitmap reg{reg_px, 4, 2, false, 4, nullptr};
    std::vector<skin_run> runs;
    ASSERT_TRUE(region_runs(reg, nullptr, key, runs, 100));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ((std::vector<int32_t>{runs[0].y, runs[0].x0, runs[0].x1}), (std::vector<int32_t>{0, 1, 3}));
    EXPECT_EQ((std::vector<int32_t>{runs[1].y, runs[1].x0, runs[1].x1}), (std::vector<int32_t>{1, 0, 1}));
    EXPECT_EQ((std::vector<int32_t>{runs[2].y, runs[2].x0, runs[2].x1}), (std::vector<int32_t>{1, 3, 4}));
    // Three runs don't fit a limit of 2, and the call reports that by returning false.
    EXPECT_FALSE(region_runs(reg, nullptr, key, runs, 2));

    // The GDI region of the runs holds exactly their rectangles.
    ASSERT_TRUE(region_runs(reg, nullptr, key, runs, 100));
    // 10 and 20 shift the runs, so row 0 with x from 1 to 3 becomes the rectangle 11, 20, 13, 21.
    // The test owns this GDI object and has to free it with DeleteObject.
    HRGN rgn = HRGN(region_from_runs(runs, 10, 20));
    ASSERT_NE(rgn, nullptr);
    // A first call without a buffer returns the size needed; the second fills it with a header
    // followed by nCount rectangles.
    DWORD size = GetRegionData(rgn, 0, nullptr);
    std::vector<uint8_t> buf(size);
    ASSERT_EQ(GetRegionData(rgn, size, reinterpret_cast<RGNDATA *>(buf.data())), size);
    auto *data = reinterpret_cast<RGNDATA *>(buf.data());
    std::vector<std::vector<long>> got;
    for (DWORD i = 0; i < data->rdh.nCount; ++i) {
        RECT r = reinterpret_cast<RECT *>(data->Buffer)[i];
        got.push_back({r.left, r.top, r.right, r.bottom});
    }
    EXPECT_EQ(got, (std::vector<std::vector<long>>{{11, 20, 13, 21}, {10, 21, 11, 22}, {13, 21, 14, 22}}));
    DeleteObject(rgn);
}

// An entry is found by its full path together with its transforms. Removing the file after the
// first acquire proves that the second one is served from memory, under another spelling of the
// name, and only raises the use count to 2.
TEST(skin_cache, shares_by_path_and_transforms)
{
    memory_env env;
    env.files[L"a.bmp"] = flat(2, 2, 0xFF808080u);
    bitmap_cache cache(&env);
    draw_options o;
    skin_bitmap first, second, other;
    ASSERT_TRUE(cache.acquire(first, L"a.bmp", o));
    env.files.erase(L"a.bmp");
    ASSERT_TRUE(cache.acquire(second, L"A.BMP", o));
    EXPECT_TRUE(first == second);
    EXPECT_EQ(cache.count(first), 2);
    hsv_transform t;
    int32_t v[12] = {0, 0, 0, 360, 255, 255, 0, 0, 0, 10, 255, 255};
    std::copy(v, v + 12, t.v);
    o.transforms.push_back(t);
    EXPECT_FALSE(cache.acquire(other, L"a.bmp", o)); // other transforms read the file again
    EXPECT_EQ(env.reads, 2);
    cache.release(first);
    EXPECT_EQ(cache.count(second), 1);
    cache.release(second);
    // Two releases for two successful acquires empty the cache, which also shows that the failed
    // acquire left no entry behind.
    EXPECT_EQ(cache.size(), 0u);
}

// Decodes the text a text element painted: each font cell is colour index + 1.
std::wstring painted_text(const skin &s, int32_t cells, int32_t y_top = 0)
{
    static const std::wstring chars = L"0123456789:' abcdefKMGT";
    std::vector<uint32_t> buf(100 * 20);
    skin_bitmap target{buf.data(), 100, 20, false, 100, nullptr};
    const_cast<skin &>(s).paint(target, nullptr);
    std::wstring out;
    for (int32_t i = 0; i < cells; ++i) {
        // Reads the top left pixel of each 4 pixel cell, counted from the left edge, so it only
        // understands text that starts at x 0. The background colour gives _, and a colour that is
        // no font cell gives ?.
        uint32_t p = buf[size_t(y_top) * 100 + size_t(i) * 4] & 0xFFFFFF;
        out += p == 0x102030 ? L'_' : p >= 1 && p <= chars.size() ? chars[p - 1] : L'?';
    }
    return out;
}

// Shows how digits limits a text and what the flags change. 123456 in 3 digits keeps the last
// three, or with l the first three; z fills up with zeros, r with blanks, and b empties a zero.
// Style e puts the unit letter after the leading part and cuts at the digit limit, so 12345678901
// becomes 12G34. Style t shows 90061 seconds, a day and 1:01:01, without the day, and in 5 digits
// without the seconds as well.
TEST_F(skin_case, text_styles)
{
    struct row {
        const char *keys;
        int64_t value;
        const wchar_t *shown;
    };
    const row rows[] = {
        {"style=n\ndigits=5\nflags=z\n", 42, L"00042"},     {"style=n\ndigits=5\nflags=r\n", 42, L"   42"},
        {"style=n\ndigits=5\n", 42, L"42"},                 {"style=n\ndigits=3\n", 123456, L"456"},
        {"style=n\ndigits=3\nflags=l\n", 123456, L"123"},   {"style=n\ndigits=5\nflags=b\n", 0, L""},
        {"style=n\ndigits=5\nflags=br\n", 0, L"     "},     {"style=e\ndigits=5\n", 999, L"999"},
        {"style=e\ndigits=5\n", 1000, L"1K000"},            {"style=e\ndigits=5\n", 1234567, L"1M234"},
        {"style=e\ndigits=5\n", 12345678901LL, L"12G34"},   {"style=h\ndigits=4\nflags=z\n", 255, L"00ff"},
        {"style=t\ndigits=5\n", 59, L"0'59"},               {"style=t\ndigits=5\n", 3600, L"1:00"},
        {"style=t\ndigits=5\n", 90061, L"1:01"},            {"style=t\ndigits=8\n", 90061, L"1:01:01"},
        {"style=t\ndigits=8\nflags=z\n", 90061, L"01:01:01"},
    };
    for (const row &r : rows) {
        skin fresh;
        std::string ini = std::string(all) +
                          "[disp1]\nvalue=cps\nmethod=text\nrect=0,0,40,10\nframewidth=4\nframeheight=5\nfontbitmap=font.bmp\n"
                          "fontbitmapchars=0123456789:' abcdefKMGT\n" + r.keys;
        doc.parse(ini.data(), ini.size());
        skin_read_context c;
        c.owner = &rec, c.services = &rec, c.doc = &doc, c.path = L"t.ini";
        skin_load(fresh, c, port_property_id);
        // The cast is unchecked and holds because method=text makes a text_display. The other
        // tests cast in the same way, so an element's index must match the method in the skin
        // text.
        auto *t = static_cast<text_display *>(fresh.elements[0].element.get());
        t->set_value64(1); // an empty first text would equal the initial one
        t->set_value64(r.value);
        EXPECT_EQ(t->shown(), r.shown) << r.keys << r.value;
        std::wstring want = std::wstring(r.shown);
        for (wchar_t &ch : want)
            if (ch == L' ')
                ch = L' ';
        std::wstring painted = painted_text(fresh, int32_t(want.size()));
        EXPECT_EQ(painted, want) << r.keys;
        rec.rects.clear();
        t->set_value64(r.value);
        EXPECT_TRUE(rec.rects.empty()) << "a repeated text invalidates nothing";
    }
}

// The text 42 is 8 x 5 pixels in a rectangle of 40 x 10. r gives x = 40 - 8 = 32 and c half of
// that, 16; b gives y = 10 - 5 = 5 and m half of that, 2. Where letters clash, r wins over c and b
// over m. Without a letter for a direction the text sits at the left or at the top.
TEST_F(skin_case, text_placement)
{
    struct row {
        const char *format;
        int32_t x, y;
    };
    // rect 0,0,40,10 with 2 characters of 4 x 5.
    for (const row &r : {row{"rb", 32, 5}, row{"cr", 32, 0}, row{"bm", 0, 5}, row{"c", 16, 0}, row{"m", 0, 2}}) {
        skin fresh;
        std::string ini = std::string(all) + "[disp1]\nvalue=cps\nmethod=text\nrect=0,0,40,10\ndigits=5\nframewidth=4\n"
                                             "frameheight=5\nfontbitmap=font.bmp\nfontbitmapchars=0123456789\nformat=" +
                          r.format + "\n";
        doc.parse(ini.data(), ini.size());
        skin_read_context c;
        c.owner = &rec, c.services = &rec, c.doc = &doc, c.path = L"t.ini";
        skin_load(fresh, c, port_property_id);
        fresh.elements[0].element->set_value64(42);
        std::vector<uint32_t> buf(100 * 20);
        skin_bitmap target{buf.data(), 100, 20, false, 100, nullptr};
        fresh.paint(target, nullptr);
        EXPECT_EQ(buf[size_t(r.y) * 100 + size_t(r.x)] & 0xFFFFFF, 5u) << r.format; // '4'
        EXPECT_EQ(buf[size_t(r.y) * 100 + size_t(r.x) + 4] & 0xFFFFFF, 3u) << r.format; // '2'
    }
}

TEST_F(skin_case, text_font_two_cells_high_gives_a_gradient_that_stays_inside_the_font)
{
    // One glyph 4 x 10 whose rows carry their number: each character of
    // "8888" takes its row offset from its place in the text (0, 2, 5 of a
    // cell height 5); the last one, at 7, would read past the font's bottom
    // and takes the lowest whole cell instead.
    std::vector<uint32_t> glyph(4 * 10);
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            glyph[y * 4 + x] = 0xFF000000u | (y + 1) << 8;
    rec.env.files[L"font2.bmp"] = bmp32(4, 10, glyph);
    ASSERT_EQ(load(std::string(all) + "[disp1]\nvalue=cps\nmethod=text\nrect=0,0,40,10\ndigits=4\nframewidth=4\n"
                                      "frameheight=5\nfontbitmap=font2.bmp\nfontbitmapchars=8\n"),
              L"");
    s.elements[0].element->set_text(L"8888");
    std::vector<uint32_t> buf(100 * 20);
    skin_bitmap target{buf.data(), 100, 20, false, 100, nullptr};
    s.paint(target, nullptr);
    // The places follow i * 10 / 4 rounded down: 0, 2, 5 and 7. A cell from 7 would end at 12 in a
    // font 10 rows high, so the last one is held at 10 - 5 = 5.
    const uint32_t top[] = {0, 2, 5, 5};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(buf[4 * i] >> 8 & 0xFF, top[i] + 1) << "character " << i;
        // The fifth painted row must come from four rows further down the font, so the cell is
        // whole: offset 2 shows the row colours 3 to 7.
        EXPECT_EQ(buf[4 * 100 + 4 * i] >> 8 & 0xFF, top[i] + 5) << "character " << i << ", its last row";
    }
}

TEST_F(skin_case, animation_slider_motion)
{
    ASSERT_EQ(load(std::string(all) +
                   "[disp1]\nvalue=cps\nmethod=animation\nrect=0,0,10,10\nbitmap=strip10.bmp\nmax=100\nframes=10\n"
                   "[disp2]\nvalue=cps\nmethod=animation\nrect=0,0,10,10\nbitmap=strip10.bmp\nmax=100\nbreak1=50\nframes=5\nframes2=5\n"
                   "[disp3]\nvalue=cps\nmethod=slider\nrect=0,0,10,10\nbitmap=strip10.bmp\nmax=100\nframes=10\nstepsize=5\nupdatetime=100\n"
                   "[disp4]\nvalue=cps\nmethod=motion\nrect=0,0,10,10\nbitmap=strip4.bmp\nupdatetime=100\nmin=1\nmax=5\n"
                   "[disp5]\nvalue=cps\nmethod=motion\nrect=0,0,10,10\nbitmap=strip4.bmp\nupdatetime=100\nmin=1\nmax=5\nidleframe=1\npause=1000\n"),
              L"");
    auto *a = static_cast<animation_display *>(s.elements[0].element.get());
    // The 101 values from 0 to 100 share ten frames, so 10 * 10 / 101 is still frame 0 and 100 *
    // 10 / 101 is frame 9. Values outside the range count as its nearest end.
    for (auto [v, f] : std::vector<std::pair<int, int>>{{0, 0}, {9, 0}, {10, 0}, {100, 9}, {-5, 0}, {250, 9}}) {
        a->set_value(v);
        EXPECT_EQ(a->shown_frame(), f) << v;
    }
    auto *b = static_cast<animation_display *>(s.elements[1].element.get());
    // Each part of the range has 5 frames, but the top value shows frame 8: the parts share frame
    // 4, so together they are numbered 0 to 8.
    for (auto [v, f] : std::vector<std::pair<int, int>>{{49, 4}, {50, 4}, {100, 8}}) {
        b->set_value(v);
        EXPECT_EQ(b->shown_frame(), f) << v;
    }
    // The break moves with the maximum and keeps its share of the range: 50 of 100 becomes 100 of
    // 200.
    b->set_maximum(200);
    EXPECT_EQ(b->break1(), 100);
    // Slider: 0 -> 5 -> 10 -> 12 at one step per 100 ms, fed every 40 ms.
    auto *sl = static_cast<slider_display *>(s.elements[2].element.get());
    std::vector<int32_t> positions;
    rec.now += 100;
    sl->set_value(0);
    // The slider is fed more often than it may move, yet makes at most one step of 5 in 100 ms.
    // The last step is only 2, because it stops at the target instead of passing it. positions
    // takes a value only when it changes, so the number of calls between two steps doesn't matter.
    for (int i = 0; i < 20; ++i) {
        rec.now += 40;
        sl->set_value(12);
        if (positions.empty() || positions.back() != sl->last())
            positions.push_back(sl->last());
    }
    EXPECT_EQ(positions, (std::vector<int32_t>{0, 5, 10, 12}));
    auto *m = static_cast<motion_display *>(s.elements[3].element.get());
    auto *mi = static_cast<motion_display *>(s.elements[4].element.get());
    EXPECT_EQ(m->shown_frame(), -1);
    std::vector<int32_t> frames, idle_frames;
    for (int i = 0; i < 9; ++i) {
        rec.now += 100;
        // 3 lies between min 1 and max 5, which keeps the motion going. The clock moves on by
        // exactly one updatetime per round, so each call brings the next frame.
        m->set_value(3);
        mi->set_value(3);
        frames.push_back(m->shown_frame());
        idle_frames.push_back(mi->shown_frame());
    }
    EXPECT_EQ(frames, (std::vector<int32_t>{0, 1, 2, 3, 0, 1, 2, 3, 0}));
    // idleframe with pause 1000: 1 2 3, then the last frame stays for 1000 ms.
    EXPECT_EQ(idle_frames, (std::vector<int32_t>{1, 2, 3, 3, 3, 3, 3, 3, 3}));
    rec.now += 1000;
    mi->set_value(3);
    EXPECT_EQ(mi->shown_frame(), 1);
    rec.now += 100;
    // 9 is outside 1 to 5, which stops the motion and shows frame 0, the one that the cycle with
    // idleframe=1 leaves out.
    mi->set_value(9);
    EXPECT_EQ(mi->shown_frame(), 0);
}

TEST_F(skin_case, history_and_delta)
{
    std::string bar = "method=animation\nrect=0,0,10,10\nbitmap=strip10.bmp\nmax=100000\nframes=10\n";
    ASSERT_EQ(load(std::string(all) +
                   "[disp1]\nvalue=cps\nmethod=history\nhistorysize=3\nupdatetime=1000\nhdisp1=bar\nhdisp2=bar\nhdisp3=bar\n"
                   "[disp2]\nvalue=cps\nmethod=history\nhistorysize=2\nupdatetime=1\nmax=1000\nmaxadjusttime=60000\n"
                   "maxsteps=1000, 10000, 100000\nmaxdisp1=-scale\nhdisp1=bar\nhdisp2=bar\n"
                   "[disp3]\nvalue=cps\nmethod=delta\nupdatetime=1000\ndisp=num\n"
                   "[scale]\n" + text_ok + "[num]\n" + text_ok + "[bar]\n" + bar),
              L"");
    auto *h = static_cast<history_display *>(s.elements[0].element.get());
    for (int v : {10, 20, 30})
        h->set_value(v);
    // The values fed up to the end of the period become one sample, their mean: (10 + 20 + 30 +
    // 40) / 4 = 25. New samples enter at the end of the list, and places not yet filled are 0.
    rec.now += 1000;
    h->set_value(40);
    EXPECT_EQ(h->samples(), (std::vector<int32_t>{0, 0, 25}));
    auto *h2 = static_cast<history_display *>(s.elements[1].element.get());
    rec.now += 1;
    // 5000 is above the maximum of 1000, so the next entry of maxsteps that holds it, 10000, is
    // taken at once.
    h2->set_value(5000);
    EXPECT_EQ(h2->max(), 10000);
    rec.now += 1;
    h2->set_value(10);
    rec.now += 1;
    h2->set_value(10); // 5000 has left the history: the check starts waiting
    rec.now += 59998;
    h2->set_value(10);
    EXPECT_EQ(h2->max(), 10000);
    // One more millisecond ends the waiting time, and the maximum falls to 1000, the lowest step,
    // which still holds the samples of 10. Growing is immediate while shrinking waits, so a short
    // dip leaves the scale as it is.
    rec.now += 1;
    h2->set_value(10);
    EXPECT_EQ(h2->max(), 1000);
    // Delta: a counter rising 500 per second shows 500 once two samples are in.
    std::vector<std::wstring> shown;
    int32_t counter = 0;
    for (int i = 0; i < 4; ++i) {
        rec.now += 1000;
        counter += 500;
        s.elements[2].element->set_value(counter);
        // The bars of the first two elements cover the same pixels as num, so this reading depends
        // on disp3 being painted after them. Only the last text is checked, since a rate needs
        // earlier samples to compare with.
        shown.push_back(painted_text(s, 3));
    }
    EXPECT_EQ(shown.back().substr(0, 3), L"500");
}

TEST_F(skin_case, active_area_states_fades_and_regions)
{
    // Strip of 3 frames 10 x 10: frame 2 has only its left half opaque.
    std::vector<uint32_t> px(30 * 10, 0xFF00FF00u);
    for (int y = 0; y < 10; ++y)
        for (int x = 25; x < 30; ++x)
            px[size_t(y) * 30 + size_t(x)] = 0xFFFF00FFu;
    rec.env.files[L"area.bmp"] = bmp32(30, 10, px);
    ASSERT_EQ(load(std::string(all) +
                   "[disp1]\nmethod=activearea\nrect=0,0,10,10\naction=none\nbitmap=area.bmp\nregions=0\n"
                   "[disp2]\nmethod=activearea\nrect=20,0,30,10\naction=none\nbitmap=area.bmp\nregions=1\n"
                   "[disp3]\nmethod=activearea\nrect=40,0,50,10\naction=none\nbitmap=area.bmp\nblend_time=250\n"),
              L"");
    // The third argument of on_mouse is the event: 1 and 0 are the button going down and up, and 2
    // is a move without a button change. The result tells whether the area took the event. State 0
    // is normal, 1 pressed and 2 with the mouse over the area.
    auto *a = static_cast<active_area *>(s.elements[0].element.get());
    EXPECT_TRUE(a->on_mouse(5, 5, 1));
    EXPECT_EQ(a->state(), 1);
    EXPECT_TRUE(a->on_mouse(5, 5, 0));
    EXPECT_EQ(a->state(), 2);
    // A press inside followed by a release outside puts the area back to normal, and that release
    // isn't taken.
    a->on_mouse(5, 5, 1);
    EXPECT_FALSE(a->on_mouse(60, 5, 0));
    EXPECT_EQ(a->state(), 0);
    EXPECT_TRUE(a->on_mouse(9, 9, 2)); // regions 0: the whole rectangle
    auto *r = static_cast<active_area *>(s.elements[1].element.get());
    // x 22 is column 2 of frame 2, which is opaque, while x 27 is column 7, past the five opaque
    // ones. Both lie inside the rectangle, so the difference comes from the region alone.
    EXPECT_TRUE(r->on_mouse(22, 5, 2));
    EXPECT_FALSE(r->on_mouse(27, 5, 2)); // transparent half of frame 2
    // Cross-fade: 25, 50 ... 250, the eleventh tick ends it.
    rec.fade = true;
    auto *f = static_cast<active_area *>(s.elements[2].element.get());
    rec.cursor_x = 42, rec.cursor_y = 5; // the mouse stays: no fade back
    f->on_mouse(42, 5, 2);
    ASSERT_TRUE(f->fading());
    std::vector<uint32_t> alphas;
    int ticks = 0;
    // The bound of 20 keeps a fade that doesn't end from hanging the test. Ten steps of 255 / 10 =
    // 25 reach 250; the tick after that ends the fade, so its alpha is not collected.
    while (f->fading() && ticks < 20) {
        rec.tick_timers();
        ++ticks;
        if (f->fading())
            alphas.push_back(f->alpha_new());
    }
    EXPECT_EQ(ticks, 11);
    EXPECT_EQ(alphas.front(), 25u);
    EXPECT_EQ(alphas.back(), 250u);
    // The fade must give its timer back when it ends, or the timer would go on ticking for
    // nothing.
    EXPECT_TRUE(rec.timers.empty());
    rec.fade = false;
    f->on_mouse(80, 5, 2);
    EXPECT_FALSE(f->fading());
    EXPECT_EQ(f->state(), 0);
}

TEST_F(skin_case, area_cross_fade_shorter_than_its_steps_still_ends)
{
    // blend_in 250 against the alpha 255 in 10 steps: 5 / 10 would be a step
    // of 0 and a fade that never ends (the area taking no mouse event again);
    // the step is at least 1, so the fade ends on the fifth tick.
    rec.env.files[L"area2.bmp"] = flat(30, 10, 0xFF00FF00u);
    ASSERT_EQ(load(std::string(all) + "[disp1]\nmethod=activearea\nrect=0,0,10,10\naction=none\nbitmap=area2.bmp\n"
                                      "blend_in=250\nblend_time=250\n"),
              L"");
    rec.fade = true;
    rec.cursor_x = 5, rec.cursor_y = 5;
    auto *a = static_cast<active_area *>(s.elements[0].element.get());
    a->on_mouse(5, 5, 2);
    ASSERT_TRUE(a->fading());
    int ticks = 0;
    while (a->fading() && ticks < 20) {
        rec.tick_timers();
        ++ticks;
    }
    EXPECT_EQ(ticks, 5);
    EXPECT_TRUE(a->on_mouse(5, 5, 1));
    EXPECT_EQ(a->state(), 1);
}

TEST_F(skin_case, area_cross_fade_starts_the_old_picture_at_blend_out)
{
    // alpha_val 128 with blend_out 255: the normal picture (white) fades out
    // from full opacity, above the element's alpha, while the hover picture
    // (all key colour, so it adds nothing) fades in.
    std::vector<uint32_t> px(30 * 10, 0xFFFFFFFFu);
    // Columns 20 to 29 are frame 2, the hover picture. In the key colour it leaves the measured
    // pixel to the normal picture alone.
    for (size_t i = 0; i < px.size(); ++i)
        if (i % 30 >= 20)
            px[i] = 0xFFFF00FFu;
    rec.env.files[L"fadeout.bmp"] = bmp32(30, 10, px);
    ASSERT_EQ(load(std::string(all) + "[disp1]\nmethod=activearea\nrect=0,0,10,10\naction=none\nbitmap=fadeout.bmp\n"
                                      "alpha_val=128\nblend_out=255\nblend_time=250\n"),
              L"");
    rec.fade = true;
    rec.cursor_x = 5, rec.cursor_y = 5;
    auto *a = static_cast<active_area *>(s.elements[0].element.get());
    // Paints only this element on opaque black and reads one blue byte. White at alpha A over
    // black gives (255 * A + 128) >> 8, so an alpha of 128 reads back as 128 and one of 243 as
    // 242.
    auto painted = [&] {
        std::vector<uint32_t> buf(100 * 20, 0xFF000000u);
        skin_bitmap target{buf.data(), 100, 20, false, 100, nullptr};
        a->paint(target, nullptr);
        return buf[5 * 100 + 5] & 0xFF;
    };
    EXPECT_EQ(painted(), 128u) << "no fade: the element's alpha";
    a->on_mouse(5, 5, 2);
    ASSERT_TRUE(a->fading());
    EXPECT_EQ(a->alpha_old(), 255u);
    EXPECT_EQ(painted(), 255u) << "the fade starts the normal picture at blend_out";
    rec.tick_timers(); // 255 - 12 (128 / 10 a step)
    EXPECT_EQ(a->alpha_old(), 243u);
    EXPECT_EQ(painted(), (255u * 243u + 128u) >> 8);
}

TEST_F(skin_case, areas_whose_pictures_are_all_key_colour_react_on_their_rectangle)
{
    // Invisible buttons: a strip of 4 frames 10 x 10 all in the key colour
    // gives no hit region, whatever "regions" says.
    rec.env.files[L"clear.bmp"] = flat(40, 10, 0xFFFF00FFu);
    std::string ini = all;
    for (int n = 1; n <= 3; ++n)
        ini += "[disp" + std::to_string(n) + "]\nmethod=activearea\nrect=" + std::to_string(20 * n) + ",0," +
               std::to_string(20 * n + 10) + ",10\naction=none\nbitmap=clear.bmp\nregions=" + std::to_string(n) +
               "\n";
    ASSERT_EQ(load(ini), L"");
    for (int n = 1; n <= 3; ++n) {
        auto *a = static_cast<active_area *>(s.elements[size_t(n - 1)].element.get());
        // These are the first column, the middle and the last column of the rectangle; its right
        // edge, 20 * n + 10, already counts as outside.
        for (int32_t x : {20 * n, 20 * n + 5, 20 * n + 9}) {
            EXPECT_TRUE(a->on_mouse(x, 5, 2)) << "regions " << n << " x " << x;
            EXPECT_EQ(a->state(), 2) << "regions " << n;
            EXPECT_TRUE(a->on_mouse(x, 5, 1)) << "regions " << n;
            EXPECT_TRUE(a->on_mouse(x, 5, 0)) << "regions " << n;
        }
        EXPECT_FALSE(a->on_mouse(20 * n + 10, 5, 2)) << "regions " << n;
    }
}

// A matching language number wins; otherwise the entry without a number is used, as for 1036. 2055
// is 0x807, whose low ten bits, the primary language, are 7, so the entry for 7 fits. With neither
// of these, an entry for another language still serves: 1031:x.exe is used for 1033. Blanks around
// the colon don't count.
TEST(skin_actions, language_targets)
{
    struct row {
        std::vector<std::wstring> entries;
        uint32_t language;
        const wchar_t *target;
    };
    const row rows[] = {
        {{L"1031:de.htm", L"1033:en.htm", L"en.htm"}, 1033, L"en.htm"},
        {{L"1031:de.htm", L"1033:en.htm", L"en.htm"}, 1031, L"de.htm"},
        {{L"1031:de.htm", L"1033:en.htm", L"en.htm"}, 1036, L"en.htm"},
        {{L"7:de.htm", L"en.htm"}, 2055, L"de.htm"},
        {{L"1031:x.exe"}, 1033, L"x.exe"},
        {{L"1031 : y.exe"}, 1031, L"y.exe"},
    };
    for (const row &r : rows)
        EXPECT_EQ(action_area::choose_target(r.entries, r.language), r.target);
}

TEST_F(skin_case, actions_run)
{
    ASSERT_EQ(load(std::string(all) +
                   "[disp1]\nmethod=activearea\nrect=0,0,10,10\naction=exec\ntarget=www.x\n"
                   "[disp2]\nmethod=activearea\nrect=10,0,20,10\naction=exec\ntarget=run.exe\nparameters=-q\nflags=hc\n"
                   "[disp3]\nmethod=activearea\nrect=20,0,30,10\naction=exec\ntarget=run.exe\nflags=wi\n"
                   "[disp4]\nmethod=activearea\nrect=30,0,40,10\naction=disconnect\nflags=i\n"
                   "[disp5]\nmethod=activearea\nrect=40,0,50,10\naction=minimize\n"
                   "[disp6]\nmethod=activearea\nrect=50,0,60,10\naction=sync\n"
                   "[disp7]\nmethod=activearea\nrect=60,0,70,10\naction=logoff\n"),
              L"");
    // Each area gets both events, but only the one whose rectangle holds x may act. Down has to
    // come before up, since the action belongs to a full click.
    auto click = [&](int32_t x) {
        for (skin_element &e : s.elements)
            e.element->on_mouse(x, 5, 1);
        for (skin_element &e : s.elements)
            e.element->on_mouse(x, 5, 0);
    };
    click(5);
    click(15);
    EXPECT_EQ(rec.calls, (std::vector<std::wstring>{L"url www.x C:\\zorv\\zorvtmp.url", L"exec run.exe|-q|C:\\zorv|h"}));
    rec.calls.clear();
    click(25); // waits for a connection: latched, with the box
    auto *w = static_cast<action_area *>(s.elements[2].element.get());
    EXPECT_EQ(w->state(), 3);
    EXPECT_TRUE(w->waiting());
    EXPECT_EQ(rec.calls, (std::vector<std::wstring>{L"waitbox actionwait"}));
    w->on_mouse(90, 5, 2);
    EXPECT_EQ(w->state(), 3); // latched stays latched on leave
    // With the connection still down, a tick must change nothing, and the wait box stays the only
    // call. Once ras_up is set, the next tick runs the waiting action and releases the latch.
    rec.tick_timers();
    EXPECT_EQ(rec.calls.size(), 1u);
    rec.ras_up = true;
    rec.tick_timers();
    EXPECT_EQ(rec.calls.back(), L"exec run.exe|||n");
    EXPECT_EQ(w->state(), 0);
    EXPECT_FALSE(w->waiting());
    rec.calls.clear();
    // Three cases in a row: busy and yes asks and then disconnects port 0, the index of this
    // window; busy and no only asks; an idle port brings no question at all. That makes two
    // questions and one disconnect.
    click(35);
    rec.yes = false;
    click(35);
    rec.busy = false;
    click(35);
    EXPECT_EQ(rec.calls, (std::vector<std::wstring>{L"ask discask", L"disconnect 0 21 StWn", L"ask discask"}));
    rec.calls.clear();
    click(45);
    click(55);
    click(65);
    EXPECT_EQ(rec.calls, (std::vector<std::wstring>{L"show 0 00", L"sync", L"hangup"}));
}

} // namespace
