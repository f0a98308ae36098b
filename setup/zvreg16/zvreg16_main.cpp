// zvreg16: the registration program that setup starts once per device
// request on Windows 95/98/Me. It shows a hidden window, takes one request
// by WM_COPYDATA, carries it out with the device installer, sends every reply
// to setup's reply window before the request message returns, and ends on
// WM_CLOSE. Its log lines go to setup as type 3 replies: those of a request
// as they come, the ones before it once the request has named setup's
// window; the lines of the start and of the end have no window to go to.
//
// Under the test layer (setup/zvreg16/reg16_test_layer.h) a transcript
// receives every block in and out and every breach of the protocol by setup,
// and the layer's hooks make the program misbehave in the ways setup must
// survive.
//
// One thread: the window procedure and the message loop.
#include "setup/devreg/reg16_protocol.h"
#include "setup/zvreg16/di_error_text.h"
#include "setup/zvreg16/installer9x.h"
#include "setup/zvreg16/reg16_test_layer.h"

#include "lib/test_layer.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

HWND g_wnd;
HWND g_reply;           // setup's reply window while a request runs
bool g_request_taken;   // one request per run
reg16_test_hooks g_layer; // all null without the test layer
// The lines logged before the request named its reply window.
std::vector<std::string> g_early_lines;

void load_test_layer()
{
    auto attach = reinterpret_cast<reg16_test_attach_fn>(test_layer_entry(setup_layer_switch, reg16_test_attach_name));
    g_layer.size = sizeof g_layer;
    if (!attach || !attach(&g_layer))
        g_layer = {};
}

void transcript(const std::string &line)
{
    if (g_layer.transcript)
        g_layer.transcript(line.c_str());
}

void breach(const std::string &what)
{
    transcript("breach: " + what);
}

void send_block(uint32_t type, const void *data, size_t size)
{
    if (!g_reply)
        return;
    COPYDATASTRUCT cds{type, static_cast<DWORD>(size), const_cast<void *>(data)};
    LRESULT r = SendMessageA(g_reply, WM_COPYDATA, reinterpret_cast<WPARAM>(g_wnd), reinterpret_cast<LPARAM>(&cds));
    if (type != reg16_log_reply) {
        char line[80];
        std::snprintf(line, sizeof line, "reply type=%u size=%u code=%u answer=%ld", type, static_cast<unsigned>(size),
                      size >= 4 ? *static_cast<const uint32_t *>(data) : 0u, static_cast<long>(r));
        transcript(line);
    }
    if (r != 1)
        breach("reply of type " + std::to_string(type) + " answered " + std::to_string(r));
}

void log(const char *format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    transcript(std::string("log: ") + text);
    if (g_reply)
        send_block(reg16_log_reply, text, std::strlen(text) + 1);
    else if (!g_request_taken)
        g_early_lines.push_back(text);
}

// A system call that failed, with its error number.
void log_failure(const char *function, unsigned long code)
{
    log("System function failure:");
    log("Function name: %s", function);
    log("Error number: %ld (0x%08lx)", static_cast<long>(code), code);
}

// The final reply of a request; the test layer may bend it.
void send_final(uint32_t type, const void *data, size_t size)
{
    if (g_layer.final_reply)
        data = g_layer.final_reply(type, data, &size);
    if (data)
        send_block(type, data, size);
}

void reply_register(uint32_t code, const std::string &subkey)
{
    reg16_register_reply_block b{};
    b.code = code;
    reg16_set_text(b.subkey, subkey.c_str());
    send_final(reg16_register_reply, &b, sizeof b);
}

void reply_list(uint32_t type, uint32_t code, const std::string &a, const std::string &b, bool final)
{
    reg16_list_reply_block r{};
    r.code = code;
    reg16_set_text(r.description, a.c_str());
    reg16_set_text(r.second, b.c_str());
    if (final)
        send_final(type, &r, sizeof r);
    else
        send_block(type, &r, sizeof r);
}

// A device-installer error code in the log; true when there was none.
bool di_ok(unsigned code)
{
    if (code == 0)
        return true;
    const char *text = di_error_text(code);
    log("Device Installer Error Description: %s", text ? text : "(unknown error)");
    return false;
}

bool find_class(const reg16_request_fields &f)
{
    log("Building class info list.");
    log("Scanning class info list:");
    if (!installer9x_class_exists(f.class_name)) {
        log("Class \"%s\" not found in class list.", f.class_name);
        return false;
    }
    log("Class name/description: [%s] / [%s]", f.class_name, installer9x_class_description(f.class_name).c_str());
    return true;
}

// The code a test layer answers the request with (0: none).
uint32_t g_forced;
uint32_t forced_code() { return g_forced; }

void do_register(const reg16_request_fields &f)
{
    log("Register 16-bit:");
    log("Registering device %s of class %s by %s in file %s.", f.description, f.class_name, f.mfg, f.inf);
    if (uint32_t c = forced_code())
        return reply_register(c, "");
    if (!find_class(f))
        return reply_register(reg16_class_not_found, "");
    log("Building class driver list.");
    std::vector<installer9x_driver> drivers;
    di_ok(installer9x_drivers(f.class_name, f.inf, drivers));
    log("Scanning class driver list for device.");
    const installer9x_driver *found = nullptr;
    for (const installer9x_driver &d : drivers) {
        log("Driver description: [%s]", d.description.c_str());
        if (!found && d.description == f.description)
            found = &d;
    }
    if (!found) {
        log("%s not found in class driver list.", f.description);
        return reply_register(reg16_driver_not_found, "");
    }
    log("Installing %s in section %s with hardware ID %s.", found->description.c_str(), found->section.c_str(),
        found->hardware_id.c_str());
    std::string subkey;
    if (!di_ok(installer9x_install(f.class_name, *found, subkey)))
        return reply_register(reg16_end_of_list + 1, "");
    if (g_layer.registered) {
        char bent[reg16_field] = {};
        std::snprintf(bent, sizeof bent, "%s", subkey.c_str());
        g_layer.registered(bent);
        subkey = std::string(bent, strnlen(bent, sizeof bent));
    }
    log("Device registry subkey: %s", subkey.c_str());
    log("Sending result to parent.");
    reply_register(0, subkey);
}

void scan_devices(const char *class_name, std::vector<installer9x_device> &devices)
{
    log("Building device list for class %s.", class_name);
    devices = installer9x_devices(class_name);
}

void do_unregister(const reg16_request_fields &f)
{
    log("Unregister 16-bit:");
    log("Unregistering device %s of class %s.", f.description, f.class_name);
    uint32_t code = forced_code();
    if (!code) {
        std::vector<installer9x_device> devices;
        scan_devices(f.class_name, devices);
        log("Scanning device list.");
        const installer9x_device *found = nullptr;
        for (const installer9x_device &d : devices) {
            log("Class [%s], Description [%s], SubKey [%s]", f.class_name, d.description.c_str(), d.subkey.c_str());
            if (!found && d.description == f.description)
                found = &d;
        }
        if (!found) {
            log("Device %s of class %s not found in device list.", f.description, f.class_name);
            code = reg16_driver_not_found;
        } else {
            log("Removing device %s.", f.description);
            if (!di_ok(installer9x_remove(f.class_name, *found)))
                code = reg16_end_of_list + 1;
        }
    }
    send_final(reg16_unregister_reply, &code, sizeof code);
}

void do_list(const reg16_request_fields &f)
{
    log("List devices 16-bit:");
    if (uint32_t c = forced_code())
        return reply_list(reg16_list_reply, c, "", "", true);
    if (!installer9x_class_exists(f.class_name)) {
        log("Class \"%s\" not found in class list.", f.class_name);
        return reply_list(reg16_list_reply, reg16_class_not_found, "", "", true);
    }
    std::vector<installer9x_device> devices;
    scan_devices(f.class_name, devices);
    log("Enumarating device list.");
    for (const installer9x_device &d : devices) {
        log("Class [%s], Description [%s], SubKey [%s]", f.class_name, d.description.c_str(), d.subkey.c_str());
        reply_list(reg16_list_reply, 0, d.description, d.subkey, false);
    }
    reply_list(reg16_list_reply, reg16_end_of_list, "", "", true);
}

void do_inf_list(const reg16_request_fields &f)
{
    log("InfList 16-bit:");
    log("Enumerating installable devices of class %s by %s in file %s.", f.class_name, f.mfg, f.inf);
    if (uint32_t c = forced_code())
        return reply_list(reg16_inf_list_reply, c, "", "", true);
    if (!find_class(f))
        return reply_list(reg16_inf_list_reply, reg16_class_not_found, "", "", true);
    log("Building class driver list.");
    std::vector<installer9x_driver> drivers;
    di_ok(installer9x_drivers(f.class_name, f.inf, drivers));
    // The list's device stands for the class, and carries its description.
    log("Device info list:");
    log("Device description: [%s]", installer9x_class_description(f.class_name).c_str());
    log("Enumerating class driver list.");
    for (const installer9x_driver &d : drivers) {
        log("Driver mfg/description/hardwareid: [%s] [%s] [%s]", d.mfg.c_str(), d.description.c_str(),
            d.hardware_id.c_str());
        if (d.mfg == f.mfg)
            reply_list(reg16_inf_list_reply, 0, d.description, d.hardware_id, false);
    }
    reply_list(reg16_inf_list_reply, reg16_end_of_list, "", "", true);
    log("Destroying device info list.");
    log("Destroying class info list.");
}

void record_request(uint32_t type, const void *data, size_t size)
{
    char line[64];
    std::snprintf(line, sizeof line, "request type=%u size=%u", type, static_cast<unsigned>(size));
    transcript(line);
    if (!data)
        return;
    const char *p = static_cast<const char *>(data);
    for (size_t off = 0; off + reg16_field <= size; off += reg16_field)
        transcript("  @" + std::to_string(off) + " [" + std::string(p + off, strnlen(p + off, reg16_field)) + "]");
}

LRESULT on_copydata(const COPYDATASTRUCT *cds)
{
    log("WM_COPYDATA received.");
    if (!cds) {
        log("No copy data block present.");
        breach("WM_COPYDATA without a block");
        return 0;
    }
    uint32_t type = static_cast<uint32_t>(cds->dwData);
    record_request(type, cds->lpData, cds->cbData);
    if (const char *b = reg16_request_breach(type, cds->lpData, cds->cbData))
        breach(b);
    if (g_request_taken) {
        breach("a second request in one run");
        return 0;
    }
    reg16_request_fields f;
    const char *refused = reg16_read_request(type, cds->lpData, cds->cbData, f);
    if (*refused) {
        log("%s", refused);
        return 0;
    }
    HWND reply = FindWindowA(f.reply_class, f.reply_title);
    if (!reply) {
        log("Warning: cannot find calling window \"%s\" of class \"%s\"", f.reply_title, f.reply_class);
        g_request_taken = true;
        breach("no reply window");
        return 1;
    }
    // The lines so far go first, in their order.
    g_reply = reply;
    g_request_taken = true;
    for (const std::string &line : g_early_lines)
        send_block(reg16_log_reply, line.c_str(), line.size() + 1);
    g_early_lines.clear();
    const int32_t forced = g_layer.request ? g_layer.request(type) : 0;
    if (forced < 0)
        return 1;
    g_forced = static_cast<uint32_t>(forced);
    switch (type) {
    case reg16_register: do_register(f); break;
    case reg16_unregister: do_unregister(f); break;
    case reg16_list: do_list(f); break;
    case reg16_inf_list: do_inf_list(f); break;
    }
    // Whatever arrives after the request's replies is not setup's to see.
    g_reply = nullptr;
    return 1;
}

LRESULT CALLBACK wnd_proc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_COPYDATA: return on_copydata(reinterpret_cast<const COPYDATASTRUCT *>(lp));
    case WM_CLOSE:
        log("WM_CLOSE received.");
        DestroyWindow(wnd);
        return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcA(wnd, msg, wp, lp);
    }
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    load_test_layer();
    installer9x_set_log([](const std::string &line) { log("%s", line.c_str()); });
    transcript("start");
    if (int code = g_layer.at_start ? g_layer.at_start() : -1; code >= 0)
        return code;
    WNDCLASSA wc{};
    wc.lpfnWndProc = wnd_proc;
    wc.hInstance = instance;
    wc.lpszClassName = reg16_program_class;
    if (!RegisterClassA(&wc)) {
        log_failure("RegisterClass", GetLastError());
        return reg16_no_window_class;
    }
    // A test layer may keep the window out of setup's sight for a while.
    const char *first_title = g_layer.first_title ? g_layer.first_title() : nullptr;
    g_wnd = CreateWindowExA(0, reg16_program_class, first_title ? first_title : reg16_program_title, 0, 0, 0, 0, 0,
                            nullptr, nullptr, instance, nullptr);
    if (!g_wnd) {
        log_failure("CreateWindowEx", GetLastError());
        UnregisterClassA(reg16_program_class, instance);
        return reg16_no_window;
    }
    if (g_layer.window_up)
        g_layer.window_up(g_wnd);
    if (first_title)
        SetWindowTextA(g_wnd, reg16_program_title);
    MSG msg;
    for (;;) {
        BOOL r = GetMessageA(&msg, nullptr, 0, 0);
        if (r == 0)
            break;
        if (r == -1) {
            log("Warning: error calling GetMessage.");
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    log("WM_QUIT received.");
    log("Unregistering class.");
    UnregisterClassA(reg16_program_class, instance);
    log("All done.");
    return 0;
}
