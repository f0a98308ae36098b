// make bench: a wizard page from its start to Next against a bare modal
// dialog of an empty template (both created and ended the same way), and
// progress_set through the progress page's thread against the same calls
// under "silent". Ratios of times measured in this one run.
#include "setup/wizard/progress_window.h"
#include "setup/wizard/wizard_pages.h"
#include "testtools/bench.h"

#include <windows.h>

#include <cstdio>

namespace {

// A notes page that the user leaves with Next as soon as it is shown.
class next_at_once : public notes_page {
public:
    bool on_message(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) override
    {
        if (message == WM_INITDIALOG)
            PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(wiz_id_ok, BN_CLICKED), 0);
        return notes_page::on_message(dialog, message, wparam, lparam);
    }
};

INT_PTR CALLBACK bare_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    if (message == WM_INITDIALOG) {
        PostMessageA(dialog, WM_COMMAND, IDOK, 0);
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wparam) == IDOK) {
        EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}

struct empty_template {
    DLGTEMPLATE header;
    WORD menu, window_class, title;
} const empty = {{WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, 0, 0, 0, 400, 250}, 0, 0, 0};

} // namespace

int main()
{
    bench_options few;
    few.runs = 7;
    bench_begin("wizard page, start to Next");
    const bench_time bare_ns = bench_time_ns(
        [] {
            DialogBoxIndirectParamA(GetModuleHandleA(nullptr), &empty.header, GetDesktopWindow(), bare_proc, 0);
        },
        few);
    const bench_time page_ns = bench_time_ns(
        [] {
            next_at_once page;
            page.title = L"Zorv - Installation";
            page.subtitle = L"Ready to install";
            page.advert = L"Zorv DSL/ISDN\nDriver Setup";
            page.ok_caption = L"&Next >";
            page.back_caption = L"< &Back";
            page.cancel_caption = L"Cancel";
            page.text = L"Setup will install into C:\\Program Files\\Zorv";
            bench_keep(uint64_t(page.run(GetDesktopWindow())));
        },
        few);
    bench_line("bare DialogBoxParam, empty template", 0, bare_ns);
    bench_line("notes page with picture and advert", 0, page_ns, {{"bare dialog", bare_ns}});

    bench_begin("progress_set");
    const std::wstring title = L"Zorv - Installation", step = L"Copying files";
    progress_begin(&title, nullptr, nullptr, &step);
    static int percent = 0;
    const bench_time shown_ns = bench_time_ns([] { progress_set(percent++ % 101, nullptr); });
    progress_end();
    progress_silent = true;
    const bench_time silent_ns = bench_time_ns([] { progress_set(percent++ % 101, nullptr); });
    progress_silent = false;
    bench_line("progress_set, silent", 0, silent_ns);
    bench_line("progress_set through the page thread", 0, shown_ns, {{"silent", silent_ns}});
    printf("progress_set calls/s through the page thread: %.0f\n", 1e9 / shown_ns);
    return 0;
}
