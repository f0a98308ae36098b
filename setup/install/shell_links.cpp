/*
 * Creates and removes shell links and Start menu groups through the shell's COM objects. File
 * links go straight to save_link; a dial-up shortcut first needs the folder's item list from
 * dialup_folder, then the entry's list from enum_items, and item_id_list_append joins the two into
 * the link's target. Item lists are COM task memory: shell_folder owns those in its items, while
 * the lists returned by the free functions belong to the caller. Folder lookups and name parsing
 * run through three replaceable function pointers.
 */
#include "setup/install/shell_links.h"

#include "lib/aw.h"
#include "lib/os_info.h"
#include "lib/paths.h"
#include "lib/strings.h"
#include "setup/install/file_ops.h"
#include "setup/lib/aw_setup.h"

#include <cstring>
#include <cwchar>

const wchar_t *const program_group_name = L"Zorv ISDN & DSL Driver";
// remove_program_groups deletes each of these, so a name once used must stay listed. Windows takes
// the "/" in the third as a path separator, which makes it a folder inside "Zorv ISDN".
const wchar_t *const program_group_names[5] = {L"Zorv ISDN & DSL Driver", L"Zorv ISDN Driver",
                                               L"Zorv ISDN/DSL Driver", L"Zorv ISDN+DSL Driver",
                                               L"Zorv ISDN and DSL Driver"};
// Tried from first to last by dialup_folder. The last two reach the first one's identifier through
// one and two enclosing folders.
const wchar_t *const dialup_folder_names[5] = {
    L"::{992CFFA0-F557-101A-88EC-00DD010CCC48}",
    L"::{7007ACC7-3202-11D1-AAD2-00805FC1270E}",
    L"::{A4D92740-67CD-11CF-96F2-00AA00A11DD9}",
    L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{992CFFA0-F557-101A-88EC-00DD010CCC48}",
    L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{21EC2020-3AEA-1069-A2DD-08002B30309D}\\::{992CFFA0-F557-101A-88EC-"
    L"00DD010CCC48}",
};

namespace {

// The list's size in bytes with its two-byte terminator (the shell's own
// function has no name on the shell of Windows 95).
UINT id_list_size(LPCITEMIDLIST list)
{
    if (!list)
        return 0;
    UINT size = 0;
    const BYTE *p = reinterpret_cast<const BYTE *>(list);
    // Each item starts with a two-byte size that includes itself, and a size of zero ends the
    // list. Items of 20 and 30 bytes give 20 + 30 + 2 = 52.
    for (;;) {
        USHORT cb;
        // Copied out bytewise because an item may start at an odd address.
        memcpy(&cb, p + size, sizeof cb);
        if (!cb)
            return size + 2;
        size += cb;
    }
}

LPITEMIDLIST desktop_parse(const std::wstring &name)
{
    IShellFolder *desktop = nullptr;
    if (FAILED(SHGetDesktopFolder(&desktop)) || !desktop)
        return nullptr;
    LPITEMIDLIST list = nullptr;
    // ParseDisplayName takes a writable string, so it gets a copy of the constant name.
    std::wstring copy = name;
    ULONG eaten = 0;
    HRESULT hr = desktop->ParseDisplayName(GetDesktopWindow(), nullptr, &copy[0], &eaten, &list, nullptr);
    desktop->Release();
    return SUCCEEDED(hr) ? list : nullptr;
}

std::wstring default_programs_folder()
{
    wchar_t path[MAX_PATH] = {};
    int folder = os_info.is_nt ? CSIDL_COMMON_PROGRAMS : CSIDL_PROGRAMS;
    LPITEMIDLIST list = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, folder, &list)) || !list)
        return L"";
    // The list is freed whether or not it converts to a path; both folder functions report failure
    // as an empty string.
    BOOL ok = aw_SHGetPathFromIDList(list, path);
    CoTaskMemFree(list);
    return ok ? path : L"";
}

std::wstring default_desktop_folder()
{
    LPITEMIDLIST list = nullptr;
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOPDIRECTORY, &list)) || !list)
        return L"";
    BOOL ok = aw_SHGetPathFromIDList(list, path);
    CoTaskMemFree(list);
    return ok ? path : L"";
}

// The extension is compared without regard to case: "Zorv DSL" becomes "Zorv DSL.lnk", but "Zorv
// DSL.LNK" stays as it is.
std::wstring with_lnk(const std::wstring &name)
{
    if (name.size() >= 4 && _wcsicmp(name.c_str() + name.size() - 4, L".lnk") == 0)
        return name;
    return name + L".lnk";
}

// A link object with its persist-file interface, wide where the shell has it.
bool save_link(const std::wstring &path, const std::wstring &description, const std::wstring *arguments,
               const std::wstring *target, const std::wstring *work_dir, LPCITEMIDLIST item)
{
    // A null argument leaves that property of the link unset. create_shell_link passes a target
    // path and no item list; create_item_link passes only the item list.
    bool saved = false;
    IShellLinkW *w = nullptr;
    IPersistFile *pf = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void **>(&w))) && w) {
        w->SetDescription(description.c_str());
        if (arguments)
            w->SetArguments(arguments->c_str());
        if (target)
            w->SetPath(target->c_str());
        if (work_dir)
            w->SetWorkingDirectory(work_dir->c_str());
        if (item)
            w->SetIDList(item);
        if (SUCCEEDED(w->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&pf))) && pf) {
            saved = SUCCEEDED(pf->Save(path.c_str(), TRUE));
            pf->Release();
        }
        w->Release();
        // Once the wide object exists its result is final, even when saving failed. The narrow
        // interface below is used only if the wide one can't be created.
        return saved;
    }
    IShellLinkA *a = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void **>(&a))) || !a)
        return false;
    a->SetDescription(str_narrow(description).c_str());
    if (arguments)
        a->SetArguments(str_narrow(*arguments).c_str());
    if (target)
        a->SetPath(str_narrow(*target).c_str());
    if (work_dir)
        a->SetWorkingDirectory(str_narrow(*work_dir).c_str());
    if (item)
        a->SetIDList(item);
    if (SUCCEEDED(a->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&pf))) && pf) {
        // The link's path stays wide here too, since IPersistFile has no narrow form; only the
        // properties are narrowed.
        saved = SUCCEEDED(pf->Save(path.c_str(), TRUE));
        pf->Release();
    }
    a->Release();
    return saved;
}

} // namespace

LPITEMIDLIST (*shell_parse_name)(const std::wstring &name) = desktop_parse;
std::wstring (*shell_programs_folder)() = default_programs_folder;
std::wstring (*shell_desktop_folder)() = default_desktop_folder;

bool create_shell_link(const std::wstring &link, const std::wstring &description, const std::wstring &arguments,
                       const std::wstring &target, const std::wstring &work_dir)
{
    return save_link(link, description, &arguments, &target, &work_dir, nullptr);
}

LPITEMIDLIST parse_display_name(const std::wstring &name) { return shell_parse_name(name); }

// Takes ownership of the first list and frees it even when the allocation fails, so callers pass a
// copy of a list they still need. The second is only read. Either may be null.
LPITEMIDLIST item_id_list_append(LPITEMIDLIST first, LPCITEMIDLIST second)
{
    UINT a = first ? id_list_size(first) : 0, b = second ? id_list_size(second) : 0;
    // Each size counts the list's two-byte terminator once.
    UINT a_data = a >= 2 ? a - 2 : 0;
    // The first list loses its terminator and the second brings its own: sizes 22 and 32 give 20 +
    // 32 = 52. Without a second list, two bytes are kept for a new terminator.
    UINT total = a_data + (b ? b : 2);
    auto *out = static_cast<LPITEMIDLIST>(CoTaskMemAlloc(total));
    if (out) {
        if (a_data)
            memcpy(out, first, a_data);
        if (b)
            memcpy(reinterpret_cast<BYTE *>(out) + a_data, second, b);
        else
            memset(reinterpret_cast<BYTE *>(out) + a_data, 0, 2);
    }
    if (first)
        CoTaskMemFree(first);
    return out;
}

// Each call resolves the names again and returns a list which the caller must free.
LPITEMIDLIST dialup_folder()
{
    for (const wchar_t *name : dialup_folder_names)
        if (LPITEMIDLIST list = parse_display_name(name))
            return list;
    return nullptr;
}

shell_folder::shell_folder()
{
    // CoInitialize also succeeds when the thread already has COM, and that call needs its
    // CoUninitialize as well. Only a failed one must not be balanced.
    com_ = SUCCEEDED(CoInitialize(nullptr));
    SHGetMalloc(&malloc_);
}

shell_folder::~shell_folder()
{
    // The lists and the allocator are released before COM is shut down for the thread.
    clear();
    if (malloc_)
        malloc_->Release();
    if (com_)
        CoUninitialize();
}

// Frees the lists that items owns. Pointers or indexes taken from an earlier listing are invalid
// afterwards.
void shell_folder::clear()
{
    for (LPITEMIDLIST l : items)
        if (l)
            CoTaskMemFree(l);
    items.clear();
    names.clear();
}

bool shell_folder::enum_items(LPCITEMIDLIST parent, LPCITEMIDLIST child, bool in_folder_names)
{
    // Emptied first, so a failed call leaves no old entries behind.
    clear();
    IShellFolder *desktop = nullptr;
    if (FAILED(SHGetDesktopFolder(&desktop)) || !desktop)
        return false;
    IShellFolder *folder = desktop;
    // The extra reference lets the loop release the current folder at every step while desktop
    // keeps its own.
    folder->AddRef();
    // The child is bound from the folder that the parent led to. Null steps are skipped; with both
    // null the desktop itself is listed.
    for (LPCITEMIDLIST step : {parent, child}) {
        if (!step)
            continue;
        IShellFolder *next = nullptr;
        HRESULT hr = folder->BindToObject(step, nullptr, IID_IShellFolder, reinterpret_cast<void **>(&next));
        folder->Release();
        folder = SUCCEEDED(hr) ? next : nullptr;
        if (!folder) {
            desktop->Release();
            return false;
        }
    }
    desktop->Release();
    IEnumIDList *list = nullptr;
    if (FAILED(folder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, &list)) || !list) {
        folder->Release();
        return false;
    }
    LPITEMIDLIST item = nullptr;
    ULONG got = 0;
    // Each item returned by Next belongs to the caller. It moves into items and is freed by clear.
    while (list->Next(1, &item, &got) == S_OK && got == 1) {
        STRRET ret;
        std::wstring name;
        DWORD flags = in_folder_names ? SHGDN_INFOLDER : SHGDN_FORPARSING | SHGDN_INFOLDER;
        if (SUCCEEDED(folder->GetDisplayNameOf(item, flags, &ret))) {
            // The shell picks how it returns the name: a string it allocated, which must be freed
            // here, an offset to narrow text inside the item itself, or a narrow buffer within the
            // structure.
            switch (ret.uType) {
            case STRRET_WSTR:
                name = ret.pOleStr ? ret.pOleStr : L"";
                CoTaskMemFree(ret.pOleStr);
                break;
            case STRRET_OFFSET:
                name = str_widen(reinterpret_cast<const char *>(item) + ret.uOffset);
                break;
            case STRRET_CSTR:
                name = str_widen(ret.cStr);
                break;
            }
        }
        // Pushed even when the name couldn't be read and is empty, so names and items keep the
        // same indexes. find_item's result relies on that.
        names.push_back(name);
        items.push_back(item);
    }
    list->Release();
    folder->Release();
    return true;
}

int shell_folder::find_item(const std::wstring &name) const
{
    for (size_t i = 0; i < names.size(); ++i)
        if (_wcsicmp(names[i].c_str(), name.c_str()) == 0)
            return int(i);
    return -1;
}

const std::wstring &shell_folder::desktop_path()
{
    // Looked up once and kept; an empty result is asked for again on the next call.
    if (desktop_.empty())
        desktop_ = shell_desktop_folder();
    return desktop_;
}

bool shell_folder::create_item_link(const std::wstring &entry, const std::wstring &link_name,
                                    const std::wstring &description)
{
    LPITEMIDLIST folder = dialup_folder();
    if (!folder)
        return false;
    // With FLUSH the calls return only after the shell has delivered the notifications, so they
    // come before the listing that looks for the entry.
    SHChangeNotify(SHCNE_CREATE, SHCNF_IDLIST | SHCNF_FLUSH, folder, nullptr);
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST | SHCNF_FLUSH, folder, nullptr);
    bool saved = false;
    if (enum_items(folder, nullptr, true)) {
        int at = find_item(entry);
        if (at >= 0 && !desktop_path().empty()) {
            std::wstring link = path_with_backslash(desktop_path()) + with_lnk(link_name);
            // The folder's list with the entry's appended.
            LPITEMIDLIST copy = static_cast<LPITEMIDLIST>(CoTaskMemAlloc(id_list_size(folder)));
            if (copy) {
                memcpy(copy, folder, id_list_size(folder));
                LPITEMIDLIST full = item_id_list_append(copy, items[size_t(at)]);
                if (full) {
                    saved = save_link(link, description, nullptr, nullptr, nullptr, full);
                    CoTaskMemFree(full);
                }
            }
        }
    }
    CoTaskMemFree(folder);
    return saved;
}

bool shell_folder::remove_item_link(const std::wstring &entry)
{
    // This part only tells the shell that the entry is gone. A missing folder or entry skips the
    // notification, but the shortcut file below is still deleted.
    if (LPITEMIDLIST folder = dialup_folder()) {
        if (enum_items(folder, nullptr, true)) {
            int at = find_item(entry);
            if (at >= 0) {
                LPITEMIDLIST copy = static_cast<LPITEMIDLIST>(CoTaskMemAlloc(id_list_size(folder)));
                if (copy) {
                    memcpy(copy, folder, id_list_size(folder));
                    LPITEMIDLIST full = item_id_list_append(copy, items[size_t(at)]);
                    if (full) {
                        SHChangeNotify(SHCNE_DELETE, SHCNF_IDLIST | SHCNF_FLUSH, full, nullptr);
                        CoTaskMemFree(full);
                    }
                }
            }
        }
        CoTaskMemFree(folder);
    }
    if (desktop_path().empty())
        return false;
    // The file name is built from the entry, so a shortcut created under a different link name
    // isn't found here.
    std::wstring link = path_with_backslash(desktop_path()) + with_lnk(entry);
    if (aw_GetFileAttributes(link.c_str()) == INVALID_FILE_ATTRIBUTES)
        return true;
    return aw_DeleteFile(link.c_str()) != 0;
}

std::wstring program_group_path(const std::wstring &group)
{
    return path_with_backslash(shell_programs_folder()) + group;
}

bool create_program_group(std::wstring &path, const std::wstring &group)
{
    // Set before the attempt, so the caller has the path even on failure.
    path = program_group_path(group);
    return aw_CreateDirectory(path.c_str(), nullptr) || is_directory(path);
}

void remove_program_group(const std::wstring &group)
{
    std::wstring path = program_group_path(group);
    // Only an empty folder can be removed, so its files are deleted first.
    delete_files_wild(path_with_backslash(path) + L"*.*", 0);
    aw_RemoveDirectory(path.c_str());
}

void remove_program_groups()
{
    for (const wchar_t *name : program_group_names)
        remove_program_group(name);
}
