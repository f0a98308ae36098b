/*
 * Embeds NUL-separated version, description and build date in the binary and returns version and
 * date as wide strings.
 */
#include "setup/install/setup_version.h"

#include "zv_build_date.h"

// The version is repeated in setup_version_text; change both together.
extern "C" __attribute__((used)) const char setup_version_block[] =
    "VeRsIoN=5.24 (Build 2740)\0DeScRiPtIoN=Zorv Setup\0dAtEcoMpIlEd=" ZV_BUILD_DATE;

std::wstring setup_version_text() { return L"5.24 (Build 2740)"; }

std::wstring setup_build_date()
{
    const char *date = ZV_BUILD_DATE;
    return std::wstring(date, date + sizeof(ZV_BUILD_DATE) - 1);
}
