// What the library knows of the operating system: version, build, service
// pack, language, the family flags and a description, filled once at start
// by an early initialiser and read-only afterwards (no lock).
#pragma once

#include <windows.h>
#include <cstdint>

struct os_info_record {
    uint32_t version;      // major * 100 + minor: 400, 410, 490, 500, 501 ...
    uint32_t build;        // the build number; on Windows 9x its low 16 bits
    uint32_t service_pack; // NT: the number after "Service Pack ", else 0
    uint32_t lang_id;      // the user's default language
    uint8_t valid;         // 1 once the version query succeeded
    uint8_t is_nt;
    uint8_t is_nt4_or_later;
    uint8_t is_2000_or_later;
    uint8_t is_xp_or_later;
    uint8_t is_9x;
    uint8_t is_98_or_later;
    uint8_t is_me_or_later;
    const wchar_t *name;   // constant text naming the system, null until valid
    // "%s %u.%02u, Build %u (CSD: %s), LangId %04x": name, version, build,
    // service-pack text, language.
    wchar_t description[200];
};

extern os_info_record os_info;

// Fills info from the system (through aw_GetVersionEx). On failure info stays
// cleared with valid 0.
void os_info_init(os_info_record &info);
// The same from a given version record (null: the query failed).
void os_info_from_version(os_info_record &info, const OSVERSIONINFOW *vi);

// Names of builds, "????" for any other number.
const wchar_t *os_name_nt(uint32_t build);
const wchar_t *os_name_9x(uint32_t build);
// The NT-family name by version (major * 100 + minor).
const wchar_t *os_name_nt_by_version(uint32_t version);
