// Where the dial-up set-up page gets its proposals and the country it is
// in: the existing entries, the dial-up profile file "zorvdun.ini" of the
// current directory, and TAPI (the current location's country, the country
// names, and a line device by name). TAPI32 is loaded from the system
// directory for each query and freed after it. Each reader returns false and
// leaves its output empty when it cannot produce a list; callers then offer
// fewer proposals. Progress goes to the setup log, passwords never.
// Main thread of setup only.
#pragma once

#include "setup/dialup/dun_profile.h"

#include <windows.h>

#include <map>
#include <string>
#include <vector>

// Proposals for every existing entry of the default phonebook, sorted by
// name without regard to case. Passwords only where the system hands out a
// saved one (before Windows 2000).
bool dun_read_connections(std::vector<dun_connection> &out);
// Proposals of every section of the profile file, in file order.
bool dun_read_profile(std::vector<dun_connection> &out, bool isdn_page);
// One section's proposals (an empty section gives true with none).
bool dun_parse_profile(const std::wstring &section, std::vector<dun_connection> &out, bool isdn_page);
bool dun_profile_sections(const std::wstring &file, std::vector<std::wstring> &out);
// The current directory with a backslash at the end.
std::wstring dun_profile_dir();

// Both lists one after the other, order kept.
void dun_connections_append(const std::vector<dun_connection> &more, std::vector<dun_connection> &list);
std::vector<dun_connection> dun_connections_join(const std::vector<dun_connection> &first,
                                                 const std::vector<dun_connection> &second);

// Country code text ("%d") to name, for every country TAPI knows; names
// already in the map stay.
bool tapi_country_list(std::map<std::wstring, std::wstring> &countries);
// The current location's country code (at most 7 characters).
bool tapi_country_code_w(std::wstring &code);
bool tapi_country_code_a(std::string &code);

// Looks for a line device by name: flags bit 0 whole name (else a part of
// it), bit 1 case-sensitive. 1 found, 0 not found, 2 error (TAPI missing, or
// not found and a version negotiation failed).
enum { tapi_line_whole_name = 1, tapi_line_match_case = 2 };
int tapi_find_line(const std::wstring &name, unsigned flags);
void CALLBACK tapi_null_callback(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2,
                                 DWORD_PTR p3);
