#include "testtools/wintool.h"

#include <commctrl.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <map>

namespace {

// ---------------------------------------------------------------------------
// Transcript

struct transcript_state {
    CRITICAL_SECTION lock;
    FILE *out = nullptr;
    ULONGLONG start = 0;
    transcript_state() { InitializeCriticalSection(&lock); }
    ~transcript_state()
    {
        if (out)
            fclose(out);
        DeleteCriticalSection(&lock);
    }
};

transcript_state &transcript()
{
    static transcript_state t;
    return t;
}

void note(const wchar_t *format, ...)
{
    transcript_state &t = transcript();
    if (!t.out)
        return;
    wchar_t line[2048];
    va_list args;
    va_start(args, format);
    vswprintf(line, 2047, format, args);
    va_end(args);
    line[2047] = 0;
    wt_note(line);
}

std::wstring one_line(const std::wstring &text) { return wt_one_line(text); }

bool equal_nocase(const std::wstring &a, const std::wstring &b)
{
    return a.size() == b.size() && _wcsicmp(a.c_str(), b.c_str()) == 0;
}

std::wstring class_of(HWND window)
{
    wchar_t buf[256] = {};
    GetClassNameW(window, buf, 256);
    return buf;
}

// The title without sending a message (a window of a hung thread of this
// process would otherwise block GetWindowText).
std::wstring title_of(HWND window)
{
    wchar_t buf[1024] = {};
    InternalGetWindowText(window, buf, 1024);
    return buf;
}

std::wstring without_ampersands(const std::wstring &text)
{
    std::wstring out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == L'&') {
            if (i + 1 < text.size() && text[i + 1] == L'&')
                out += text[++i];
            continue;
        }
        out += text[i];
    }
    return out;
}

bool parse_number(const std::wstring &text, unsigned long long &value)
{
    if (text.empty())
        return false;
    wchar_t *end = nullptr;
    value = wcstoull(text.c_str(), &end, 0);
    return end && *end == 0;
}

struct find_context {
    const wt_filter *filter;
    std::map<DWORD, std::wstring> exes;
    std::vector<wt_window> found;
};

bool children_contain(HWND window, const std::wstring &part)
{
    for (const wt_control &c : wt_children(window))
        if (c.text.find(part) != std::wstring::npos)
            return true;
    return false;
}

bool matches(find_context &ctx, const wt_window &w)
{
    const wt_filter &f = *ctx.filter;
    if (f.hwnd && w.hwnd != f.hwnd)
        return false;
    if (f.pid && w.pid != f.pid)
        return false;
    if (f.tid && w.tid != f.tid)
        return false;
    if (f.visible_only && !w.visible)
        return false;
    if (!f.class_name.empty() && !equal_nocase(f.class_name, w.class_name))
        return false;
    if (!f.title.empty() && f.title != w.title)
        return false;
    if (!f.title_contains.empty() && w.title.find(f.title_contains) == std::wstring::npos)
        return false;
    if (!f.exe.empty()) {
        auto it = ctx.exes.find(w.pid);
        if (it == ctx.exes.end())
            it = ctx.exes.emplace(w.pid, wt_process_exe(w.pid)).first;
        if (!equal_nocase(f.exe, it->second))
            return false;
    }
    if (!f.text_contains.empty() && !children_contain(w.hwnd, f.text_contains))
        return false;
    return true;
}

BOOL CALLBACK find_one(HWND window, LPARAM param)
{
    auto &ctx = *reinterpret_cast<find_context *>(param);
    wt_window w = wt_describe(window);
    if (matches(ctx, w))
        ctx.found.push_back(w);
    return TRUE;
}

BOOL CALLBACK collect_child(HWND window, LPARAM param)
{
    auto &list = *reinterpret_cast<std::vector<wt_control> *>(param);
    wt_control c;
    c.hwnd = window;
    c.id = GetDlgCtrlID(window);
    c.class_name = class_of(window);
    c.text = wt_text(window);
    c.style = GetWindowLongW(window, GWL_STYLE);
    c.visible = IsWindowVisible(window) != 0;
    list.push_back(c);
    return TRUE;
}

const wchar_t *standard_button_name(int id)
{
    switch (id) {
    case IDOK: return L"OK";
    case IDCANCEL: return L"Cancel";
    case IDABORT: return L"Abort";
    case IDRETRY: return L"Retry";
    case IDIGNORE: return L"Ignore";
    case IDYES: return L"Yes";
    case IDNO: return L"No";
    case IDHELP: return L"Help";
    case IDTRYAGAIN: return L"TryAgain";
    case IDCONTINUE: return L"Continue";
    default: return L"";
    }
}

ULONGLONG now_ms() { return wt_ms(); }

} // namespace

// ---------------------------------------------------------------------------
// Finding windows

wt_window wt_describe(HWND window)
{
    wt_window w;
    if (!window || !IsWindow(window))
        return w;
    w.hwnd = window;
    w.tid = GetWindowThreadProcessId(window, &w.pid);
    w.class_name = class_of(window);
    w.title = title_of(window);
    w.visible = IsWindowVisible(window) != 0;
    return w;
}

std::wstring wt_process_exe(DWORD pid)
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return L"";
    std::wstring exe;
    PROCESSENTRY32W pe = {};
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
        if (pe.th32ProcessID == pid) {
            exe = pe.szExeFile;
            size_t slash = exe.find_last_of(L"\\/");
            if (slash != std::wstring::npos)
                exe.erase(0, slash + 1);
            break;
        }
    }
    CloseHandle(snap);
    return exe;
}

std::vector<wt_window> wt_find_all(const wt_filter &filter)
{
    find_context ctx{&filter, {}, {}};
    if (filter.hwnd) {
        wt_window w = wt_describe(filter.hwnd);
        if (w.hwnd && matches(ctx, w))
            ctx.found.push_back(w);
    } else {
        EnumWindows(find_one, reinterpret_cast<LPARAM>(&ctx));
    }
    return ctx.found;
}

wt_window wt_find(const wt_filter &filter)
{
    std::vector<wt_window> all = wt_find_all(filter);
    return all.empty() ? wt_window{} : all.front();
}

wt_window wt_wait(const wt_filter &filter, unsigned timeout_ms)
{
    ULONGLONG deadline = now_ms() + timeout_ms;
    for (;;) {
        wt_window w = wt_find(filter);
        if (w.hwnd) {
            note(L"found %ls pid %lu class '%ls' title '%ls'", wt_hwnd_text(w.hwnd).c_str(), w.pid,
                 w.class_name.c_str(), one_line(w.title).c_str());
            return w;
        }
        if (now_ms() >= deadline)
            break;
        Sleep(20);
    }
    note(L"no window after %u ms (class '%ls' title '%ls')", timeout_ms, filter.class_name.c_str(),
         filter.title.c_str());
    return wt_window{};
}

wt_window wt_wait_box(wt_filter filter, unsigned timeout_ms)
{
    filter.class_name = L"#32770";
    return wt_wait(filter, timeout_ms);
}

bool wt_wait_gone(HWND window, unsigned timeout_ms)
{
    ULONGLONG deadline = now_ms() + timeout_ms;
    for (;;) {
        if (!IsWindow(window) || !IsWindowVisible(window)) {
            note(L"gone %ls", wt_hwnd_text(window).c_str());
            return true;
        }
        if (now_ms() >= deadline)
            break;
        Sleep(20);
    }
    note(L"still there after %u ms: %ls", timeout_ms, wt_hwnd_text(window).c_str());
    return false;
}

// ---------------------------------------------------------------------------
// Texts and controls

std::wstring wt_text(HWND window)
{
    if (!window)
        return L"";
    DWORD_PTR len = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, wt_send_timeout_ms, &len))
        return L"";
    std::wstring text(size_t(len) + 1, L'\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]),
                             SMTO_ABORTIFHUNG, wt_send_timeout_ms, &got))
        return L"";
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

std::wstring wt_item_text(HWND dialog, int id) { return wt_text(GetDlgItem(dialog, id)); }

std::wstring wt_box_text(HWND box)
{
    std::wstring text = wt_item_text(box, 0xFFFF);
    note(L"text of %ls: '%ls'", wt_hwnd_text(box).c_str(), one_line(text).c_str());
    return text;
}

std::vector<wt_control> wt_children(HWND window)
{
    std::vector<wt_control> list;
    if (window)
        EnumChildWindows(window, collect_child, reinterpret_cast<LPARAM>(&list));
    return list;
}

std::vector<wt_control> wt_buttons(HWND box)
{
    std::vector<wt_control> buttons;
    for (const wt_control &c : wt_children(box)) {
        LONG type = c.style & BS_TYPEMASK;
        if (equal_nocase(c.class_name, L"Button") && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON))
            buttons.push_back(c);
    }
    return buttons;
}

wt_control wt_find_button(HWND box, const std::wstring &name)
{
    std::vector<wt_control> buttons = wt_buttons(box);
    std::wstring want = without_ampersands(name);
    for (const wt_control &b : buttons)
        if (equal_nocase(without_ampersands(b.text), want))
            return b;
    unsigned long long id = 0;
    bool numeric = parse_number(name, id);
    for (const wt_control &b : buttons)
        if ((numeric && unsigned(b.id) == id) || equal_nocase(standard_button_name(b.id), want))
            return b;
    return wt_control{};
}

int wt_default_button(HWND box)
{
    std::vector<wt_control> buttons = wt_buttons(box);
    for (const wt_control &b : buttons)
        if ((b.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            return b.id;
    GUITHREADINFO gui = {};
    gui.cbSize = sizeof gui;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &gui))
        for (const wt_control &b : buttons)
            if (b.hwnd == gui.hwndFocus)
                return b.id;
    return -1;
}

// ---------------------------------------------------------------------------
// Acting

bool wt_send(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT *result, unsigned timeout_ms)
{
    DWORD_PTR answer = 0;
    bool ok = SendMessageTimeoutW(window, message, wparam, lparam, SMTO_ABORTIFHUNG, timeout_ms, &answer) != 0;
    if (result)
        *result = LRESULT(answer);
    note(L"send %ls msg 0x%04X wparam 0x%llX lparam 0x%llX: %ls 0x%llX", wt_hwnd_text(window).c_str(), message,
         (unsigned long long)wparam, (unsigned long long)lparam, ok ? L"answer" : L"FAILED",
         (unsigned long long)answer);
    return ok;
}

bool wt_post(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    bool ok = PostMessageW(window, message, wparam, lparam) != 0;
    note(L"post %ls msg 0x%04X wparam 0x%llX lparam 0x%llX%ls", wt_hwnd_text(window).c_str(), message,
         (unsigned long long)wparam, (unsigned long long)lparam, ok ? L"" : L": FAILED");
    return ok;
}

namespace {

// BM_CLICK to a button. Its action runs inside the click (a page's OK can
// write the phonebook first; a box's button ends the box, which a slow or
// traced program may take seconds for): a click that was taken but not
// answered in time is a click made, whose effects the caller waits for.
bool send_click(HWND control, int id)
{
    DWORD_PTR answer = 0;
    const DWORD start = GetTickCount();
    if (SendMessageTimeoutW(control, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, wt_send_timeout_ms, &answer))
        return true;
    const DWORD error = GetLastError(), took = GetTickCount() - start;
    if (error == ERROR_TIMEOUT && took + 50 >= wt_send_timeout_ms) {
        note(L"click %d: taken, its action still runs after %lu ms", id, (unsigned long)took);
        return true;
    }
    note(L"click %d: not taken (error %lu after %lu ms)", id, (unsigned long)error, (unsigned long)took);
    return false;
}

} // namespace

bool wt_press(HWND box, const std::wstring &button)
{
    wt_control b = wt_find_button(box, button);
    if (!b.hwnd) {
        note(L"press '%ls' in %ls: no such button", button.c_str(), wt_hwnd_text(box).c_str());
        return false;
    }
    note(L"press '%ls' (id %d) in %ls", one_line(b.text).c_str(), b.id, wt_hwnd_text(box).c_str());
    return send_click(b.hwnd, b.id);
}

bool wt_click(HWND window, int id)
{
    HWND control = GetDlgItem(window, id);
    if (!control || !IsWindowVisible(control) || !IsWindowEnabled(control)) {
        note(L"click %d in %ls: %ls", id, wt_hwnd_text(window).c_str(),
             !control ? L"no such control" : !IsWindowVisible(control) ? L"hidden" : L"disabled");
        return false;
    }
    note(L"click %d in %ls", id, wt_hwnd_text(window).c_str());
    return send_click(control, id);
}

namespace {

// A block of memory in the process that owns a window, freed with the object.
class remote_block {
public:
    remote_block(HWND window, size_t size) : size_(size)
    {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (process_)
            at_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT, PAGE_READWRITE);
    }
    ~remote_block()
    {
        if (at_ && !handed_)
            VirtualFreeEx(process_, at_, 0, MEM_RELEASE);
        if (process_)
            CloseHandle(process_);
    }
    remote_block(const remote_block &) = delete;
    remote_block &operator=(const remote_block &) = delete;
    bool ok() const { return at_ != nullptr; }
    // A message that points into the block and was not answered in time is
    // still queued for the window: the block stays the process's (freed, it
    // would be written to or read by the window when its thread gets to it).
    bool send(HWND window, UINT message, WPARAM wparam, LRESULT *result)
    {
        const bool answered = wt_send(window, message, wparam, LPARAM(at_), result);
        handed_ = handed_ || !answered;
        return answered;
    }
    char *at() const { return static_cast<char *>(at_); }
    bool put(size_t offset, const void *data, size_t n) const
    {
        SIZE_T done = 0;
        return offset + n <= size_ && WriteProcessMemory(process_, at() + offset, data, n, &done) && done == n;
    }
    bool get(size_t offset, void *data, size_t n) const
    {
        SIZE_T done = 0;
        return offset + n <= size_ && ReadProcessMemory(process_, at() + offset, data, n, &done) && done == n;
    }

private:
    HANDLE process_ = nullptr;
    void *at_ = nullptr;
    size_t size_;
    bool handed_ = false;
};

} // namespace

bool wt_list_items(HWND window, int id, std::vector<wt_list_item> &out)
{
    out.clear();
    HWND list = GetDlgItem(window, id);
    LRESULT count = 0;
    if (!list || !wt_send(list, LVM_GETITEMCOUNT, 0, 0, &count))
        return false;
    const size_t chars = 512;
    remote_block block(list, sizeof(LVITEMW) + chars * sizeof(wchar_t));
    if (!block.ok())
        return false;
    for (LRESULT i = 0; i < count; ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iSubItem = 0;
        item.pszText = reinterpret_cast<wchar_t *>(block.at() + sizeof(LVITEMW));
        item.cchTextMax = int(chars);
        LRESULT n = 0, state = 0;
        if (!block.put(0, &item, sizeof item) ||
            !block.send(list, LVM_GETITEMTEXTW, WPARAM(i), &n))
            return false;
        std::wstring text(chars, L'\0');
        if (!block.get(sizeof(LVITEMW), text.data(), chars * sizeof(wchar_t)))
            return false;
        text.resize(wcsnlen(text.c_str(), chars));
        wt_send(list, LVM_GETITEMSTATE, WPARAM(i), LVIS_SELECTED, &state);
        out.push_back({text, (state & LVIS_SELECTED) != 0});
    }
    wt_note(L"list-items " + std::to_wstring(id) + L": " + std::to_wstring(out.size()));
    return true;
}

bool wt_list_select(HWND window, int id, int index)
{
    HWND list = GetDlgItem(window, id);
    if (!list)
        return false;
    remote_block block(list, sizeof(LVITEMW));
    if (!block.ok())
        return false;
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = 0;
    LRESULT r = 0;
    if (!block.put(0, &item, sizeof item) || !block.send(list, LVM_SETITEMSTATE, WPARAM(-1), &r))
        return false;
    if (index >= 0) {
        item.state = LVIS_SELECTED | LVIS_FOCUSED;
        if (!block.put(0, &item, sizeof item) ||
            !block.send(list, LVM_SETITEMSTATE, WPARAM(index), &r) || !r)
            return false;
    }
    wt_note(L"list-select " + std::to_wstring(id) + L" " + std::to_wstring(index));
    return true;
}

bool wt_set_text(HWND window, int id, const std::wstring &text)
{
    HWND control = GetDlgItem(window, id);
    DWORD_PTR result = 0;
    note(L"set text of %d in %ls: '%ls'", id, wt_hwnd_text(window).c_str(), text.c_str());
    return control && SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                                          SMTO_ABORTIFHUNG, 5000, &result) && result;
}

int wt_check_state(HWND window, int id)
{
    HWND control = GetDlgItem(window, id);
    DWORD_PTR state = 0;
    if (!control || !SendMessageTimeoutW(control, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000, &state))
        return -1;
    return int(state);
}

bool wt_command(HWND window, int id)
{
    HWND control = GetDlgItem(window, id);
    return wt_post(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
}

bool wt_key(HWND window, UINT vk)
{
    UINT scan = MapVirtualKeyW(vk, 0 /* MAPVK_VK_TO_VSC */);
    LPARAM down = 1 | LPARAM(scan) << 16;
    LPARAM up = down | LPARAM(0xC0000000u);
    return wt_post(window, WM_KEYDOWN, vk, down) && wt_post(window, WM_KEYUP, vk, up);
}

UINT wt_vk_of(const std::wstring &name)
{
    static const struct {
        const wchar_t *name;
        UINT vk;
    } keys[] = {{L"RETURN", VK_RETURN}, {L"ENTER", VK_RETURN}, {L"ESCAPE", VK_ESCAPE}, {L"ESC", VK_ESCAPE},
                {L"DOWN", VK_DOWN},     {L"UP", VK_UP},        {L"LEFT", VK_LEFT},     {L"RIGHT", VK_RIGHT},
                {L"TAB", VK_TAB},       {L"SPACE", VK_SPACE},  {L"HOME", VK_HOME},     {L"END", VK_END},
                {L"BACK", VK_BACK},     {L"DELETE", VK_DELETE}};
    for (const auto &k : keys)
        if (equal_nocase(name, k.name))
            return k.vk;
    if (name.size() >= 2 && (name[0] == L'F' || name[0] == L'f')) {
        unsigned long long n = 0;
        if (parse_number(name.substr(1), n) && n >= 1 && n <= 12)
            return UINT(VK_F1 + n - 1);
    }
    if (name.size() == 1 && std::iswalnum(name[0]))
        return UINT(std::towupper(name[0]));
    unsigned long long n = 0;
    if (parse_number(name, n) && n > 0 && n < 256)
        return UINT(n);
    return 0;
}

bool wt_send_copydata(HWND target, HWND sender, ULONG_PTR data_id, const void *bytes, size_t size,
                      LRESULT *result, unsigned timeout_ms)
{
    COPYDATASTRUCT cds = {};
    cds.dwData = data_id;
    cds.cbData = DWORD(size);
    cds.lpData = const_cast<void *>(bytes);
    note(L"copydata to %ls from %ls: dwData %llu, %u bytes", wt_hwnd_text(target).c_str(),
         wt_hwnd_text(sender).c_str(), (unsigned long long)data_id, unsigned(size));
    return wt_send(target, WM_COPYDATA, reinterpret_cast<WPARAM>(sender), reinterpret_cast<LPARAM>(&cds),
                   result, timeout_ms);
}

std::vector<wt_menu_item> wt_menu_items(HWND popup)
{
    std::vector<wt_menu_item> items;
    LRESULT h = 0;
    if (!wt_send(popup, 0x01E1 /* MN_GETHMENU */, 0, 0, &h) || !h)
        return items;
    HMENU menu = reinterpret_cast<HMENU>(h);
    int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; i++) {
        wchar_t text[256] = {};
        MENUITEMINFOW mi = {};
        mi.cbSize = sizeof mi;
        mi.fMask = MIIM_ID | MIIM_STATE | MIIM_FTYPE | MIIM_STRING;
        mi.dwTypeData = text;
        mi.cch = 255;
        if (!GetMenuItemInfoW(menu, UINT(i), TRUE, &mi))
            continue;
        wt_menu_item item;
        item.id = mi.wID;
        item.state = mi.fState;
        if (!(mi.fType & MFT_SEPARATOR))
            item.text = text;
        items.push_back(item);
    }
    note(L"menu %ls: %u items", wt_hwnd_text(popup).c_str(), unsigned(items.size()));
    return items;
}

// ---------------------------------------------------------------------------
// Receiving WM_COPYDATA

wt_receiver::wt_receiver(const std::wstring &class_name, const std::wstring &title, LRESULT answer)
    : class_name_(class_name), title_(title), answer_(answer)
{
    static LONG serial = 0;
    if (class_name_.empty())
        class_name_ = L"wt_receiver_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                      std::to_wstring(InterlockedIncrement(&serial));
    if (title_.empty())
        title_ = class_name_;
    InitializeCriticalSection(&lock_);
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    arrived_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD id = 0;
    thread_ = CreateThread(nullptr, 0, thread_main, this, 0, &id);
    if (thread_)
        WaitForSingleObject(ready_, 5000);
    note(L"receiver %ls class '%ls' title '%ls'", wt_hwnd_text(hwnd_).c_str(), class_name_.c_str(),
         title_.c_str());
}

wt_receiver::~wt_receiver()
{
    if (hwnd_)
        PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    if (thread_) {
        if (WaitForSingleObject(thread_, 3000) != WAIT_OBJECT_0)
            note(L"receiver thread did not end");
        CloseHandle(thread_);
    }
    CloseHandle(ready_);
    CloseHandle(arrived_);
    DeleteCriticalSection(&lock_);
}

DWORD WINAPI wt_receiver::thread_main(void *self)
{
    static_cast<wt_receiver *>(self)->run();
    return 0;
}

void wt_receiver::run()
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.lpszClassName = class_name_.c_str();
    ATOM atom = RegisterClassExW(&wc);
    HWND w = atom ? CreateWindowExW(0, class_name_.c_str(), title_.c_str(), WS_OVERLAPPED, 0, 0, 0, 0,
                                    nullptr, nullptr, instance, this)
                  : nullptr;
    hwnd_ = w;
    SetEvent(ready_);
    if (!w) {
        if (atom)
            UnregisterClassW(class_name_.c_str(), instance);
        return;
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    UnregisterClassW(class_name_.c_str(), instance);
}

LRESULT CALLBACK wt_receiver::proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        auto *cs = reinterpret_cast<CREATESTRUCTW *>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto *self = reinterpret_cast<wt_receiver *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_COPYDATA:
        if (self) {
            const auto *cds = reinterpret_cast<const COPYDATASTRUCT *>(lparam);
            wt_copydata r;
            r.sender = reinterpret_cast<HWND>(wparam);
            r.data_id = cds->dwData;
            if (cds->lpData && cds->cbData)
                r.bytes.assign(static_cast<const uint8_t *>(cds->lpData),
                               static_cast<const uint8_t *>(cds->lpData) + cds->cbData);
            note(L"receiver %ls got copydata dwData %llu, %u bytes from %ls", wt_hwnd_text(window).c_str(),
                 (unsigned long long)r.data_id, unsigned(r.bytes.size()), wt_hwnd_text(r.sender).c_str());
            EnterCriticalSection(&self->lock_);
            self->records_.push_back(std::move(r));
            LeaveCriticalSection(&self->lock_);
            SetEvent(self->arrived_);
            return self->answer_;
        }
        return 0;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

bool wt_receiver::wait(size_t count, unsigned timeout_ms)
{
    ULONGLONG deadline = now_ms() + timeout_ms;
    for (;;) {
        EnterCriticalSection(&lock_);
        size_t n = records_.size();
        LeaveCriticalSection(&lock_);
        if (n >= count)
            return true;
        ULONGLONG t = now_ms();
        if (t >= deadline) {
            note(L"receiver %ls: %u of %u records after %u ms", wt_hwnd_text(hwnd_).c_str(), unsigned(n),
                 unsigned(count), timeout_ms);
            return false;
        }
        WaitForSingleObject(arrived_, DWORD(deadline - t));
    }
}

std::vector<wt_copydata> wt_receiver::received()
{
    EnterCriticalSection(&lock_);
    std::vector<wt_copydata> copy = records_;
    LeaveCriticalSection(&lock_);
    return copy;
}

// ---------------------------------------------------------------------------
// Screen

COLORREF wt_screen_pixel(int x, int y)
{
    HDC dc = GetDC(nullptr);
    if (!dc)
        return CLR_INVALID;
    COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(nullptr, dc);
    note(L"pixel %d,%d: %06lX", x, y, c);
    return c;
}

bool wt_screenshot_bmp(const std::wstring &path, const RECT *rect)
{
    RECT r = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (rect)
        r = *rect;
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0)
        return false;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = h; // bottom-up, as a BMP file stores it
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (bmp && mem) {
        HGDIOBJ old = SelectObject(mem, bmp);
        ok = BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY) != 0;
        GdiFlush();
        SelectObject(mem, old);
    }
    if (ok) {
        DWORD stride = (DWORD(w) * 3 + 3) & ~3u;
        DWORD image = stride * DWORD(h);
        BITMAPFILEHEADER fh = {};
        fh.bfType = 0x4D42;
        fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
        fh.bfSize = fh.bfOffBits + image;
        FILE *f = _wfopen(path.c_str(), L"wb");
        ok = f && fwrite(&fh, sizeof fh, 1, f) == 1 && fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f) == 1 &&
             fwrite(bits, image, 1, f) == 1;
        if (f && fclose(f) != 0)
            ok = false;
    }
    if (bmp)
        DeleteObject(bmp);
    if (mem)
        DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    note(L"screenshot %ldx%ld+%ld+%ld to %ls%ls", long(w), long(h), r.left, r.top, path.c_str(),
         ok ? L"" : L": FAILED");
    return ok;
}

// ---------------------------------------------------------------------------
// Transcript

bool wt_transcript_open(const std::wstring &path)
{
    transcript_state &t = transcript();
    EnterCriticalSection(&t.lock);
    if (t.out)
        fclose(t.out);
    t.out = _wfopen(path.c_str(), L"ab");
    t.start = now_ms();
    bool ok = t.out != nullptr;
    LeaveCriticalSection(&t.lock);
    return ok;
}

void wt_transcript_close()
{
    transcript_state &t = transcript();
    EnterCriticalSection(&t.lock);
    if (t.out)
        fclose(t.out);
    t.out = nullptr;
    LeaveCriticalSection(&t.lock);
}

void wt_note(const std::wstring &line)
{
    transcript_state &t = transcript();
    EnterCriticalSection(&t.lock);
    if (t.out) {
        fprintf(t.out, "[%6llu ms] %s\n", (unsigned long long)(now_ms() - t.start), wt_utf8(line).c_str());
        fflush(t.out);
    }
    LeaveCriticalSection(&t.lock);
}

// ---------------------------------------------------------------------------
// Text helpers

std::string wt_utf8(const std::wstring &text)
{
    if (text.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring wt_from_utf8(const std::string &text)
{
    if (text.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n);
    return out;
}

uint64_t wt_ms()
{
    static LARGE_INTEGER f = [] {
        LARGE_INTEGER v;
        QueryPerformanceFrequency(&v);
        return v;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return uint64_t(c.QuadPart / f.QuadPart * 1000 + c.QuadPart % f.QuadPart * 1000 / f.QuadPart);
}

std::wstring wt_one_line(const std::wstring &text)
{
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'\n')
            out += L"\\n";
        else if (c == L'\r')
            out += L"\\r";
        else if (c == L'\t')
            out += L"\\t";
        else
            out += c;
    }
    return out;
}

std::wstring wt_hwnd_text(HWND window)
{
    wchar_t buf[32];
    swprintf(buf, 32, L"0x%08llX", (unsigned long long)reinterpret_cast<uintptr_t>(window));
    return buf;
}

HWND wt_parse_hwnd(const std::wstring &text)
{
    unsigned long long v = 0;
    if (!parse_number(text, v))
        return nullptr;
    return reinterpret_cast<HWND>(uintptr_t(v));
}
