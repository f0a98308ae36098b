// The window test tool: finds the windows of a process under Wine, reads their
// texts, presses their buttons, sends them messages and WM_COPYDATA records,
// receives WM_COPYDATA, and writes what it did to a transcript.
//
// Two forms: this library, linked into test programs (zv_wintool), and the
// console program wintool.exe built from it, driven from Linux-side scripts
// through testtools/wintool (see testtools/README.md).
//
// Every wait has a time-out and every message to another window goes through
// SendMessageTimeout, so a hung or missing window never hangs a test.
//
// Message boxes are dialogs of the class "#32770": the caption is the window
// text, the message is the text of the static control 0xFFFF, the buttons are
// children of the class "Button" with the command ids IDOK, IDYES ...
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Finding windows

struct wt_window {
    HWND hwnd = nullptr;
    DWORD pid = 0;
    DWORD tid = 0;
    std::wstring class_name;
    std::wstring title;
    bool visible = false;
};

// What a top-level window must match; empty fields and zeros match anything.
struct wt_filter {
    std::wstring class_name;     // exact, ignoring case ("#32770" for boxes)
    std::wstring title;          // exact
    std::wstring title_contains; // part of the title
    std::wstring text_contains;  // part of the text of any child (a box's message)
    std::wstring exe;            // file name of the owning process ("zorvwin.exe"), ignoring case
    DWORD pid = 0;               // owning process
    DWORD tid = 0;               // owning thread
    HWND hwnd = nullptr;         // exactly this window (and it must still exist)
    bool visible_only = false;
};

// The top-level windows that match, in Z order.
std::vector<wt_window> wt_find_all(const wt_filter &filter);
// The first match, or a window with hwnd null.
wt_window wt_find(const wt_filter &filter);
// Looks every 20 ms until a window matches or timeout_ms pass; hwnd null on time-out.
wt_window wt_wait(const wt_filter &filter, unsigned timeout_ms);
// The same for message boxes and dialogs (the filter's class is set to "#32770").
wt_window wt_wait_box(wt_filter filter, unsigned timeout_ms);
// Waits until the window no longer exists (or is hidden); false on time-out.
bool wt_wait_gone(HWND window, unsigned timeout_ms);

// What a window says about itself.
wt_window wt_describe(HWND window);
// File name of a process's program ("wintool.exe"), empty when unknown.
std::wstring wt_process_exe(DWORD pid);

// ---------------------------------------------------------------------------
// Texts and controls

// How long one message to another window may take.
constexpr unsigned wt_send_timeout_ms = 2000;

// The window text through WM_GETTEXT (any process); empty on failure.
std::wstring wt_text(HWND window);
// A box's message: the text of its control 0xFFFF.
std::wstring wt_box_text(HWND box);
// The text of the dialog item with that id.
std::wstring wt_item_text(HWND dialog, int id);

struct wt_control {
    HWND hwnd = nullptr;
    int id = 0;
    std::wstring class_name;
    std::wstring text;
    LONG style = 0;
    bool visible = false;
};
// The child windows, in the order EnumChildWindows gives them.
std::vector<wt_control> wt_children(HWND window);
// The push buttons (class "Button", push or default push style).
std::vector<wt_control> wt_buttons(HWND box);
// The button whose text (without '&', ignoring case) is the name, or whose id
// is the number the name gives ("1", "0x1"), or the standard name of its id
// ("OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No", "Help", "TryAgain", "Continue").
wt_control wt_find_button(HWND box, const std::wstring &name);

// ---------------------------------------------------------------------------
// Acting

// The id of the box's default button: the push button with the default style,
// else the one with the keyboard focus; -1 when none is.
int wt_default_button(HWND box);

// Presses the button: BM_CLICK, through SendMessageTimeout.
bool wt_press(HWND box, const std::wstring &button);
// Posts WM_COMMAND with the id (BN_CLICKED), as a pressed button would send it.
bool wt_command(HWND window, int id);
// BM_CLICK on the child control with the id (a push button, check box or
// radio button), as a user's click: refused (false, noted) when the control
// is missing, hidden or disabled. Wine's BM_CLICK would press a disabled one.
// A click whose action outlasts the send's time-out counts as made.
bool wt_click(HWND window, int id);
// WM_SETTEXT on the child control with the id (an edit's text, as typed).
bool wt_set_text(HWND window, int id, const std::wstring &text);
// The check state of the child control (BST_CHECKED ...), -1 when missing.
int wt_check_state(HWND window, int id);
// SendMessageTimeout; false on time-out or failure, *result the answer.
bool wt_send(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT *result = nullptr,
             unsigned timeout_ms = wt_send_timeout_ms);
bool wt_post(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Posts WM_KEYDOWN and WM_KEYUP of the virtual key (menus and boxes take keys
// from their thread's queue).
bool wt_key(HWND window, UINT vk);
// Virtual-key code of a name ("RETURN", "ESCAPE", "DOWN", "UP", "LEFT", "RIGHT",
// "TAB", "SPACE", "F1".."F12", a letter or digit, or a number); 0 when unknown.
UINT wt_vk_of(const std::wstring &name);
// Sends WM_COPYDATA with the sender window in wParam; false on time-out.
bool wt_send_copydata(HWND target, HWND sender, ULONG_PTR data_id, const void *bytes, size_t size,
                      LRESULT *result = nullptr, unsigned timeout_ms = wt_send_timeout_ms);

// The items of a list view control of another process (report view, the
// first column's text), read through a block of the owner's memory.
struct wt_list_item {
    std::wstring text;
    bool selected = false;
};
bool wt_list_items(HWND window, int id, std::vector<wt_list_item> &out);
// Makes the item the only selected and focused one, as a user's click would
// (the owner gets its LVN_ITEMCHANGED notifications). -1 clears the selection.
bool wt_list_select(HWND window, int id, int index);

// The items of a popup menu window (class "#32768") through MN_GETHMENU: the
// menu handle is readable only inside the process that owns the menu.
struct wt_menu_item {
    UINT id = 0;
    std::wstring text; // "" for a separator
    UINT state = 0;    // MF_GRAYED, MF_CHECKED ...
};
std::vector<wt_menu_item> wt_menu_items(HWND popup);

// ---------------------------------------------------------------------------
// Receiving WM_COPYDATA

struct wt_copydata {
    HWND sender = nullptr; // wParam
    ULONG_PTR data_id = 0; // dwData
    std::vector<uint8_t> bytes;
};

// A hidden top-level window of its own thread that keeps every WM_COPYDATA it
// gets and answers it with `answer`.
class wt_receiver {
public:
    // Empty class or title: names of its own. False from ok() when the window
    // could not be made.
    explicit wt_receiver(const std::wstring &class_name = L"", const std::wstring &title = L"",
                         LRESULT answer = 1);
    ~wt_receiver();
    wt_receiver(const wt_receiver &) = delete;
    wt_receiver &operator=(const wt_receiver &) = delete;

    bool ok() const { return hwnd_ != nullptr; }
    HWND hwnd() const { return hwnd_; }
    // Waits until at least count records came in; false on time-out.
    bool wait(size_t count, unsigned timeout_ms);
    // A copy of what came in so far.
    std::vector<wt_copydata> received();

private:
    static DWORD WINAPI thread_main(void *self);
    static LRESULT CALLBACK proc(HWND, UINT, WPARAM, LPARAM);
    void run();

    std::wstring class_name_, title_;
    LRESULT answer_;
    HWND hwnd_ = nullptr;
    HANDLE thread_ = nullptr;
    HANDLE ready_ = nullptr;
    HANDLE arrived_ = nullptr;
    CRITICAL_SECTION lock_;
    std::vector<wt_copydata> records_;
};

// ---------------------------------------------------------------------------
// Screen

// The colour of a screen pixel (0x00BBGGRR), CLR_INVALID when it cannot be read.
COLORREF wt_screen_pixel(int x, int y);
// Writes the screen area (the whole screen when rect is null) as a 24-bit BMP file.
bool wt_screenshot_bmp(const std::wstring &path, const RECT *rect = nullptr);

// ---------------------------------------------------------------------------
// Transcript

// Every wt_ call that finds or acts appends one line to the transcript while
// it is open (also the lines given to wt_note). Lines are UTF-8, stamped with
// the milliseconds since the transcript was opened.
bool wt_transcript_open(const std::wstring &path);
void wt_transcript_close();
void wt_note(const std::wstring &line);

// ---------------------------------------------------------------------------
// Text helpers and the clock

// Milliseconds of the performance counter (for waits and time-outs).
uint64_t wt_ms();

std::string wt_utf8(const std::wstring &text);
std::wstring wt_from_utf8(const std::string &text);
// The text on one line: CR, LF and TAB written as \r \n \t.
std::wstring wt_one_line(const std::wstring &text);
// "0x0001A2B4".
std::wstring wt_hwnd_text(HWND window);
// A hexadecimal or decimal handle value; null on a bad text.
HWND wt_parse_hwnd(const std::wstring &text);
