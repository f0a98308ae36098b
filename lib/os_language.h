// The user's default language as the system reports it (GetUserDefaultLangID,
// kept in os_info by the start-up), for code that otherwise makes no Windows
// call: lib/os_info.cpp defines it, the native fuzz build its own.
#pragma once

#include <cstdint>

uint16_t os_user_language();
