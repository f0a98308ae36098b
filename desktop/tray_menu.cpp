// The tray menu and its pages (see desktop/tray_menu.h).
#include "desktop/tray_menu.h"

#include "desktop/app_startup.h"
#include "desktop/app_tray_icon.h"
#include "desktop/com_server.h"
#include "desktop/desktop_events.h"
#include "desktop/main_window.h"
#include "desktop/monitor_window.h"
#include "desktop/port_status_read.h"
#include "desktop/ras_connections.h"
#include "desktop/report.h"
#include "desktop/skin_menu.h"
#include "desktop/skin_window_list.h"
#include "desktop/startup.h"
#include "desktop/ui_dump.h"
#include "desktop/web_open.h"
#include "lib/aw.h"
#include "lib/home_settings.h"
#include "lib/log.h"
#include "lib/ml.h"
#include "lib/msg_box.h"
#include "lib/ras.h"
#include "lib/shell_helpers.h"
#include "lib/strings.h"
#include "modem/calib_worker.h"
#include "modem/monitor_actions.h"
#include "modem/param_switches.h"
#include "modem/port_queries.h"
#include "modem/port_table.h"
#include "modem/program_state.h"

#include <windows.h>

#include <cstdlib>

// Shared by three places: the root menu fills it, the connect page may reorder it, and
// ras_dial_entry reads it by the index stored in a menu item. Changing it while a menu is open
// would make the items dial other entries.
std::vector<string_pair> ras_entry_vector;
const wchar_t maker_address[] = L"http://www.zorv.example/";

namespace {

// Widens the key character by character, which is right for plain ASCII keys only.
std::wstring text(const char *key)
{
    return ml_get_text(std::wstring(key, key + strlen(key)));
}

bool port_value(uint32_t index, uint32_t id, uint32_t &out)
{
    // One variable serves both ways: it carries the value's id into the query and the result out.
    // Copying it to out after success keeps the id from reaching the caller when the query fails.
    uint32_t v = id;
    win_mutex_guard g;
    if (!query_port_value(&v, index))
        return false;
    out = v;
    return true;
}

void box(const std::wstring &message, UINT style)
{
    msg_box_indirect(nullptr, message, program_title, MB_TASKMODAL | style);
}

// ---------------------------------------------------------------- commands

void about_box(uintptr_t)
{
    box(std::wstring(L"Zorv/Win 5.24\n"
                     L"Virtual COM port for DSL and ISDN CAPI on Windows 9x/Me\n"
                     L"Internal build #2740\n") +
            maker_address,
        MB_ICONINFORMATION);
}

// 1 the help document, 3 the maker's web site.
void web_open_cmd(uintptr_t kind)
{
    web_open(int32_t(kind), -1);
}

// The general update page.
void web_open_update(uintptr_t)
{
    web_open(5, -1);
}

void show_monitor_windows_cmd(uintptr_t show)
{
    show_skin_windows(UINT32_MAX, show != 0, false);
}

void sntp_start_now(uintptr_t)
{
    // Posted rather than called, so the menu command returns at once. Without a message number or
    // a main window the command does nothing.
    if (msg_sntp_start && main_window.hwnd())
        aw_PostMessage(main_window.hwnd(), msg_sntp_start, 0, 1);
}

void network_time_apply(uintptr_t enabled)
{
    // The argument is 0 when the item was built grey, so nothing is applied without a known
    // difference other than zero.
    if (enabled)
        tranx_clock_diff(1, nullptr, nullptr);
}

void connection_report(uintptr_t)
{
    report_show(false, -1);
}

void port_disconnect_cmd(uintptr_t index)
{
    port_disconnect_index(uint32_t(index), 21, "StWn");
}

void ras_hangup_all(uintptr_t)
{
    ras_hangup_start(nullptr);
}

void ras_dial_entry(uintptr_t index)
{
    // Cleared before anything can fail, so a dial that does not start leaves no handle of an
    // earlier one.
    menu_dial_connection = nullptr;
    // The index was stored when the menu was built, and the list may have become shorter since.
    if (index >= ras_entry_vector.size())
        return;
    RASDIALPARAMSW params{};
    params.dwSize = ras_dial_params_size;
    // szEntryName has room for RAS_MaxEntryName characters plus a terminator. The structure was
    // zeroed, so a name cut at the limit still ends in a null.
    wcsncpy(params.szEntryName, ras_entry_vector[index].first.c_str(), RAS_MaxEntryName);
    BOOL saved = FALSE;
    ras_GetEntryDialParams(nullptr, &params, &saved);
    HRASCONN conn = nullptr;
    // 0xFFFFFFFF says that the notifier is a window handle. RAS then dials in the background and
    // reports progress to the main window, so 0 means started, not connected.
    DWORD r = ras_Dial(nullptr, nullptr, &params, 0xFFFFFFFF, main_window.hwnd(), &conn);
    // The password is wiped directly after the dial, ahead of the branches, so that no way out of
    // the function leaves it on the stack.
    SecureZeroMemory(params.szPassword, sizeof params.szPassword);
    if (r == 0) {
        menu_dial_connection = conn;
        return;
    }
    // A dial that did not start leaves no handle behind and says why.
    if (conn)
        ras_hang_up(conn);
    MessageBoxW(nullptr, ras_failure_text(r).c_str(), program_title, MB_SYSTEMMODAL | MB_ICONHAND);
}

// The caller lines are there to be read; choosing one has no effect.
void caller_item_cmd(uintptr_t) {}

void clear_callers_cmd(uintptr_t)
{
    win_mutex_guard g;
    recent_calls_clear();
}

void calib_manual_cmd(uintptr_t mode)
{
    calib_start(int(mode));
}

void shaping_switch_cmd(uintptr_t on)
{
    // Looked up again at the click, as the port that was online when the menu was built may have
    // gone since.
    const int32_t p = first_online_port();
    if (p < 0)
        return;
    // Held across both writes, so that code taking the same mutex cannot see one direction
    // switched and the other not. Ids 4 and 5 are the ones shaping_decide reads as the active
    // state.
    win_mutex_guard g;
    set_port_or_budget_value(uint32_t(p), 4, on ? 1 : 0);
    set_port_or_budget_value(uint32_t(p), 5, on ? 1 : 0);
}

void start_setup_cmd(uintptr_t)
{
    // A copy, because CreateProcess may write into the command line it is given. The added null
    // ends the buffer passed as &line[0].
    std::wstring line = setup_command;
    line.push_back(0);
    STARTUPINFOW si{};
    si.cb = 68;
    PROCESS_INFORMATION pi{};
    if (aw_CreateProcess(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        // The program does not wait for the setup process. Closing the handles releases them here
        // and leaves the process running.
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return;
    }
    box(L"Unable to start configuration program", MB_ICONHAND);
}

void open_budget_file_cmd(uintptr_t)
{
    // The file name comes from the language texts and is joined to home_dir without a separator in
    // between.
    std::wstring file = home_dir + text("budget_file");
    aw_ShellExecute(GetDesktopWindow(), L"open", file.c_str(), nullptr, L"", SW_SHOWNORMAL);
}

// ---------------------------------------------------------------- pages

class last_callers_page : public menu {
public:
    void build(uintptr_t) override
    {
        recent_calls_list calls;
        {
            // The list is copied under the mutex and the menu is built from the copy, so the lock
            // is not held during the menu calls.
            win_mutex_guard g;
            calls = recent_calls(false);
        }
        for (unsigned i = 0; i < calls.count && i < recent_call_count; ++i)
            append(0, calls.entries[i].c_str(), caller_item_cmd, 0);
        append_separator();
        append(0, text("clearlist").c_str(), clear_callers_cmd, 0);
    }
};

class shaping_page : public menu {
public:
    void build(uintptr_t argument) override
    {
        // The argument is the port index that the root menu gave to append_submenu. The lambda
        // binds it, so shaping_decide needs to know nothing of ports.
        const uint32_t index = uint32_t(argument);
        shaping_choice c = shaping_decide(ras_connection_up(), [index](uint32_t id, uint32_t &value) {
            return port_value(index, id, value);
        });
        if (c.calib_shown)
            append(c.calib_flags, text("calib").c_str(), calib_manual_cmd, 3);
        append(c.flags, str_subst_1(text("calib_b_on"), text(c.state_key)).c_str(), shaping_switch_cmd, c.argument);
    }
};

class config_page : public menu {
public:
    void build(uintptr_t) override
    {
        append(0, text("setup").c_str(), start_setup_cmd, 0);
        if (ie_version() >= 500)
            append(0, text("budget").c_str(), open_budget_file_cmd, 0);
    }
};

class connect_page : public menu {
public:
    void build(uintptr_t) override
    {
        std::wstring def;
        if (ras_default_connection(def)) {
            // The default connection must move to the front before the items are added, because
            // each item stores its position in the list. With entries A, B, C and default C, the
            // order becomes C, B, A and C is dialled by index 0. The search starts at 1, as an
            // entry already in front needs no move.
            for (size_t k = 1; k < ras_entry_vector.size(); ++k)
                if (ras_entry_vector[k].first == def) {
                    std::swap(ras_entry_vector[0], ras_entry_vector[k]);
                    break;
                }
        }
        for (size_t k = 0; k < ras_entry_vector.size(); ++k) {
            // An unescaped ampersand in an entry name would be drawn as a keyboard mnemonic.
            append(0, str_escape_ampersands(ras_entry_vector[k].first).c_str(), ras_dial_entry, k);
            if (k == 0)
                menu_set_default_last(*this);
        }
    }
};

class tray_root : public menu {
public:
    void build(uintptr_t) override;
};

// The root hands out pointers to these pages as submenus, so they are static and outlive each menu
// that is shown.
last_callers_page callers_page;
shaping_page shaping;
config_page config;
connect_page connect;
tray_root root;

// The order of the steps decides the bold item: a menu has one default, and each call of
// menu_set_default_last replaces the one before. The window switch is first, a new call overrides
// it, and a RAS disconnect or connect item overrides both.
void tray_root::build(uintptr_t)
{
    append(0, program_title, about_box, 0);
    append(0, maker_address, web_open_cmd, 3);
    append_separator();
    const bool all_shown = all_skin_windows_shown();
    append(0, text(all_shown ? "closewindows" : "openwindows").c_str(), show_monitor_windows_cmd, all_shown ? 0 : 1);
    menu_set_default_last(*this);
    add_winsettings_menu(*this);

    recent_calls_list calls;
    {
        win_mutex_guard g;
        calls = recent_calls(false);
    }
    if (calls.count) {
        append_separator();
        append_submenu(&callers_page, text("lastcallers").c_str(), 0);
        if (calls.new_call) {
            menu_set_default_last(*this);
            win_mutex_guard g;
            recent_calls(true);
        }
    }

    // Traffic shaping, time, report and connection items appear only when the port table is not
    // empty.
    if (port_count) {
        const int32_t online = first_online_port();
        uint32_t link = 0;
        // The sign is tested before the cast: -1, meaning no online port, would otherwise become a
        // huge index.
        if (online >= 0 && port_value(uint32_t(online), 1, link) && link) {
            append_separator();
            append_submenu(&shaping, L"Traffic shaping", uintptr_t(online));
        }
        append_separator();
        const bool up = ras_connection_up();
        // 3 is MF_GRAYED with MF_DISABLED: the item stays visible but cannot be chosen while no
        // RAS connection is up.
        append(up ? 0 : 3, text("inetsync").c_str(), sntp_start_now, 0);

        int32_t diff = 0;
        uint32_t known = 0;
        tranx_clock_diff(0, &diff, &known);
        // With set_clock on, the item is left out while the difference is unknown. With it off,
        // the item is shown grey with the text for no synchronisation.
        if (!param_cfg.ignore_net_time && !(param_cfg.set_clock && !known)) {
            const bool enabled = known && diff != 0;
            append(enabled ? 0 : 3, network_time_text(diff, known != 0).c_str(), network_time_apply, enabled ? 1 : 0);
        }
        append(0, text("conrep").c_str(), connection_report, 0);

        ras_conn_info conn;
        if (up)
            ras_find_connection(conn, true);
        for (uint32_t i = 0; i < port_count; ++i) {
            port_status_copy c;
            if (!port_status_read(i, c) || c.number[1] == 0)
                continue;
            // The port that carries the RAS connection gets no item of its own, since the hang-up
            // item below covers it. Without a known connection port the loop adds no items.
            if (conn.port.empty() || port_is_connection_port(c.text[30], conn.port))
                continue;
            std::wstring item = text("disconnect");
            if (port_count > 1)
                item += L" " + c.text[30];
            append(0, item.c_str(), port_disconnect_cmd, i);
        }
        // A connection over one of the package's modems (its port known).
        if (up && conn.count > 0 && !conn.port.empty()) {
            append(0, (text("disco_ras") + L"'" + str_escape_ampersands(conn.entry_name) + L"'").c_str(),
                   ras_hangup_all, 0);
            menu_set_default_last(*this);
        } else if (ras_entry_api_present()) {
            // The list is rebuilt together with the items, so their indexes match it. One entry
            // gives a direct item with index 0, several give the submenu, and none gives nothing.
            ras_entry_vector.clear();
            ras_entry_list(ras_entry_vector, false);
            if (ras_entry_vector.size() == 1) {
                append(0, (text("connect_to") + L"'" + str_escape_ampersands(ras_entry_vector[0].first) + L"'").c_str(),
                       ras_dial_entry, 0);
                menu_set_default_last(*this);
            } else if (ras_entry_vector.size() > 1) {
                append_submenu(&connect, text("connect_to").c_str(), 0);
                menu_set_default_last(*this);
            }
        }
    }
    append_separator();
    append(0, text("help").c_str(), web_open_cmd, 1);
    append_submenu(&config, text("config").c_str(), 0);
    append(0, text("upgrade").c_str(), web_open_update, 0);
}

// Hooks the root menu object to the main window.
wnd *hooked = nullptr;

} // namespace

// Makes the whole decision from the connection state and a query function, without touching a menu
// or port. Example: connection up, ids 11, 6, 7 and 4 give 1 and id 5 gives 0. One active
// direction is enough, so the state is "active", the item is checked, and its argument 0 switches
// both directions off.
shaping_choice shaping_decide(bool up, const std::function<bool(uint32_t id, uint32_t &value)> &value)
{
    shaping_choice c;
    uint32_t calib = 0;
    const bool have_calib = value(11, calib);
    c.calib_shown = have_calib && calib;
    c.calib_flags = up ? 0 : 3;
    // A direction counts only while it can shape: a failed query disables it.
    auto direction = [&](uint32_t possible_id, uint32_t active_id, bool &possible, bool &active) {
        uint32_t pv = 0, av = 0;
        possible = active = false;
        // Both queries must succeed and the possible value must be nonzero. A direction that reads
        // as active but not possible therefore counts as neither.
        if (!c.calib_shown || !up || !value(possible_id, pv) || !value(active_id, av) || !pv)
            return;
        possible = true;
        active = av != 0;
    };
    bool rx_possible, rx_active, tx_possible, tx_active;
    direction(6, 4, rx_possible, rx_active);
    direction(7, 5, tx_possible, tx_active);
    const bool any_possible = rx_possible || tx_possible;
    const bool any_active = any_possible && (rx_active || tx_active);
    c.state_key = !any_possible ? "disabled" : any_active ? "active" : "inactive";
    // any_active already includes any_possible, so a check mark cannot appear on a state shown as
    // "disabled".
    c.flags = (up && any_possible ? 0 : 3) | (any_active ? MF_CHECKED : 0);
    c.argument = any_active ? 0 : 1;
    return c;
}

void menu_set_default_last(menu &m)
{
    // A menu without a handle counts as empty, and GetMenuItemCount answers -1 on failure; n > 0
    // excludes both. The TRUE below makes n - 1 a position, not a command id.
    const int n = m.handle() ? GetMenuItemCount(m.handle()) : 0;
    if (n > 0)
        SetMenuDefaultItem(m.handle(), UINT(n - 1), TRUE);
}

std::wstring network_time_text(int32_t difference, bool known)
{
    if (!known || difference == 0)
        return text("nosync");
    // Negated in 64 bits, because the lowest int32_t has no positive counterpart: -2147483648
    // becomes 2147483648. The sign survives only in the word: -5 gives "5" with the text for
    // early.
    const uint32_t magnitude = difference < 0 ? uint32_t(-int64_t(difference)) : uint32_t(difference);
    return str_subst_2(text("sync"), uint_to_text(magnitude), text(difference > 0 ? "late" : "early"));
}

bool port_is_connection_port(const std::wstring &port_name, const std::wstring &connection_port)
{
    std::wstring a = port_name, b = connection_port;
    str_trim(a);
    str_trim(b);
    // An empty connection port matches nothing, not even an empty port name. The equal lengths let
    // the loop index both strings; " COM3" and "com3 " match after trimming.
    if (b.empty() || a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (towlower(a[i]) != towlower(b[i]))
            return false;
    return true;
}

void tray_balloon(const wchar_t *title, const wchar_t *text, unsigned timeout_ms)
{
    if (program_tray_icon)
        program_tray_icon->balloon(title, text, timeout_ms);
}

void tray_menu_hook(wnd *main)
{
    // A second call for the same window would register the root twice and have it receive each
    // message twice.
    if (!main || hooked == main)
        return;
    hooked = main;
    main->add_child(&root, WM_INITMENUPOPUP);
    main->add_child(&root, WM_COMMAND);
}

void tray_menu_show(wnd *main)
{
    // Earlier menus go first, so the build starts from an empty popup. The popup must exist before
    // root.build, whose items are added to it.
    menu_destroy_all();
    if (!root.create_popup())
        return;
    monitor_autohide_ask();
    root.build(0);
    // Written after the build and before tracking, so the dump shows the root menu as the user is
    // about to see it.
    if (ui_dump_on())
        ui_dump_write(L"menus.txt", L"menu\n" + ui_dump_menu(root.handle()) + L"end\n", true);
    root.track(main);
}
