// Dial-up answers to the modem core (see desktop/dial_warn.h).
#include "desktop/dial_warn.h"

#include "desktop/ras_connections.h"
#include "desktop/startup.h"
#include "lib/ml.h"
#include "lib/msg_box.h"
#include "lib/strings.h"
#include "modem/dial_screen.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/program_state.h"

#include <process.h>

unsigned dial_warn_timeout_ms = 30000;

std::wstring dial_warn_text(const std::wstring &number)
{
    std::wstring format = ml_get_text(L"dial_warn"), out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == L'%' && i + 1 < format.size() && format[i + 1] == L'1') {
            out += number;
            ++i;
        } else if (format[i] == L'%' && i + 1 < format.size() && format[i + 1] == L'%') {
            out += L'%';
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

bool dial_warn_ask(const char *number)
{
    msg_box_timed_record record;
    int answer = msg_box_timed(record, nullptr, dial_warn_text(str_widen(number)), program_title,
                               MB_SYSTEMMODAL | MB_DEFBUTTON2 | MB_ICONQUESTION | MB_YESNO, dial_warn_timeout_ms);
    return answer == IDYES;
}

namespace {

// The prompt's job: freed by its thread.
struct dialwarn_job {
    uint32_t index;
    uint32_t token;
    char number[32]; // at most 31 characters
    bool ok;
};

void __cdecl dialwarn_thread(void *arg)
{
    dialwarn_job *job = static_cast<dialwarn_job *>(arg);
    job->ok = dial_warn_ask(job->number);
    port_command(
        job->index,
        [](port *q, void *context) {
            const dialwarn_job *j = static_cast<const dialwarn_job *>(context);
            if (q->dialwarn_token == j->token)
                dail_warn(q, j->ok);
        },
        job);
    delete job;
}

} // namespace

bool dialwarn_start(port *p, const char *number, uint32_t token)
{
    dialwarn_job *job = new dialwarn_job{p->index, token, {}, false};
    str_copy_a(job->number, number, sizeof job->number);
    p->dialwarn_token = token;
    // The run time's plain thread start: the thread's handle closes itself.
    // A thread that cannot start would leave the dial waiting for an answer
    // that never comes: the caller blocks the dial instead.
    const uintptr_t t = _beginthread(dialwarn_thread, 0, job);
    if (t == 0 || t == uintptr_t(-1)) {
        delete job;
        return false;
    }
    return true;
}

bool port_text_names(const std::wstring &port_text, const char *port_name)
{
    if (port_text.empty())
        return false;
    std::string name(port_name);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    // (The narrow comparison: Windows 9x only stubs the wide one.)
    return lstrcmpiA(str_narrow(port_text).c_str(), name.c_str()) == 0;
}

void ras_hangup_or_port(uint32_t index, const char *tag)
{
    if (index >= port_count || !port_table[index])
        return;
    ras_conn_info info;
    if (ras_find_connection(info, true) && info.count > 0 && port_text_names(info.port, port_table[index]->port_name)) {
        ras_hangup_start(info.handle);
        return;
    }
    port_disconnect_idle(index, tag);
}
