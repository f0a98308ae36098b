// Links saved by the shell's real link object and read back with its Load;
// the dial-up folder through the parsing seam, standing in a folder of files
// for the entries; program groups in a scratch programs folder.
#include "setup/install/shell_links.h"

#include "lib/file_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using file_testing::put_bytes;

// The tag and the process id keep the directories apart. The path has no trailing backslash, so
// the tests add one before each name.
std::wstring scratch_dir(const wchar_t *tag)
{
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    std::wstring d = std::wstring(tmp) + L"zvlnk_" + tag + L"_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(d.c_str(), nullptr);
    return d;
}

// Kept at namespace scope because the seams are plain function pointers, which can't carry a path
// with them.
std::wstring programs_dir, desktop_dir, entries_dir;
std::wstring programs() { return programs_dir; }
std::wstring desktop() { return desktop_dir; }

// Only the third name (NT 4's) resolves, to the folder of stand-in entries.
std::vector<std::wstring> asked;
LPITEMIDLIST only_nt4_name(const std::wstring &name)
{
    // Every name is recorded, hit or miss, so the test can check both the order of the attempts
    // and where they stop.
    asked.push_back(name);
    if (name != dialup_folder_names[2])
        return nullptr;
    IShellFolder *d = nullptr;
    SHGetDesktopFolder(&d);
    LPITEMIDLIST list = nullptr;
    ULONG eaten = 0;
    std::wstring path = entries_dir;
    // Parses a real directory path into an item list, so enum_items can bind to it and list its
    // files as if they were dial-up entries.
    d->ParseDisplayName(nullptr, nullptr, &path[0], &eaten, &list, nullptr);
    d->Release();
    return list;
}

// The caller frees list with CoTaskMemFree. ok stays false when the link object can't be created
// or the file can't be loaded.
struct loaded_link {
    std::wstring description, arguments, path, work_dir;
    LPITEMIDLIST list = nullptr;
    bool ok = false;
};

loaded_link load(const std::wstring &file)
{
    loaded_link l;
    IShellLinkW *link = nullptr;
    IPersistFile *pf = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void **>(&link))))
        return l;
    link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&pf));
    if (SUCCEEDED(pf->Load(file.c_str(), STGM_READ))) {
        wchar_t buf[MAX_PATH];
        link->GetDescription(buf, MAX_PATH);
        l.description = buf;
        link->GetArguments(buf, MAX_PATH);
        l.arguments = buf;
        // Cleared so that a link without a path can't show the arguments left from the call
        // before.
        buf[0] = 0;
        link->GetPath(buf, MAX_PATH, nullptr, 0);
        l.path = buf;
        link->GetWorkingDirectory(buf, MAX_PATH);
        l.work_dir = buf;
        link->GetIDList(&l.list);
        l.ok = true;
    }
    pf->Release();
    link->Release();
    return l;
}

struct shell_env : testing::Test {
    void SetUp() override
    {
        // create_shell_link and load use COM without initialising it, so the fixture does.
        CoInitialize(nullptr);
        programs_dir = scratch_dir(L"programs");
        desktop_dir = scratch_dir(L"desktop");
        entries_dir = scratch_dir(L"entries");
        // Points the seams at scratch directories, which keeps the tests away from the real Start
        // menu and desktop.
        shell_programs_folder = programs;
        shell_desktop_folder = desktop;
    }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(shell_env, file_links_and_program_groups)
{
    std::wstring group;
    ASSERT_TRUE(create_program_group(group, program_group_name));
    EXPECT_EQ(group, programs_dir + L"\\Zorv ISDN & DSL Driver");
    // The second call finds the folder already there and must still report success.
    EXPECT_TRUE(create_program_group(group, program_group_name));
    std::wstring link = group + L"\\Configure.lnk";
    ASSERT_TRUE(create_shell_link(link, L"Configure", L"-c -nobugs", L"C:\\windows\\notepad.exe", L"C:\\windows"));
    loaded_link l = load(link);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.description, L"Configure");
    EXPECT_EQ(l.arguments, L"-c -nobugs");
    // Compared without case, since the spelling of the path may come back from the shell in
    // another case.
    EXPECT_EQ(_wcsicmp(l.path.c_str(), L"C:\\windows\\notepad.exe"), 0) << std::string(l.path.begin(), l.path.end());
    EXPECT_EQ(l.work_dir, L"C:\\windows");
    CoTaskMemFree(l.list);

    // Groups of earlier versions go too ("Zorv ISDN/DSL Driver" is a folder
    // "DSL Driver" in "Zorv ISDN", which only an earlier setup could make).
    std::wstring isdn = programs_dir + L"\\Zorv ISDN";
    // create_program_group makes just the last level, so the parent of the name with the "/" has
    // to exist beforehand.
    CreateDirectoryW(isdn.c_str(), nullptr);
    for (const wchar_t *name : program_group_names) {
        ASSERT_TRUE(create_program_group(group, name));
        // A file in each group shows that removal also deals with folders that aren't empty.
        put_bytes(group + L"\\item.lnk", "x");
    }
    remove_program_groups();
    for (const wchar_t *name : program_group_names)
        EXPECT_EQ(GetFileAttributesW((programs_dir + L"\\" + name).c_str()), INVALID_FILE_ATTRIBUTES);
    // The parent isn't one of the group names, so remove_program_groups leaves it to the test.
    RemoveDirectoryW(isdn.c_str());
}

TEST_F(shell_env, dial_up_shortcut_made_resolved_and_removed)
{
    put_bytes(entries_dir + L"\\Zorv DSL", "entry");
    put_bytes(entries_dir + L"\\Other", "entry");
    auto saved = shell_parse_name;
    shell_parse_name = only_nt4_name;
    {
        shell_folder folder;
        asked.clear();
        LPITEMIDLIST dun = dialup_folder();
        ASSERT_NE(dun, nullptr);
        // Exactly the first three names: the search must stop at the third, the one that resolves.
        EXPECT_EQ(asked, (std::vector<std::wstring>(dialup_folder_names, dialup_folder_names + 3)));
        ASSERT_TRUE(folder.enum_items(dun, nullptr, true));
        // The file is called "Zorv DSL"; the lower-case query checks that case is ignored.
        EXPECT_GE(folder.find_item(L"zorv dsl"), 0);
        EXPECT_EQ(folder.find_item(L"missing"), -1);
        CoTaskMemFree(dun);

        EXPECT_FALSE(folder.create_item_link(L"No Such Entry", L"x", L"d"));
        ASSERT_TRUE(folder.create_item_link(L"Zorv DSL", L"Zorv DSL.LNK", L"Dial Zorv DSL"));
        std::wstring link = desktop_dir + L"\\Zorv DSL.LNK";
        EXPECT_NE(GetFileAttributesW(link.c_str()), INVALID_FILE_ATTRIBUTES);
        // The name was given with ".LNK", so a second extension must not have been added.
        EXPECT_EQ(GetFileAttributesW((link + L".lnk").c_str()), INVALID_FILE_ATTRIBUTES);
        loaded_link l = load(link);
        ASSERT_TRUE(l.ok);
        EXPECT_EQ(l.description, L"Dial Zorv DSL");
        wchar_t target[MAX_PATH] = {};
        // The link holds an item list, not a path. Converting it back to the entry's file proves
        // that the folder's and the entry's lists were joined correctly.
        ASSERT_TRUE(SHGetPathFromIDListW(l.list, target));
        EXPECT_EQ(_wcsicmp(target, (entries_dir + L"\\Zorv DSL").c_str()), 0);
        CoTaskMemFree(l.list);

        // Looks for "Zorv DSL.lnk" and finds the ".LNK" file because Windows file names ignore
        // case.
        EXPECT_TRUE(folder.remove_item_link(L"Zorv DSL"));
        EXPECT_EQ(GetFileAttributesW(link.c_str()), INVALID_FILE_ATTRIBUTES);
        // A shortcut that doesn't exist counts as removed.
        EXPECT_TRUE(folder.remove_item_link(L"Never Made"));
    }
    // No dial-up folder at all: no shortcut.
    shell_parse_name = [](const std::wstring &) -> LPITEMIDLIST { return nullptr; };
    {
        shell_folder folder;
        EXPECT_FALSE(folder.create_item_link(L"Zorv DSL", L"Zorv DSL", L"d"));
    }
    // Puts the real parser back for whatever runs next in this process.
    shell_parse_name = saved;
}

} // namespace
