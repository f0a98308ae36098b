// The documentation and web page opener (see desktop/web_open.h).
#include "desktop/web_open.h"

#include "desktop/app_startup.h"
#include "lib/aw.h"
#include "lib/home_settings.h"
#include "lib/ml.h"
#include "lib/msg_box.h"
#include "lib/paths.h"
#include "lib/shell_helpers.h"
#include "lib/strings.h"
#include "lib/temp_file.h"

#include <windows.h>

namespace {

void web_box(const std::wstring &text)
{
    msg_box_indirect(nullptr, text, msg_box_banner, MB_TASKMODAL | MB_ICONHAND);
}

void open_documentation()
{
    std::wstring dir = path_remove_backslash(home_dir);
    HINSTANCE r = aw_ShellExecute(GetDesktopWindow(), L"open", doc_path.c_str(), nullptr, dir.c_str(),
                                  SW_SHOWNORMAL);
    // ShellExecute reports success by a value above 32; anything up to that is an error code, such
    // as 2 for a file not found, and goes into the box.
    if (uintptr_t(r) > 32)
        return;
    web_box(str_format(L"Unable to open documentation '%ls', error %d!", doc_path.c_str(), int(uintptr_t(r))));
}

// Tries the shortcut in the home directory first and in the temporary folder only if that fails.
// The box comes after both have failed, and it names the host text instead of the full address.
void open_page(const wchar_t *address_key, const wchar_t *shortcut)
{
    std::wstring address = ml_get_text(address_key);
    if (shell_open_url(address, home_file(shortcut)))
        return;
    if (shell_open_url(address, path_with_backslash(temp_path()) + shortcut))
        return;
    web_box(L"Unable to connect to " + ml_get_text(L"webhost"));
}

} // namespace

void web_open(int32_t kind, int32_t)
{
    switch (kind) {
    case 1:
        open_documentation();
        break;
    case 3:
        open_page(L"mainurl", L"www_zorv.url");
        break;
    case 5:
        open_page(L"updateurl", L"update.url");
        break;
    // Kinds without a page, such as 0, 2 or 4, are ignored without a box.
    default:
        break;
    }
}
