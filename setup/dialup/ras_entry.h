// One dial-up networking entry held whole: the properties, links (sub-entries
// on NT) and dial parameters that RASAPI32 exposes, and the entry's own
// section of the phonebook file, which keeps what those functions do not
// (preferred device and port, network components, idle disconnect ...).
//
// This header and ras_entry.cpp are plain data and text work: no Windows
// call, built natively too (the section reader is fuzzed). The phonebook
// operations that talk to RASAPI32 and the profile functions are in
// ras_phonebook.h. Main thread of setup only; nothing here locks.
//
// The section text is stored as UTF-8: every key and value goes to the file
// as its UTF-8 bytes, one byte per ANSI character. pbk_text_encode and
// pbk_text_decode are the byte halves of that; the code-page half is done by
// the caller that talks to the profile functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct pbk_line {
    std::wstring key;
    std::wstring value;
    bool operator==(const pbk_line &) const = default;
};

// One MEDIA ... DEVICE ... block of a section.
struct pbk_device {
    pbk_line media;
    std::vector<pbk_line> media_lines;
    pbk_line device;
    std::vector<pbk_line> device_lines;
    bool operator==(const pbk_device &) const = default;
};

// A phonebook section sorted as the system writes it: main lines, then the
// network components under their NETCOMPONENTS head line, then the device
// blocks. Lines keep the order in which they were read. A head line that was
// never read has an empty key and is not written.
struct pbk_section {
    std::vector<pbk_line> main;
    pbk_line netcomponents;
    std::vector<pbk_line> components;
    std::vector<pbk_device> devices;
    bool operator==(const pbk_section &) const = default;
};

// UTF-8 bytes of a wide text (UTF-16 on Windows; a lone surrogate becomes
// U+FFFD) and back. Bytes that are no valid UTF-8 sequence (cut, overlong,
// surrogate, above U+10FFFF) decode each to the character of the same number,
// so every byte string decodes and nothing is lost to a bad file.
std::string pbk_text_encode(const std::wstring &text);
std::wstring pbk_text_decode(const std::string &bytes);

// Reads a profile-section block of encoded bytes: lines each ended by a NUL,
// the block by an empty line or by its length. A line is key "=" value (a
// line without "=" is all key), keys and values decoded from UTF-8.
pbk_section pbk_section_read(const char *block, size_t length);

// The block that writes the section back: encoded lines "key=value", each
// ended by a NUL, one more NUL at the end. Head lines' keys in capitals.
std::string pbk_section_block(const pbk_section &section);

// One link of an entry: its device and numbers (the first number is the main
// one, the others the alternates in order). Flags are the sub-entry's
// dwfFlags when written; links read from the system have 0.
struct ras_link {
    uint32_t flags = 0;
    std::wstring device_type;
    std::wstring device_name;
    std::vector<std::wstring> numbers;
    bool operator==(const ras_link &) const = default;
};

// The strings of a double-NUL-terminated list of `count` characters at most
// (an empty item or the end of the buffer ends the list).
std::vector<std::wstring> ras_number_list_read(const wchar_t *list, size_t count);

// Entry names and setting keys compare without regard to case.
bool ras_same_name(const std::wstring &a, const std::wstring &b);

struct ras_entry {
    std::wstring name;
    std::wstring phonebook;      // handed to RASAPI32; empty = the default phonebook
    uint32_t enum_flags = 0;     // dwFlags of the RASENTRYNAME that listed it
    std::wstring phonebook_file; // file of the entry's section; empty where none is reported
    uint32_t options = 0;
    uint32_t country_id = 0;
    uint32_t country_code = 0;
    std::wstring area_code;
    std::vector<ras_link> links;
    std::array<uint8_t, 4> ip = {}, dns = {}, dns_alt = {}, wins = {}, wins_alt = {};
    uint32_t frame_size = 0;
    uint32_t net_protocols = 0;
    uint32_t framing_protocol = 0;
    std::wstring script, autodial_dll, autodial_func, x25_pad_type, x25_address, x25_facilities,
        x25_user_data;
    uint32_t channels = 0, reserved1 = 0, reserved2 = 0;
    uint32_t sub_entry_count = 0; // as read (at least 1); the writer counts the links
    uint32_t dial_mode = 0, dial_extra_percent = 0, dial_extra_sample_seconds = 0,
             hangup_extra_percent = 0, hangup_extra_sample_seconds = 0, idle_disconnect_seconds = 0,
             type = 0, encryption_type = 0, custom_auth_key = 0;
    std::array<uint8_t, 16> guid = {};
    std::wstring custom_dial_dll;
    uint32_t vpn_strategy = 0, options2 = 0, options3 = 0;
    std::wstring dns_suffix;
    uint32_t tcp_window_size = 0;
    std::wstring prerequisite_pbk, prerequisite_entry;
    uint32_t redial_count = 0, redial_pause = 0;
    std::wstring callback_number, user_name, password;
    bool save_password = true; // false: the writer removes the stored password
    std::wstring domain;
    uint32_t dial_sub_entry = 0, callback_id = 0;
    pbk_section section;

    bool operator==(const ras_entry &) const = default;

    // Settings among the main lines of the section; keys compare without
    // regard to case and a replaced line keeps its key as it was.
    bool find_line(size_t &position, const std::wstring &key) const; // from position on
    void set_setting(const std::wstring &key, const std::wstring &value);
    void set_setting_number(const std::wstring &key, uint32_t value);
    bool has_setting(const std::wstring &key, std::wstring &value) const;
    bool get_setting_number(const std::wstring &key, uint32_t &value) const;
    // Takes over other's section but keeps this entry's own "DialParamsUID"
    // and "Guid", which tie the section to its dial parameters and identity.
    void adopt_section(const ras_entry &other);
};
