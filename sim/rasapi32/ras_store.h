// The state of the RAS stand-in: the Windows version it plays, where its files
// live, the phonebook entries, the saved dial parameters and the connection
// table. Every file is read and written under one named mutex per store
// directory, so several processes share the state as they share Windows' own.
//
// Store directory: %ZV_RAS_DIR% when that environment variable is set (the
// tests give each process its own), else the place of the system's phonebook
// on the version the calling process sees:
//   Windows 2000/XP  <common application data>\Microsoft\Network\Connections\Pbk
//   Windows NT 4.0   <system directory>\RAS
//   Windows 95/98/Me <Windows directory>\RemoteAccess (9x itself keeps its
//                    entries in the registry; the stand-in uses a file there)
// Files in it:
//   rasphone.pbk  the default phonebook (on NT a caller may name another file)
//   rasdial.ini   dial parameters and credentials by the entry's DialParamsUID;
//                 passwords only protected with CryptProtectData, never clear
//   rasconn.ini   the connection table
#pragma once

#include "lib/ras_layouts.h"
#include "sim/rasapi32/pbk_file.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The Windows version of the calling process (GetVersionEx), read once.
struct sim_os {
    uint32_t word;  // as os_version_word: 0x400, 0x401, 0x410, 0x490, 0x4FF, 0x500, 0x501
    uint32_t level; // the record generation: 0x400, 0x401, 0x500 or 0x501
    bool nt;
};
const sim_os &sim_os_info();

std::wstring sim_store_dir();
std::wstring sim_store_file(const wchar_t *name);
// The phonebook file for a phonebook argument: the default one for null or
// empty, and always on Windows 9x (which has only one).
std::wstring sim_phonebook_path(const std::wstring &phonebook);
bool sim_is_default_phonebook(const std::wstring &path);

// Holds the store's mutex for its lifetime.
class sim_lock {
public:
    sim_lock();
    ~sim_lock();
    sim_lock(const sim_lock &) = delete;
    sim_lock &operator=(const sim_lock &) = delete;

private:
    HANDLE mutex_;
};

// ---------------------------------------------------------------------------
// Entries

// One device of an entry (the entry's own device is the first; on NT every
// device is also one sub-entry).
struct sim_link {
    DWORD flags = 0;
    std::wstring type, device;
    std::vector<std::wstring> numbers; // main number, then the alternates
};

struct sim_entry {
    std::wstring name;
    // Every property in the newest wide record; the first link's device,
    // number and the number of links are filled in by sim_entry_record.
    ras_layout::entry_501<wchar_t> rec{};
    std::vector<sim_link> links;
    std::wstring dial_uid;   // key of the dial parameters
    std::string device_info; // Windows 9x device configuration (bytes)
    DWORD sim_dial_error = 0; // "SimDialError": a dial of the entry fails with it
    DWORD sim_dial_state = 2; // "SimDialState": at this state (default RASCS_ConnectDevice)
};

// A new entry with the system's defaults (also the "default entry").
sim_entry sim_entry_new(const std::wstring &name);
// The record with the first link's fields and the link count.
ras_layout::entry_501<wchar_t> sim_entry_record(const sim_entry &e);
bool sim_entry_read(const pbk_section &section, sim_entry &e);
// Writes the entry's values into its section; lines the stand-in does not
// know stay where they are.
void sim_entry_write(pbk_section &section, const sim_entry &e);
bool sim_entry_name_valid(const std::wstring &name);

// ---------------------------------------------------------------------------
// Dial parameters and credentials

struct sim_credentials {
    std::wstring user, domain, callback, password;
    bool password_saved = false;
    DWORD sub_entry = 0;
    ULONG_PTR callback_id = 0;
    ~sim_credentials();
};

bool sim_credentials_read(const pbk_file &file, const std::wstring &uid, sim_credentials &c);
// False when the password could not be protected (nothing is written then).
bool sim_credentials_write(pbk_file &file, const std::wstring &uid, const sim_credentials &c);

// ---------------------------------------------------------------------------
// Connections

struct sim_conn {
    ULONG_PTR handle = 0;
    std::wstring entry, phonebook, device_type, device_name, phone;
    DWORD state = 0, error = 0, sub_entry = 0;
    GUID guid{};
    bool all_users = false;
    bool failed = false; // the dial failed: no longer listed, status still readable
};

struct sim_conn_table {
    ULONG_PTR next = 0x10000;
    std::vector<sim_conn> list;
    sim_conn *find(ULONG_PTR handle);
};

void sim_conns_read(const pbk_file &file, sim_conn_table &table);
void sim_conns_write(pbk_file &file, const sim_conn_table &table);
