// The test layer's part for setup.exe and for the zvreg16 it carries: the
// switches that the tests set in the environment, read here so that the
// shipped programs hold none of them.
//
// setup:
//   ZV_REBOOT_RECORDER  a file: a reboot request is appended there
//                       ("reboot <pid>") and Windows keeps running;
//   ZV_COM_PORTS        the COM ports that Windows 9x knows ("1,2"): every
//                       other one counts as free;
//   ZV_SHELL_VERSION    the shell's version ("400") in place of its answer;
//   ZV_ACL_RECORDER     a file: each access list set on a file is appended
//                       there, one line per entry ("acl <path> <type> <SID>
//                       mask=0x<rights> flags=0x<ACE flags>"), as Wine keeps
//                       none of them;
//   ZV_REG16_HOLD       "1": every registration program setup writes is
//                       kept open by setup itself (without delete sharing)
//                       until it ends, as a program still in use would be;
//   ZV_DISK_FREE_KB     the free kilobytes of drives ("C:=64;D:=1"): a path
//                       on a drive named there gets that answer, one on any
//                       other drive the system's.
// zvreg16:
//   ZV_REG16_TRANSCRIPT a file that receives every block in and out and
//                       every breach of the protocol by setup;
//   ZV_REG16_FAULT      one way to misbehave: exit1, exit2, nowindow,
//                       noreply, nofinal, code3, code4, badsize, early;
//                       badsubkey names a key outside the device tree in the
//                       reply, baddriver gives the new device a "Driver"
//                       value of another class, nodesc leaves it without
//                       "DeviceDesc".
#include "setup/devreg/reg16_protocol.h"
#include "setup/lib/setup_test_layer.h"
#include "setup/zvreg16/reg16_test_layer.h"

#include <windows.h>
#include <sddl.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>

namespace {

std::string env(const char *name)
{
    char buf[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n && n < sizeof buf ? buf : "";
}

// setup

std::string reboot_recorder;
std::string com_ports;
unsigned shell_version_seen;

const char *record_reboot()
{
    if (FILE *f = std::fopen(reboot_recorder.c_str(), "ab")) {
        std::fprintf(f, "reboot %lu\n", static_cast<unsigned long>(GetCurrentProcessId()));
        std::fclose(f);
    }
    return reboot_recorder.c_str();
}

int com_port_taken(unsigned com)
{
    for (const char *p = com_ports.c_str(); *p;) {
        char *end;
        const unsigned long v = std::strtoul(p, &end, 10);
        if (end == p)
            break;
        if (v == com)
            return 1;
        p = *end ? end + 1 : end;
    }
    return 0;
}

unsigned shell_version() { return shell_version_seen; }

std::string acl_recorder;

std::string utf8(const wchar_t *text)
{
    char buf[4 * MAX_PATH] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, buf, sizeof buf - 1, nullptr, nullptr);
    return buf;
}

void record_file_acl(const wchar_t *path, const void *list)
{
    auto *acl = static_cast<ACL *>(const_cast<void *>(list));
    std::string lines;
    for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
        ACE_HEADER *ace = nullptr;
        if (!GetAce(acl, i, reinterpret_cast<void **>(&ace)))
            break;
        char head[64];
        std::snprintf(head, sizeof head, "%u", unsigned(ace->AceType));
        std::string sid = "-";
        ACCESS_MASK mask = 0;
        // Allowed and denied entries share one layout: header, mask, SID.
        if (ace->AceType == ACCESS_ALLOWED_ACE_TYPE || ace->AceType == ACCESS_DENIED_ACE_TYPE) {
            auto *a = reinterpret_cast<ACCESS_ALLOWED_ACE *>(ace);
            mask = a->Mask;
            char *text = nullptr;
            if (ConvertSidToStringSidA(&a->SidStart, &text)) {
                sid = text;
                LocalFree(text);
            }
            std::snprintf(head, sizeof head, "%s", ace->AceType == ACCESS_ALLOWED_ACE_TYPE ? "allow" : "deny");
        }
        char tail[64];
        std::snprintf(tail, sizeof tail, " mask=0x%lx flags=0x%x\n", static_cast<unsigned long>(mask),
                      unsigned(ace->AceFlags));
        lines += "acl " + utf8(path) + " " + head + " " + sid + tail;
    }
    if (!acl)
        lines = "acl " + utf8(path) + " null\n";
    if (FILE *f = std::fopen(acl_recorder.c_str(), "ab")) {
        std::fwrite(lines.data(), 1, lines.size(), f);
        std::fclose(f);
    }
}

// The drives of ZV_DISK_FREE_KB, by upper-case letter; -1 none given.
long long disk_free[26];

void read_disk_free(const std::string &text)
{
    for (long long &kb : disk_free)
        kb = -1;
    for (const char *p = text.c_str(); *p;) {
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        const char *value = std::strchr(p, '=');
        if (!value)
            break;
        if (letter >= 'A' && letter <= 'Z')
            disk_free[letter - 'A'] = std::strtoll(value + 1, nullptr, 10);
        const char *next = std::strpbrk(value, ";,");
        p = next ? next + 1 : value + std::strlen(value);
    }
}

bool disk_free_kb(const wchar_t *path, uint64_t *kb)
{
    const wchar_t letter = path && path[0] && path[1] == L':' ? std::towupper(path[0]) : 0;
    if (letter < L'A' || letter > L'Z' || disk_free[letter - L'A'] < 0)
        return false;
    *kb = static_cast<uint64_t>(disk_free[letter - L'A']);
    return true;
}

// zvreg16

std::string transcript_path;
std::string fault;

void transcript(const char *line)
{
    HANDLE h = CreateFileA(transcript_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    std::string l = std::string(line) + "\r\n";
    DWORD done;
    WriteFile(h, l.data(), static_cast<DWORD>(l.size()), &done, nullptr);
    CloseHandle(h);
}

void note(const std::string &line)
{
    if (!transcript_path.empty())
        transcript(line.c_str());
}

int at_start()
{
    note("fault=" + fault);
    if (fault == "exit1")
        return reg16_no_window_class;
    if (fault == "exit2")
        return reg16_no_window;
    if (fault == "nowindow")
        Sleep(INFINITE); // neither a window nor an end: setup has to give up
    return -1;
}

// The early fault keeps the window out of setup's sight until its reply
// has been refused: setup cannot have sent a request yet.
const char *first_title() { return fault == "early" ? "zvReg16 starting" : nullptr; }

void window_up(void *window)
{
    if (fault != "early")
        return;
    // A reply before any request.
    HWND reply = FindWindowA(reg16_reply_class, reg16_reply_title);
    reg16_register_reply_block b{};
    reg16_set_text(b.subkey, "Enum\\Root\\Modem\\0000");
    COPYDATASTRUCT cds{reg16_register_reply, sizeof b, &b};
    LRESULT r = reply ? SendMessageA(reply, WM_COPYDATA, reinterpret_cast<WPARAM>(window),
                                     reinterpret_cast<LPARAM>(&cds))
                      : 0;
    if (r != 1)
        note("breach: reply of type 2 answered " + std::to_string(r));
}

int32_t request(uint32_t)
{
    if (fault == "noreply")
        return -1;
    if (fault == "code3")
        return reg16_class_not_found;
    return fault == "code4" ? reg16_driver_not_found : 0;
}

unsigned char bent_block[sizeof(reg16_list_reply_block) + 1];

const void *final_reply(uint32_t, const void *data, size_t *size)
{
    if (fault == "nofinal")
        return nullptr;
    if (fault == "badsize" && *size < sizeof bent_block) {
        std::memset(bent_block, 0, sizeof bent_block);
        std::memcpy(bent_block, data, *size);
        *size += 1;
        return bent_block;
    }
    return data;
}

void set_value(const char *subkey, const char *name, const char *value)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    if (value)
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value), DWORD(std::strlen(value) + 1));
    else
        RegDeleteValueA(key, name);
    RegCloseKey(key);
}

void registered(char *subkey)
{
    if (fault == "baddriver")
        set_value(subkey, "Driver", "Ports\\0000");
    if (fault == "nodesc")
        set_value(subkey, "DeviceDesc", nullptr);
    if (fault == "badsubkey")
        std::snprintf(subkey, reg16_field, "%s", "Software\\Zorv\\Victim");
}

// The handles stay open until the process ends.
void hold_reg16_program(const char *path)
{
    CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

extern "C" __declspec(dllexport) bool zv_setup_layer_attach(setup_test_hooks *hooks)
{
    if (!hooks || hooks->size < sizeof(setup_test_hooks))
        return false;
    reboot_recorder = env("ZV_REBOOT_RECORDER");
    com_ports = env("ZV_COM_PORTS");
    shell_version_seen = static_cast<unsigned>(std::strtoul(env("ZV_SHELL_VERSION").c_str(), nullptr, 10));
    hooks->reboot = reboot_recorder.empty() ? nullptr : record_reboot;
    hooks->com_port_taken_9x = com_ports.empty() ? nullptr : com_port_taken;
    hooks->shell_version = shell_version;
    acl_recorder = env("ZV_ACL_RECORDER");
    hooks->file_acl_set = acl_recorder.empty() ? nullptr : record_file_acl;
    hooks->reg16_program_written = env("ZV_REG16_HOLD") == "1" ? hold_reg16_program : nullptr;
    const std::string free_kb = env("ZV_DISK_FREE_KB");
    read_disk_free(free_kb);
    hooks->disk_free_kb = free_kb.empty() ? nullptr : disk_free_kb;
    return true;
}

extern "C" __declspec(dllexport) bool zv_reg16_layer_attach(reg16_test_hooks *hooks)
{
    if (!hooks || hooks->size < sizeof(reg16_test_hooks))
        return false;
    transcript_path = env("ZV_REG16_TRANSCRIPT");
    fault = env("ZV_REG16_FAULT");
    hooks->transcript = transcript_path.empty() ? nullptr : transcript;
    hooks->at_start = at_start;
    hooks->first_title = first_title;
    hooks->window_up = window_up;
    hooks->request = request;
    hooks->final_reply = final_reply;
    hooks->registered = registered;
    return true;
}
