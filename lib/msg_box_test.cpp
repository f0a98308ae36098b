// The message boxes, shown for real and read and answered with the window test
// tool from the test's own main thread while a worker thread waits in the box.
#include "lib/msg_box.h"

#include "lib/aw_trap.h"
#include "lib/ml.h"
#include "testtools/wintool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include "testtools/test_thread.h"
#include <vector>

namespace {

const DWORD self = GetCurrentProcessId();

ULONGLONG now() { return wt_ms(); }

// A box call on a thread of its own; its answer and how long it took.
class box_call {
public:
    template <class F>
    explicit box_call(F f)
        : thread_([this, f] {
              ULONGLONG t0 = now();
              int r = f();
              elapsed_ms = now() - t0;
              result = r;
          })
    {
    }
    ~box_call()
    {
        if (thread_.joinable())
            thread_.join();
    }
    // The answer, or -1 when the call did not return within the time.
    int wait(unsigned timeout_ms)
    {
        ULONGLONG end = now() + timeout_ms;
        while (result.load() == -1 && now() < end)
            Sleep(10);
        return result.load();
    }
    std::atomic<int> result{-1};
    std::atomic<ULONGLONG> elapsed_ms{0};

private:
    test_thread thread_;
};

wt_window wait_own_box(const std::wstring &title, const std::wstring &text_part = L"")
{
    wt_filter f;
    f.pid = self;
    f.title = title;
    f.text_contains = text_part;
    f.visible_only = true;
    return wt_wait_box(f, 5000);
}

void set_ml_text(const wchar_t *id, const wchar_t *text)
{
    ml_text_entry e;
    e.values.push_back(text);
    ml_program().texts[id] = e;
}

// The counts the boxes set into their text controls, as they are set (a look
// at the box now and then could miss one on a loaded machine).
struct shown_text {
    HWND control;
    std::wstring text;
    bool operator==(const shown_text &o) const { return control == o.control && text == o.text; }
};
test_mutex shown_lock;
std::vector<shown_text> shown_counts;
void record_count(HWND control, const std::wstring &text)
{
    {
        std::lock_guard<test_mutex> hold(shown_lock);
        shown_counts.push_back({control, text});
    }
    msg_box_set_window_text(control, text);
}
std::vector<shown_text> counts_shown()
{
    std::lock_guard<test_mutex> hold(shown_lock);
    return shown_counts;
}
// The box's text control (read while the box is there).
HWND text_control(HWND box) { return GetDlgItem(box, 0xFFFF); }
// The texts this control was given.
std::vector<std::wstring> counts_of(HWND control)
{
    std::vector<std::wstring> texts;
    for (const shown_text &t : counts_shown())
        if (t.control == control)
            texts.push_back(t.text);
    return texts;
}
// Waits (the bound only ends a wait for a count that never comes) until the
// text control was given this text.
bool wait_count(HWND control, const std::wstring &text)
{
    for (ULONGLONG end = now() + 30000; now() < end; Sleep(10)) {
        std::vector<std::wstring> texts = counts_of(control);
        if (std::find(texts.begin(), texts.end(), text) != texts.end())
            return true;
    }
    return false;
}

class MsgBoxTest : public testing::Test {
protected:
    void SetUp() override
    {
        set_ml_text(L"second", L"second");
        set_ml_text(L"seconds", L"seconds");
        {
            std::lock_guard<test_mutex> hold(shown_lock);
            shown_counts.clear();
        }
        msg_box_set_text = record_count;
    }
    void TearDown() override
    {
        msg_box_set_text = msg_box_set_window_text;
        // No box of this process may outlive its test.
        wt_filter f;
        f.pid = self;
        f.class_name = L"#32770";
        f.visible_only = true;
        for (const wt_window &w : wt_find_all(f)) {
            ADD_FAILURE() << "box left open: " << wt_utf8(w.title);
            wt_command(w.hwnd, IDCANCEL);
        }
    }
};

// What msg_box_indirect hands to MessageBoxIndirect (the wide side).
MSGBOXPARAMSW seen_params;
std::wstring seen_text, seen_caption;
int recorded_answer = IDOK;
int WINAPI record_box(const MSGBOXPARAMSW *p)
{
    seen_params = *p;
    seen_text = p->lpszText;
    seen_caption = p->lpszCaption;
    return recorded_answer;
}

} // namespace

TEST_F(MsgBoxTest, StopBoxIsSystemModalWithBannerTextAndOk)
{
    const std::wstring text = L"Unable to load VxD";
    box_call call([&] { return msg_box(text); });
    wt_window box = wait_own_box(L"Zorv/Win v5.24   DSL/ISDN");
    ASSERT_TRUE(box.hwnd) << "no stop box";
    EXPECT_EQ(wt_box_text(box.hwnd), text);
    std::vector<wt_control> buttons = wt_buttons(box.hwnd);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0].id, IDOK);
    EXPECT_TRUE(GetWindowLongW(box.hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) << "system modal";
    // The stop icon: a static control showing the system's hand icon.
    bool hand = false;
    for (const wt_control &c : wt_children(box.hwnd)) {
        LRESULT icon = 0;
        if ((c.style & SS_TYPEMASK) == SS_ICON && wt_send(c.hwnd, STM_GETICON, 0, 0, &icon))
            hand = hand || HICON(icon) == LoadIconW(nullptr, MAKEINTRESOURCEW(32513));
    }
    EXPECT_TRUE(hand) << "no stop icon";
    EXPECT_EQ(call.result.load(), -1) << "returned before the user closed it";
    ASSERT_TRUE(wt_press(box.hwnd, L"OK"));
    EXPECT_EQ(call.wait(3000), IDOK);
    EXPECT_TRUE(wt_wait_gone(box.hwnd, 2000));
}

TEST_F(MsgBoxTest, IndirectFillsOwnerModuleStyleAndProgramIcon)
{
    aw_side_scope wide(true);
    aw_wide.MessageBoxIndirectW = record_box;
    struct {
        HWND owner;
        UINT style;
        HWND want_owner;
        DWORD want_style;
        bool user_icon;
    } cases[] = {
        {nullptr, MB_SYSTEMMODAL | MB_ICONHAND, GetDesktopWindow(), MB_SYSTEMMODAL | MB_ICONHAND | MB_SETFOREGROUND, false},
        {HWND(0x1234), MB_OKCANCEL | MB_ICONINFORMATION, HWND(0x1234), MB_OKCANCEL | MB_USERICON | MB_SETFOREGROUND, true},
        {nullptr, MB_YESNO | MB_ICONQUESTION, GetDesktopWindow(), MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND, false},
    };
    for (const auto &c : cases) {
        recorded_answer = IDCANCEL;
        EXPECT_EQ(msg_box_indirect(c.owner, L"text", L"caption", c.style), IDCANCEL);
        EXPECT_EQ(seen_params.cbSize, sizeof(MSGBOXPARAMSW));
        EXPECT_EQ(seen_params.hwndOwner, c.want_owner);
        EXPECT_EQ(seen_params.hInstance, GetModuleHandleW(nullptr));
        EXPECT_EQ(seen_params.dwStyle, c.want_style) << std::hex << c.style;
        EXPECT_EQ(seen_params.lpszIcon, c.user_icon ? MAKEINTRESOURCEW(103) : nullptr);
        EXPECT_EQ(seen_params.dwContextHelpId, 0u);
        EXPECT_EQ(seen_params.lpfnMsgBoxCallback, nullptr);
        EXPECT_EQ(seen_params.dwLanguageId, 0u);
        EXPECT_EQ(seen_text, L"text");
        EXPECT_EQ(seen_caption, L"caption");
    }
    recorded_answer = IDOK;
    EXPECT_EQ(msg_box(L"Out of memory: 12\n"), IDOK);
    EXPECT_EQ(seen_caption, L"Zorv/Win v5.24   DSL/ISDN");
    EXPECT_EQ(seen_params.dwStyle, DWORD(0x1010 | MB_SETFOREGROUND));
    EXPECT_EQ(seen_params.hwndOwner, GetDesktopWindow());
}

TEST_F(MsgBoxTest, TimedBoxCountsDownAndAnswersWithItsDefaultButton)
{
    // The default button is Yes here, while the "no decision" answer of the
    // set would be No: the box must press its own default button.
    const std::wstring text = L"Dial 0123 4567?";
    msg_box_timed_record rec;
    box_call call([&] { return msg_box_timed(rec, nullptr, text, L"Countdown", MB_YESNO | MB_DEFBUTTON1, 3000); });
    wt_window box = wait_own_box(L"Countdown");
    ASSERT_TRUE(box.hwnd);
    const HWND control = text_control(box.hwnd);
    ASSERT_TRUE(control);
    EXPECT_EQ(call.wait(30000), IDYES);
    EXPECT_EQ(counts_of(control),
              (std::vector<std::wstring>{text + L" (3 seconds)", text + L" (2 seconds)", text + L" (1 second)"}));
    EXPECT_EQ(counts_shown().size(), 3u) << "counts set elsewhere than into the box's text";
    EXPECT_EQ(rec.box, box.hwnd);
    // Each count stands for a second.
    EXPECT_GE(call.elapsed_ms.load(), 2800u);
    EXPECT_FALSE(IsWindow(box.hwnd));
}

TEST_F(MsgBoxTest, ShortTimeOutPressesTheDefaultButtonAtOnce)
{
    // Under a second: the box is found and its default button pressed with
    // no count in between.
    msg_box_timed_record rec;
    box_call call([&] {
        return msg_box_timed(rec, nullptr, L"Line calibration failed", L"Short", MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, 500);
    });
    EXPECT_EQ(call.wait(30000), IDRETRY);
    EXPECT_TRUE(rec.box) << "answered without the box";
    EXPECT_TRUE(counts_shown().empty());
    EXPECT_EQ(rec.remaining_ms, 500);
}

TEST_F(MsgBoxTest, SameCaptionBoxesDoNotAnswerEachOther)
{
    // Two ports' dial warnings at once, with one caption. The second one's
    // time does not run out here: the user answers it.
    msg_box_timed_record r1, r2;
    box_call com1([&] { return msg_box_timed(r1, nullptr, L"COM1: dial 111?", L"Dial warning", MB_YESNO | MB_DEFBUTTON2, 1000); });
    wt_window b1 = wait_own_box(L"Dial warning", L"COM1");
    ASSERT_TRUE(b1.hwnd);
    box_call com2([&] { return msg_box_timed(r2, nullptr, L"COM2: dial 222?", L"Dial warning", MB_YESNO | MB_DEFBUTTON2, 60000); });
    wt_window b2 = wait_own_box(L"Dial warning", L"COM2");
    ASSERT_TRUE(b2.hwnd);
    EXPECT_EQ(com1.wait(30000), IDNO);
    // The second box is still there and still counting.
    Sleep(300);
    ASSERT_TRUE(IsWindow(b2.hwnd)) << "the first box's time-out answered the second box";
    EXPECT_EQ(com2.result.load(), -1);
    // Its own caller counts it down (a caller that had found the first box by
    // its caption would leave it at its first count).
    const HWND t2 = text_control(b2.hwnd);
    EXPECT_TRUE(wait_count(t2, L"COM2: dial 222? (59 seconds)"));
    for (const std::wstring &t : counts_of(t2))
        EXPECT_EQ(t.compare(0, 15, L"COM2: dial 222?"), 0) << wt_utf8(t);
    // The user answers the second one: Yes, which is not its default button.
    ASSERT_TRUE(wt_press(b2.hwnd, L"Yes"));
    EXPECT_EQ(com2.wait(30000), IDYES);
}

TEST_F(MsgBoxTest, WorkerThatCannotStartGivesTheSetsAnswerWithoutABox)
{
    auto start = msg_box_start_thread;
    msg_box_start_thread = [](LPTHREAD_START_ROUTINE, void *, DWORD *) -> HANDLE {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    };
    struct {
        UINT style;
        int answer;
    } cases[] = {{MB_YESNO, IDNO},           {MB_OKCANCEL, IDCANCEL},         {MB_OK, IDOK},
                 {MB_ABORTRETRYIGNORE, IDABORT}, {MB_YESNOCANCEL | MB_DEFBUTTON1, IDCANCEL},
                 {MB_RETRYCANCEL, IDCANCEL}};
    for (const auto &c : cases) {
        msg_box_timed_record rec;
        EXPECT_EQ(msg_box_timed(rec, nullptr, L"never shown", L"No thread", c.style, 5000), c.answer);
        // No look for a box, no count.
        EXPECT_EQ(rec.looks, 0u);
        EXPECT_EQ(rec.remaining_ms, 5000);
    }
    msg_box_start_thread = start;
    wt_filter f;
    f.pid = self;
    f.title = L"No thread";
    EXPECT_FALSE(wt_find(f).hwnd);
}

TEST_F(MsgBoxTest, WorkerThatEndsAtOnceEndsTheSearch)
{
    // The box cannot be shown (the system answers at once): no search for a
    // box that never comes, no countdown. The worker has ended before the
    // first look, so one look finds that out.
    aw_side_scope wide(true);
    aw_wide.MessageBoxIndirectW = record_box;
    recorded_answer = IDYES;
    auto start = msg_box_start_thread;
    msg_box_start_thread = [](LPTHREAD_START_ROUTINE routine, void *param, DWORD *thread_id) -> HANDLE {
        HANDLE thread = CreateThread(nullptr, 0, routine, param, 0, thread_id);
        if (thread)
            WaitForSingleObject(thread, INFINITE);
        return thread;
    };
    msg_box_timed_record rec;
    EXPECT_EQ(msg_box_timed(rec, nullptr, L"gone", L"At once", MB_YESNO, 4000), IDYES);
    msg_box_start_thread = start;
    EXPECT_EQ(rec.looks, 1u);
    EXPECT_EQ(rec.remaining_ms, 4000);
    EXPECT_TRUE(counts_shown().empty());
    EXPECT_EQ(seen_text, L"gone (4 seconds)");
}

TEST(MsgBoxParts, DefaultButtonOfEverySet)
{
    struct {
        UINT style;
        int id;
    } cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_DEFBUTTON2, IDOK}, // no second button: the first
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
        {MB_YESNOCANCEL, IDYES},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNO | MB_DEFBUTTON4 | MB_HELP, IDYES}, // never the Help button
        {MB_RETRYCANCEL, IDRETRY},
        {MB_CANCELTRYCONTINUE | MB_DEFBUTTON2, IDTRYAGAIN},
    };
    for (const auto &c : cases)
        EXPECT_EQ(msg_box_default_button(c.style), c.id) << std::hex << c.style;
}

TEST(MsgBoxParts, CountdownTextTakesTheTableAndIsCutTo31)
{
    set_ml_text(L"second", L"Sekunde");
    set_ml_text(L"seconds", L"Sekunden");
    EXPECT_EQ(msg_box_countdown_text(1), L" (1 Sekunde)");
    EXPECT_EQ(msg_box_countdown_text(30), L" (30 Sekunden)");
    set_ml_text(L"seconds", L"a very long name for seconds indeed");
    EXPECT_EQ(msg_box_countdown_text(10), std::wstring(L" (10 a very long name for secon"));
    EXPECT_EQ(msg_box_countdown_text(10).size(), 31u);
}

TEST_F(MsgBoxTest, OwnerOnTheCallersThreadIsServedWhileItWaits)
{
    // The box disables its owner, which asks the owner's thread (the caller,
    // waiting for the box) to answer a message.
    HWND owner = CreateWindowExW(0, L"STATIC", L"zv owner", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_TRUE(owner);
    std::atomic<HWND> seen{nullptr};
    std::atomic<bool> stop{false};
    test_thread watcher([&] {
        wt_window b = wait_own_box(L"Owned");
        seen = b.hwnd;
        if (b.hwnd)
            while (!stop && IsWindow(b.hwnd))
                Sleep(20);
    });
    // OK is the default button, Cancel the answer of a box that could not be
    // had: OK comes only from a box that showed and was pressed.
    msg_box_timed_record rec;
    int r = msg_box_timed(rec, owner, L"owned box", L"Owned", MB_OKCANCEL | MB_DEFBUTTON1, 1000);
    stop = true;
    watcher.join();
    EXPECT_EQ(r, IDOK);
    EXPECT_TRUE(seen.load()) << "the box never showed";
    EXPECT_EQ(rec.box, seen.load());
    EXPECT_TRUE(IsWindowEnabled(owner));
    DestroyWindow(owner);
}
