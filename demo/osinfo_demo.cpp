// How the library names the system it runs on: the description, the
// normalised version word, the name and the side of the ANSI/wide layer.
#include "lib/aw.h"
#include "lib/os_info.h"
#include "lib/strings.h"

#include <cstdio>

int main()
{
    wchar_t exe[MAX_PATH] = {};
    aw_GetModuleFileName(nullptr, exe, MAX_PATH);
    const wchar_t *base = exe;
    for (const wchar_t *p = exe; *p; ++p)
        if (*p == L'\\' || *p == L'/')
            base = p + 1;
    if (!os_info.valid) {
        printf("%s: the version query failed\n", str_narrow_cstr(base).c_str());
        return 1;
    }
    printf("%s\n", str_narrow_cstr(base).c_str());
    printf("  description:     %s\n", str_narrow_cstr(os_info.description).c_str());
    printf("  os_version_word: 0x%X\n", unsigned(os_version_word));
    printf("  name:            %s\n", str_narrow_cstr(os_info.name).c_str());
    printf("  Win32 side:      %s\n", aw_use_wide ? "wide" : "narrow (ANSI)");
    fflush(stdout);
    return 0;
}
