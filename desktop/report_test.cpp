// The report on request and at a call's end, in process: the page written
// for a program without used ports (head and tail only), and the automatic
// report that the call-end side posts to the window. The shell finds no
// viewer for .hta here; the real program with calls, a viewer and a browser
// is desktop/report_e2e_test.py.
#include "desktop/report.h"

#include "lib/file_test_support.h"
#include "lib/home_settings.h"
#include "lib/ml.h"
#include "lib/wnd.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

void set_ml_text(const wchar_t *id, const wchar_t *text)
{
    ml_text_entry e;
    e.values.push_back(text);
    ml_program().texts[id] = e;
}

std::string utf16_page(const std::string &text)
{
    std::string out("\xFF\xFE", 2);
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

class report_test : public testing::Test {
protected:
    wnd w;
    std::wstring page;
    std::string want;

    void SetUp() override
    {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        static int number = 0;
        home_dir = std::wstring(tmp) + L"zv_report_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                   std::to_wstring(++number) + L"\\";
        CreateDirectoryW(home_dir.c_str(), nullptr);
        set_ml_text(L"report_tpl", L"t.tpl");
        set_ml_text(L"yes", L"yes");
        set_ml_text(L"no", L"no");
        ASSERT_TRUE(file_testing::put_bytes(home_dir + L"t.tpl", "H #ports_used# #state# #year#\r\n"
                                                                 "<!--#PORT_START#-->\r\nB #port_name#\r\n"
                                                                 "<!--#PORT_END#-->\r\nT #phone_num#\r\n"));
        ASSERT_TRUE(w.create(0, nullptr, nullptr, nullptr, L"report test", WS_OVERLAPPED, 0, nullptr, nullptr,
                             GetModuleHandleW(nullptr)));
        report_start(&w);
        page = home_dir + L"report.hta";
        SYSTEMTIME now;
        GetLocalTime(&now);
        want = utf16_page("H 0 - " + std::to_string(now.wYear) + "\r\nT -\r\n");
    }
    void TearDown() override
    {
        w.destroy();
        for (const wchar_t *f : {L"report.hta", L"t.tpl", L"zorv.ini"})
            DeleteFileW((home_dir + f).c_str());
        RemoveDirectoryW(home_dir.c_str());
    }
    // Handles what the window's queue holds until the page exists (bounded).
    void pump()
    {
        MSG m;
        for (int i = 0; i < 3000; ++i) {
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&m);
            if (GetFileAttributesW(page.c_str()) != INVALID_FILE_ATTRIBUTES)
                return;
            Sleep(10);
        }
    }
};

TEST_F(report_test, no_used_port_and_the_posted_report)
{
    report_show(false, -1);
    EXPECT_EQ(file_testing::get_bytes(page), want) << "written at once on the window's thread";

    DeleteFileW(page.c_str());
    report_show(true, 0);
    EXPECT_EQ(file_testing::get_bytes(page), "<missing>") << "the call-end report is posted";
    pump();
    EXPECT_EQ(file_testing::get_bytes(page), want);
}

TEST_F(report_test, noautoreport_leaves_the_request)
{
    ASSERT_TRUE(file_testing::put_bytes(home_dir + L"zorv.ini", "[Zorv]\r\nnoautoreport=1\r\n"));
    const std::wstring dir = home_dir;
    ini_locate_in(dir);
    report_show(true, 0);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&m);
    EXPECT_EQ(file_testing::get_bytes(page), "<missing>") << "no report at a call's end";
    report_show(false, -1);
    EXPECT_EQ(file_testing::get_bytes(page), want) << "the request still shows it";
}

} // namespace
