// The connection report (see desktop/report.h).
//
// A report is a job: the values of every used port and the program-wide
// texts, copied under win_mutex by report_show, then written and opened by
// the main window's handler of "zv_report". The disconnect reasons of the
// ports' last calls are kept here (under win_mutex), since a port forgets
// its reason when the call is cleared.
#include "desktop/report.h"

#include "capi/capi_binding.h"
#include "desktop/port_status_read.h"
#include "desktop/report_template.h"
#include "lib/aw.h"
#include "lib/encoded_text_file.h"
#include "lib/file.h"
#include "lib/home_settings.h"
#include "lib/log.h"
#include "lib/ml.h"
#include "lib/profile.h"
#include "lib/strings.h"
#include "lib/wnd.h"
#include "modem/call_dial.h"
#include "modem/monitor_actions.h"
#include "modem/port.h"
#include "modem/port_queries.h"
#include "modem/port_table.h"
#include "modem/port_values.h"
#include "modem/program_state.h"

#include <fcntl.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

struct last_call {
    std::wstring reason_text; // empty until a call of the port has ended
    uint32_t reason = 0;
    report_port_values values; // the port's values as its last call ended
};
last_call last_calls[port_max];

struct report_job {
    bool dsl_help = false;
    report_context context;
    std::vector<report_port_values> ports; // the used ports in table order
};

wnd *report_window = nullptr;
UINT msg_report = 0;

// Under win_mutex: the port's values as the monitor windows show them (one
// reader for both), the reason of its last call as this module keeps it.
report_port_values port_values_of(uint32_t i)
{
    report_port_values v;
    port_status_copy c;
    if (!port_status_read(i, c))
        return v;
    const int64_t *n = c.number;
    v.open = uint32_t(n[0]);
    v.state = uint32_t(n[1]);
    v.dcmp_state = uint32_t(n[2]);
    v.link_time = uint32_t(n[3]);
    v.charge_time = uint32_t(n[4]);
    v.combi_time = uint32_t(n[5]);
    v.cps = uint32_t(n[6]);
    v.rx_cnt = int32_t(n[7]);
    v.tx_cnt = int32_t(n[8]);
    v.rz_size = uint32_t(n[9]);
    v.tx_size = uint32_t(n[10]);
    v.rx_pend = uint32_t(n[11]);
    v.tx_pend = uint32_t(n[12]);
    v.rx_bytes = uint64_t(n[13]);
    v.tx_bytes = uint64_t(n[14]);
    v.connect_speed = uint32_t(n[15]);
    v.rx_ind = uint32_t(n[16]);
    v.tx_ind = uint32_t(n[17]);
    v.channels = uint32_t(n[18]);
    v.medium = uint32_t(n[19]);
    v.net_reason = uint16_t(n[20]);
    for (int k = 0; k < 7; ++k) {
        v.flags[k] = n[21 + k] ? 1 : 0;
        v.texts[k] = c.text[28 + k];
    }
    // The port's name as the port keeps it ("COM1 " with its blank); the
    // windows show it trimmed.
    if (i < port_count && i < port_max && port_table[i]) {
        const char *name = port_table[i]->port_name;
        v.texts[2] = str_widen(std::string(name, strnlen(name, sizeof port_table[i]->port_name)).c_str());
    }
    v.tx_shape = uint32_t(n[37]);
    v.rx_shape = uint32_t(n[38]);
    v.disc_reason = last_calls[i].reason_text;
    v.reason = last_calls[i].reason;
    return v;
}

std::wstring platform_text()
{
    OSVERSIONINFOW vi{};
    vi.dwOSVersionInfoSize = sizeof vi;
    if (!aw_GetVersionEx(&vi))
        return {};
    std::wstring t = str_format(L"Windows %u.%02u, Build %u, Platform %u", unsigned(vi.dwMajorVersion),
                                unsigned(vi.dwMinorVersion), unsigned(vi.dwBuildNumber & 0xFFFF),
                                unsigned(vi.dwPlatformId));
    std::wstring csd = vi.szCSDVersion;
    str_trim_left(csd);
    str_trim_right(csd);
    if (!csd.empty())
        t += L" [" + csd + L"]";
    return t;
}

// Under win_mutex: the job's copy of every value.
report_job *job_build()
{
    auto *job = new (std::nothrow) report_job;
    if (!job)
        return nullptr;
    report_context &c = job->context;
    // A port between calls shows its last call (the port forgets the call's
    // numbers and counters when it is cleared), with its open state now.
    for (uint32_t i = 0; i < port_count && i < port_max; ++i) {
        const port *p = port_table[i];
        if (!p || last_calls[i].reason_text.empty())
            continue;
        if (p->call_active) {
            job->ports.push_back(port_values_of(i));
        } else {
            job->ports.push_back(last_calls[i].values);
            job->ports.back().open = p->is_open;
        }
    }
    c.ports_used = !job->ports.empty();
    if (capi_loaded()) {
        c.capi = str_widen_string(capi_summary_text(0));
        c.protocols = str_widen_string(capi_summary_text(1));
    }
    c.platform = platform_text();
    c.yes = ml_get_text(L"yes");
    c.no = ml_get_text(L"no");
    c.version = program_title;
    SYSTEMTIME t;
    GetLocalTime(&t);
    c.time = t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
    c.day = t.wDay;
    c.wday = t.wDayOfWeek;
    c.month = t.wMonth;
    c.year = t.wYear;
    c.thousands = wchar_t(uint8_t(thousands_separator()));
    return job;
}

std::wstring template_text(const std::wstring &path)
{
    encoded_text_file f;
    std::wstring text;
    if (!f.open(path, _O_RDONLY))
        return text;
    wchar_t c;
    while (f.read_char(c))
        text += c;
    f.close();
    return text;
}

void shell_open(const std::wstring &path)
{
    HINSTANCE r = aw_ShellExecute(GetDesktopWindow(), L"open", path.c_str(), nullptr, L"", SW_SHOWNORMAL);
    if (uintptr_t(r) <= 32)
        dbg_printf("report: shell open of %ls failed: %d\n", path.c_str(), int(uintptr_t(r)));
}

} // namespace

bool report_write_page(const std::wstring &template_path, const std::wstring &path, const report_context &c,
                       const std::vector<report_port_values> &ports)
{
    file out;
    if (!out.open(path, _O_WRONLY | _O_CREAT | _O_TRUNC))
        return false;
    report_parts parts = report_template_split(template_text(template_path));
    std::wstring page = report_fill(parts.head, nullptr, c);
    for (const report_port_values &v : ports)
        page += report_fill(parts.block, &v, c);
    page += report_fill(parts.tail, nullptr, c);
    std::string bytes("\xFF\xFE", 2);
    bytes.reserve(2 + page.size() * 2);
    for (wchar_t ch : page) {
        bytes += char(uint16_t(ch) & 0xFF);
        bytes += char(uint16_t(ch) >> 8);
    }
    bool written = out.write(bytes.data(), bytes.size()) == int(bytes.size());
    if (!out.close() || !written) {
        dbg_printf("report: writing %ls failed\n", path.c_str());
        return false;
    }
    return true;
}

namespace {

// Main thread: writes "report.hta" and opens it.
void job_run(const report_job &job)
{
    if (job.dsl_help) {
        shell_open(home_file(ml_get_text(L"dsldevice_help").c_str()));
        return;
    }
    const std::wstring path = home_file(L"report.hta");
    if (!report_write_page(home_file(ml_get_text(L"report_tpl").c_str()), path, job.context, job.ports))
        return;
    shell_open(path);
}

class report_handler : public wnd_child {
public:
    LRESULT on_message(UINT, WPARAM, LPARAM lparam, bool &handled) override
    {
        handled = true;
        std::unique_ptr<report_job> job(reinterpret_cast<report_job *>(lparam));
        if (job)
            job_run(*job);
        return 0;
    }
} handler;

// Under win_mutex, before the port forgets its call.
void call_ended(port *p)
{
    if (p->index >= port_max)
        return;
    last_call &last = last_calls[p->index];
    last.reason_text = str_widen(disc_reason_text(p));
    last.reason = p->disc_cause;
    last.values = port_values_of(p->index);
    if (!call_end_ordinary(p->capi_reason, p->disc_cause))
        report_show(true, int32_t(p->index));
}

bool on_main_thread()
{
    HWND w = report_window ? report_window->hwnd() : nullptr;
    return w && GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId();
}

} // namespace

void report_start(wnd *main)
{
    report_window = main;
    msg_report = main->message_id("zv_report");
    main->add_child(&handler, msg_report);
    call_end_hook = call_ended;
}

void report_show(bool automatic, int32_t port_index)
{
    if (!report_window)
        return;
    std::unique_ptr<report_job> job;
    {
        win_mutex_guard g;
        if (automatic && port_index >= 0 && uint32_t(port_index) < port_max) {
            uint32_t reason = last_calls[port_index].reason;
            if (!profile_get_int(zorv_ini, L"Zorv", L"pppoe_connected", 0) && (reason == 27 || reason == 28)) {
                job.reset(new (std::nothrow) report_job);
                if (!job)
                    return;
                job->dsl_help = true;
            }
        }
        if (!job) {
            if (automatic && profile_get_int(zorv_ini, L"Zorv", L"noautoreport", 0))
                return;
            job.reset(job_build());
            if (!job)
                return;
        }
    }
    // A call may end on the main thread too, inside the port lock: the
    // automatic report is always posted.
    if (!automatic && on_main_thread()) {
        job_run(*job);
        return;
    }
    if (PostMessageA(report_window->hwnd(), msg_report, 0, reinterpret_cast<LPARAM>(job.get())))
        job.release();
}
