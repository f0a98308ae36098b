// The monitor windows (see desktop/monitor_window.h).
#include "desktop/monitor_window.h"

#include "desktop/app_startup.h"
#include "desktop/main_window.h"
#include "desktop/port_property_names.h"
#include "desktop/port_status_read.h"
#include "desktop/ras_connections.h"
#include "desktop/skin_menu.h"
#include "desktop/skin_services_win.h"
#include "desktop/skin_window.h"
#include "desktop/skin_window_list.h"
#include "desktop/startup.h"
#include "desktop/ui_dump.h"
#include "lib/aw.h"
#include "lib/clock_layer.h"
#include "lib/home_settings.h"
#include "lib/ml.h"
#include "lib/msg_box.h"
#include "lib/strings.h"
#include "lib/tick_count.h"
#include "modem/monitor_actions.h"
#include "modem/param_switches.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/program_state.h"

#include <map>

// Set by monitor_create_all. monitor_destroy_all empties the slots but leaves this count as it is,
// so a loop up to it must expect null windows.
uint32_t monitor_count = 0;
void (*monitor_local_time)(SYSTEMTIME &out) = clock_local_time;

namespace {

// The skin services of the program's windows: the dial-up, port and
// network-clock requests of the skins' actions reach the real program.
class monitor_services : public win_skin_services {
public:
    bool ras_connection_up() override { return ::ras_connection_up(); }
    void ras_hangup_start() override { ::ras_hangup_start(nullptr); }
    // Busy means a nonzero connection state (value 1). The sign is tested before the cast, which
    // would turn -1 into 4294967295; a port that cannot be read counts as not busy.
    bool port_busy(int32_t index) override
    {
        port_status_copy c;
        return index >= 0 && port_status_read(uint32_t(index), c) && c.number[1] != 0;
    }
    void port_disconnect_index(int32_t index, int32_t cause, const char *tag) override
    {
        if (index >= 0)
            ::port_disconnect_index(uint32_t(index), uint8_t(cause), tag);
    }
    void tranx_clock_diff_apply() override { tranx_clock_diff(1, nullptr, nullptr); }
};

monitor_services &services()
{
    static monitor_services s;
    return s;
}

struct monitor_params : skin_window_params {
    int32_t value_id(const std::wstring &name) override { return port_property_id(name); }
};

// The port windows' refreshes run on the timer service's thread, the
// overall window's pushes and the first push of every window on the main
// thread: what they share (the time cache, the dump records) is guarded by
// this lock, which is held only around those and takes no other.
struct shared_lock {
    CRITICAL_SECTION cs;
    shared_lock() { InitializeCriticalSection(&cs); }
};
// The lock is built on the first call, and C++ makes that initialisation safe even when the timer
// thread and the main thread arrive together.
CRITICAL_SECTION &shared()
{
    static shared_lock l;
    return l.cs;
}
struct shared_guard {
    shared_guard() { EnterCriticalSection(&shared()); }
    ~shared_guard() { LeaveCriticalSection(&shared()); }
};

// The local time shared by every window, renewed at most every 900 ms.
SYSTEMTIME time_cache{};
uint64_t time_cache_tick = 0;
bool time_cache_set = false;

// Renews the cache when it is due; its time.
SYSTEMTIME time_cache_renew()
{
    shared_guard g;
    const uint64_t now = tick_count64();
    // A time exactly 900 ms old is still used, one of 901 ms is renewed. The flag forces the first
    // read, when the tick of the last renewal means nothing yet.
    if (!time_cache_set || now - time_cache_tick > 900) {
        monitor_local_time(time_cache);
        time_cache_tick = now;
        time_cache_set = true;
    }
    // The return value is copied before g releases the lock, so the caller works on a snapshot
    // that another thread's renewal cannot change.
    return time_cache;
}

// monitor_update's coalesced post to the main window.
UINT msg_update = 0;
// 1 while an update message is under way, 0 once the main window has taken it up.
volatile LONG update_posted = 0;

struct update_hook : wnd_child {
    LRESULT on_message(UINT, WPARAM, LPARAM, bool &handled) override
    {
        handled = true;
        // Cleared before the push, not after: an event that comes while the values are being read
        // then posts a new message. Cleared afterwards, that event would be swallowed and the
        // window would keep old values.
        InterlockedExchange(&update_posted, 0);
        monitor_push_values(port_count);
        return 0;
    }
} the_update_hook;

// What was last pushed into each window (only with a dump directory).
std::map<uint32_t, std::wstring> dumped;

bool overall(uint32_t index)
{
    return param_cfg.monitor_level >= 4 && index == port_count;
}

// Hands one value to every element bound to id, as a skin may show the same value twice. The
// caller holds the window's value lock and passes an id inside the name table, because the dump
// indexes that table with it. A non-null text wins over number.
void window_values(skin_window *w, std::wstring &dump, int32_t id, int64_t number, const std::wstring *text)
{
    for (const skin_element &e : w->elements()) {
        if (e.value_id != id)
            continue;
        display &d = *e.element;
        if (text) {
            d.set_text(*text);
        } else if ((id >= 3 && id <= 5) || id == 7 || id == 8) {
            // The setter's width follows the id. These ids are cut to 32 bits and sign-extended,
            // so 4294967295 arrives as -1, while the byte counts 13 and 14 keep all 64 bits.
            d.set_value64(int64_t(int32_t(number)));
        } else if (id == 13 || id == 14) {
            d.set_value64(number);
        } else if (id == 20) {
            d.set_value16(uint16_t(number));
        } else if (id >= 21 && id <= 27) {
            d.set_value8(uint8_t(number));
        } else {
            d.set_value(int32_t(number));
        }
    }
    if (ui_dump_on())
        dump += std::wstring(port_property_names[id]) + L" " + (text ? *text : std::to_wstring(number)) + L"\n";
}

bool global_value(int32_t id, const SYSTEMTIME &now, int64_t &number, std::wstring &text)
{
    int32_t diff = 0;
    uint32_t known = 0;
    // Just the time difference needs the network clock, so the other ids skip the query and pass
    // an unknown difference that they do not use.
    if (id == 47)
        tranx_clock_diff(0, &diff, &known);
    return monitor_global_value(id, now, diff, known != 0, number, text);
}

void dump_window(uint32_t index, skin_window *w, const std::wstring &values)
{
    if (!ui_dump_on())
        return;
    std::wstring all = L"section " + w->section() + L"\ntype " + w->skin_type() + L"\n" + values;
    shared_guard g;
    auto it = dumped.find(index);
    // A port window comes here at each 40 ms refresh; comparing with the last text keeps an
    // unchanged window from rewriting its file about 25 times a second.
    if (it != dumped.end() && it->second == all)
        return;
    dumped[index] = all;
    ui_dump_write((L"monitor" + std::to_wstring(index) + L".txt").c_str(), all, false);
}

void dump_slots()
{
    if (!ui_dump_on())
        return;
    std::wstring out;
    for (uint32_t i = 0; i < skin_windows.size(); ++i) {
        skin_window *w = skin_windows[i];
        out += L"slot " + std::to_wstring(i) + L" " + (w ? w->section() + L" " + w->skin_type() : L"-") + L"\n";
    }
    ui_dump_write(L"monitors.txt", out, false);
}

void push_overall()
{
    const SYSTEMTIME now = time_cache_renew();
    skin_window *w = monitor_window_at(port_count);
    if (!w || !overall(port_count))
        return;
    recent_calls_list calls;
    {
        // The call list is copied under win_mutex and the mutex is released before the value lock
        // is taken. Holding both would tie the window's lock to the modem core's.
        win_mutex_guard g;
        calls = recent_calls(false);
    }
    std::wstring dump;
    skin_window::values_guard values_lock(*w);
    for (const skin_element &e : w->elements()) {
        const int32_t id = e.value_id;
        int64_t number = 0;
        std::wstring text;
        if (id >= 41 && id <= 47) {
            if (global_value(id, now, number, text))
                window_values(w, dump, id, number, port_property_is_text(id) ? &text : nullptr);
            continue;
        }
        switch (id) {
        case 49: number = calls.hour; break;
        case 50: number = calls.minute; break;
        case 51: number = calls.service; break;
        case 52: text = str_widen(calls.caller.substr(0, 31).c_str()); break;
        case 53: text = str_widen(calls.called.substr(0, 31).c_str()); break;
        case 54: number = calls.count_at_call; break;
        case 55: number = calls.new_call ? 1 : 0; break; // the record's flag: a caller came since the menu showed
        // Minutes since midnight: a call at 13:05 gives 13 * 60 + 5 = 785.
        case 56: number = int64_t(calls.hour) * 60 + calls.minute; break;
        // Also catches -1, the id of an unknown name, which must not reach the name table in
        // window_values.
        default: continue;
        }
        window_values(w, dump, id, number, port_property_is_text(id) ? &text : nullptr);
    }
    // The value lock is still held here and dump_window takes the shared lock inside it, so code
    // holding the shared lock must not ask for a value lock.
    dump_window(port_count, w, dump);
}

// Pushes one port window's values (a refresh: only while the window's
// refresh is on). Everything that needs win_mutex is read first; the
// window's value lock is taken only for the hand-over.
void push_port(uint32_t index, skin_window &w, bool refresh)
{
    if (index >= port_count)
        return;
    port_status_copy values;
    if (!port_status_read(index, values))
        return;
    const SYSTEMTIME now = time_cache_renew();
    // A first pass finds out whether the skin shows the call count at all; without such an element
    // the refresh does not take win_mutex for the call list.
    bool wants_count = false;
    {
        skin_window::values_guard values_lock(w);
        for (const skin_element &e : w.elements())
            wants_count = wants_count || e.value_id == 54;
    }
    unsigned count = 0;
    if (wants_count) {
        win_mutex_guard g;
        count = recent_calls(false).count;
    }
    std::wstring dump;
    {
        skin_window::values_guard values_lock(w);
        // Tested under the value lock, since the refresh may have been switched off while the port
        // was being read. A direct push passes refresh as false and skips the test.
        if (refresh && !w.refresh_on())
            return;
        for (const skin_element &e : w.elements()) {
            const int32_t id = e.value_id;
            if (id < 0 || id >= port_property_count || id == 39 || id == 40)
                continue;
            if (id >= 41 && id <= 47) {
                int64_t number = 0;
                std::wstring text;
                if (global_value(id, now, number, text))
                    window_values(&w, dump, id, number, port_property_is_text(id) ? &text : nullptr);
            } else if (id == 54) {
                // The call count is program-wide and not part of the port's copy. The remaining
                // ids from 49 on match no branch, so a port window leaves them untouched.
                window_values(&w, dump, id, count, nullptr);
            } else if (id <= 38 || id == 48) {
                window_values(&w, dump, id, values.number[id],
                              port_property_is_text(id) ? &values.text[id] : nullptr);
            }
        }
    }
    dump_window(index, &w, dump);
}

void destroy_slot(uint32_t index)
{
    if (index >= skin_windows.size())
        return;
    skin_window *w = skin_windows[index];
    // The slot is emptied first, so a lookup during the teardown finds null and not a dying
    // window.
    skin_windows[index] = nullptr;
    {
        shared_guard g;
        // Forgetting the record makes the next window in this slot write its dump even if the text
        // is the same. The lock must be released before refresh_end, which waits for a running
        // refresh that may itself need it.
        dumped.erase(index);
    }
    if (w) {
        w->refresh_end(); // before the window goes: the refresh invalidates it
        w->destroy();
        delete w;
    }
}

// The skin menus' way to change the list.
struct list_owner : skin_list_owner {
    std::unique_ptr<skin_window_params> params(uint32_t index) override
    {
        return index < monitor_count ? monitor_params_build(index) : nullptr;
    }
    std::wstring skin_type(uint32_t index) override { return monitor_skin_type(index); }
    // Leaves a new window in the slot without a skin; the caller has to load it, and to empty the
    // slot again if that fails. The slot owns the pointer, and destroy_slot deletes it.
    skin_window *replace(uint32_t index) override
    {
        if (index >= skin_windows.size())
            return nullptr;
        destroy_slot(index);
        auto *w = new skin_window(services());
        // The refresh of a shown window, on the timer service's thread: it
        // pushes into the window it belongs to, not through the slots,
        // which the main thread changes.
        w->push_values = [index](skin_window &self) { push_port(index, self, true); };
        skin_windows[index] = w;
        return w;
    }
    void remove(uint32_t index) override
    {
        destroy_slot(index);
        dump_slots();
    }
    void push_values(uint32_t index) override
    {
        dump_slots();
        monitor_push_values(index);
    }
} the_list_owner;

} // namespace

// Sets text for id 41 and number for the others, leaving the other output alone. The time is in
// seconds since midnight: 13:05:09 gives (13 * 60 + 5) * 60 + 9 = 47109. An unknown time
// difference is reported as 0.
bool monitor_global_value(int32_t id, const SYSTEMTIME &now, int32_t time_diff, bool diff_known, int64_t &number,
                          std::wstring &text)
{
    switch (id) {
    case 41: text = L"v5.24"; return true;
    case 42: number = (int64_t(now.wHour) * 60 + now.wMinute) * 60 + now.wSecond; return true;
    case 43: number = now.wDay; return true;
    case 44: number = now.wDayOfWeek; return true;
    case 45: number = now.wMonth; return true;
    case 46: number = now.wYear; return true;
    case 47: number = diff_known ? time_diff : 0; return true;
    default: return false;
    }
}

std::wstring monitor_skin_type(uint32_t index)
{
    // Without ports, index 0 equals the port count and would pass for the overall window at level
    // 4; this test comes first to keep it a port skin.
    if (port_count == 0)
        return L"comport";
    return overall(index) ? L"monitor" : L"comport";
}

skin_window *monitor_window_at(uint32_t index)
{
    return index < skin_windows.size() ? skin_windows[index] : nullptr;
}

void monitor_window_set(uint32_t index, skin_window *window)
{
    // Just stores the pointer: the window that was in the slot is neither ended nor deleted here.
    if (index < skin_windows.size())
        skin_windows[index] = window;
}

std::unique_ptr<skin_window_params> monitor_params_build(uint32_t index)
{
    auto p = std::make_unique<monitor_params>();
    p->owner = &main_window;
    p->icon = tray_icon_main;
    p->small_icon = tray_icon_anim0;
    p->title = program_title;
    p->tooltip_title = program_title;
    p->instance = program_instance;
    const bool whole = overall(index);
    // The overall window gets no periodic refresh; its values are pushed after call events.
    p->refresh_ms = whole ? -1 : 40;
    p->skin_type = monitor_skin_type(index);
    if (whole || index >= port_count || !port_table[index]) {
        p->section = L"Monitor";
    } else {
        // strnlen bounds the read, as the name may fill its array without a terminator.
        std::wstring name = str_widen(std::string(port_table[index]->port_name,
                                                  strnlen(port_table[index]->port_name,
                                                          sizeof port_table[index]->port_name))
                                          .c_str());
        size_t a = name.find_first_not_of(L" \t"), b = name.find_last_not_of(L" \t");
        // For " COM3 " a is 1 and b is 4, giving the four characters "COM3"; a name of blanks
        // gives an empty section.
        p->section = a == std::wstring::npos ? std::wstring() : name.substr(a, b - a + 1);
    }
    p->skin_dir = home_dir;
    p->settings = &zorv_ini;
    return p;
}

void monitor_create_all()
{
    // msg_update stays set after the first success, so a reload does not add the hook a second
    // time. While it is 0, monitor_update posts nothing.
    if (!msg_update && main_window.hwnd()) {
        msg_update = main_window.message_id("zv_monitor_update");
        main_window.add_child(&the_update_hook, msg_update);
    }
    skin_windows_owner = &the_list_owner;
    monitor_set_event_hook(monitor_update);
    // What a reload left behind goes first: no window is made twice.
    monitor_destroy_all(uint32_t(skin_windows.size()));
    monitor_count = port_count + (param_cfg.monitor_level >= 4 ? 1 : 0);
    skin_windows.assign(monitor_count, nullptr);
    // Counts down without passing below zero: 3 slots give 2, 1, 0, and no slots give no pass. The
    // overall window, in the last slot, is thus made first.
    for (uint32_t i = monitor_count; i-- > 0;) {
        // An auxiliary port has no COM number and no window.
        if (!overall(i) && (i >= port_count || com_numbers[i] == com_aux || !port_table[i]))
            continue;
        std::unique_ptr<skin_window_params> params = monitor_params_build(i);
        // A missing or zero delay is replaced in the settings before the window loads: 15 seconds
        // for the overall window, 5 for a port.
        if (profile_get_int(zorv_ini, params->section, L"hide_delay", 0) == 0)
            profile_set_int(zorv_ini, params->section, L"hide_delay", overall(i) ? 15000 : 5000);
        skin_window *w = the_list_owner.replace(i);
        if (!w->load(*params)) {
            // A skin that fails to load costs only its own window; the loop goes on with the
            // others.
            destroy_slot(i);
            continue;
        }
        monitor_push_values(i);
    }
    dump_slots();
}

void monitor_destroy_all(uint32_t n)
{
    // Bounded by the list as well as by n, so a count larger than the list does no harm. The slots
    // themselves remain, holding null.
    for (uint32_t i = 0; i < n && i < skin_windows.size(); ++i)
        destroy_slot(i);
    dump_slots();
}

void monitor_push_values(uint32_t index)
{
    if (overall(index)) {
        push_overall();
        return;
    }
    if (skin_window *w = monitor_window_at(index))
        push_port(index, *w, false);
}

void monitor_update()
{
    if (!msg_update || !main_window.hwnd())
        return;
    // The exchange returns the old value, so only the caller that turns 0 into 1 posts. Ten events
    // before the message is handled make one push, which reads the values as they are then.
    if (InterlockedExchange(&update_posted, 1) == 0)
        aw_PostMessage(main_window.hwnd(), msg_update, 0, 0);
}

// Must not be called with win_mutex held: the refresh it waits for may itself be waiting for that
// mutex. The windows stay in their slots.
void monitor_refresh_end()
{
    for (skin_window *w : skin_windows)
        if (w)
            w->refresh_end();
}

void monitor_autohide_ask()
{
    if (hide_asked != 0)
        return;
    // Marked and saved before the box opens, so a second call while the question is on screen
    // returns at once.
    hide_asked = 1;
    profile_set_int(zorv_ini, L"Zorv", L"hideasked", 1);
    int answer = msg_box_indirect(nullptr, ml_get_text(L"enable_win"), program_title,
                                  MB_TASKMODAL | MB_ICONQUESTION | MB_YESNO);
    if (answer == IDNO)
        return;
    // The slots are looked up after the answer, as the windows may have changed while the box was
    // open.
    for (uint32_t i = 0; i < monitor_count; ++i)
        if (skin_window *w = monitor_window_at(i))
            w->set_auto_hide(true);
}
