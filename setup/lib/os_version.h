// The operating-system version object of setup: one global instance, filled
// by a static initialiser before WinMain from the narrow version query, on
// which every platform-dependent step of setup decides. Its predicates are
// families of releases ("98 or later", "NT 4 without 2000" ...); its
// description names the system for the setup log and the device
// registration's log lines.
//
// Main thread only after start-up: the description is built on the first
// request (no lock) and kept.
#pragma once

#include <windows.h>

#include <string>

class os_version {
public:
    // Query seam: the version query (GetVersionExA by default). A test
    // serves version records through it and builds its own objects.
    using query_fn = BOOL(WINAPI *)(OSVERSIONINFOA *info);
    // Reads "ProductType" of the product options for NT without the
    // extended query (reg_read_alloc by default); true with the text.
    using product_type_fn = bool (*)(std::string &text);

    os_version();
    explicit os_version(query_fn query, product_type_fn product_type = nullptr);
    os_version(const os_version &) = delete;
    os_version &operator=(const os_version &) = delete;

    bool ext_ok = false; // the 156-byte query succeeded
    bool ok = false;     // a query succeeded (156 or 148 bytes)
    OSVERSIONINFOEXA info{};

    bool is_win95_or_later() const;
    bool is_win95_osr2_or_later() const;
    bool is_win98_or_later() const;
    bool is_win98se_or_later() const;
    bool is_me_or_later() const;
    bool is_win95() const;
    bool is_win95_osr2() const;
    bool is_win98() const;
    bool is_win98se() const;
    bool is_nt3_or_later() const;
    bool is_nt4_or_later() const;
    bool is_nt5_or_later() const;
    bool is_xp_or_later() const;
    bool is_nt3() const;
    bool is_nt4() const;
    bool is_win2000() const;
    bool is_nt4_sp3_or_later() const;

    // The description, at most 255 characters (built on the first call).
    const char *name();
    // Its wide copy (made once).
    const wchar_t *name_w();

private:
    void fill(query_fn query);
    bool is_9x() const { return ok && info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS; }
    bool is_nt() const { return ok && info.dwPlatformId == VER_PLATFORM_WIN32_NT; }
    signed char service_letter() const { return static_cast<signed char>(info.szCSDVersion[1]); }
    void append(const char *text);

    product_type_fn product_type_;
    bool name_built_ = false;
    bool name_w_built_ = false;
    char name_[256] = {};
    wchar_t name_wide_[256] = {};
};

// The program's object.
os_version &setup_os();
