// The skin choices an install moves: the move of one value as a table, then
// the install's whole move on a scratch tree (the old installation's skin
// folder copied, the edition's own not), a configuration that only fills
// empty values, and skin_reset keeping set values.
#include "setup/wizard/skin_settings.h"

#include "lib/file_test_support.h"
#include "setup/lib/ini_values.h"
#include "setup/lib/setup_log.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

using file_testing::put_bytes;

// Each row goes through the same target directory, edition skin "Modern" and default file name, so
// a result depends on the value and its old directory alone.
TEST(skin_settings, one_value_moves_by_its_folder)
{
    const std::wstring target = L"C:\\New\\", old = L"C:\\Old\\";
    struct row {
        const wchar_t *value, *old_dir, *want;
        bool changed;
        // Relative to the old directory and with the closing backslash, so it can be appended to
        // either directory. It stays empty where the move needs no folder: the value stays, takes
        // the edition's skin, or sits directly in the old directory like "x.ini".
        const wchar_t *copy;
    } rows[] = {
        // Empty: the edition's skin in the target, also without an old one.
        {L"", L"C:\\Old\\", L"C:\\New\\Modern\\Skin.Ini", false, L""},
        {L"", L"", L"C:\\New\\Modern\\Skin.Ini", false, L""},
        // Without an old directory a set value stays.
        {L"C:\\Old\\Blue\\x.ini", L"", L"C:\\Old\\Blue\\x.ini", false, L""},
        // The old installation's Default folder (any case): the edition's skin.
        {L"C:\\Old\\Default\\x.ini", L"C:\\Old\\", L"C:\\New\\Modern\\Skin.Ini", true, L""},
        {L"c:\\old\\DEFAULT\\x.ini", L"C:\\Old\\", L"C:\\New\\Modern\\Skin.Ini", true, L""},
        // Another folder of the old directory: the same folder in the target,
        // the default file name, the folder to copy.
        {L"C:\\Old\\Blue\\x.ini", L"C:\\Old\\", L"C:\\New\\Blue\\Skin.Ini", true, L"Blue\\"},
        {L"C:\\Old\\Skins\\Red\\r.ini", L"C:\\Old\\", L"C:\\New\\Skins\\Red\\Skin.Ini", true, L"Skins\\Red\\"},
        // Relative values count from the old directory.
        {L"Blue\\x.ini", L"C:\\Old\\", L"C:\\New\\Blue\\Skin.Ini", true, L"Blue\\"},
        {L"x.ini", L"C:\\Old\\", L"C:\\New\\Skin.Ini", true, L""},
        // Outside the old directory, or in the target already: stays.
        {L"D:\\Skins\\x.ini", L"C:\\Old\\", L"D:\\Skins\\x.ini", false, L""},
        {L"C:\\Older\\x.ini", L"C:\\Old\\", L"C:\\Older\\x.ini", false, L""},
        {L"C:\\New\\Blue\\x.ini", L"C:\\New\\", L"C:\\New\\Blue\\x.ini", false, L""},
    };
    // The inputs go into the failure text, since the rows have no names of their own and a bare
    // mismatch would not tell which one failed.
    for (const row &r : rows) {
        const skin_move m = skin_value_move(r.value, target, r.old_dir, L"Modern", L"Skin.Ini");
        EXPECT_EQ(m.value, r.want) << r.value << " from " << r.old_dir;
        EXPECT_EQ(m.changed, r.changed) << r.value;
        EXPECT_EQ(m.copy_folder, r.copy) << r.value;
    }
}

// A scratch installation on disk: an old and a new directory under the temp folder, made by the
// constructor and removed by the destructor. The process id in the root's name keeps test programs
// running at once apart. Within one process the name is the same for each tree, so two must not
// live at the same time.
struct tree {
    std::wstring root;
    tree()
    {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        root = std::wstring(tmp) + L"zvskin_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
        // An earlier process with the same id may have ended before its destructor ran, and its
        // leftovers would make the checks for copied files meaningless.
        wipe(root);
        // The order matters: CreateDirectoryW makes just the last folder of a path, so the root
        // (the empty entry) comes first and each parent before its children.
        for (const wchar_t *d : {L"", L"Old\\", L"Old\\Blue\\", L"Old\\Modern\\", L"New\\", L"New\\Modern\\"})
            CreateDirectoryW((root + d).c_str(), nullptr);
        // Needs the root to exist already; the install test reads the log back from this
        // directory.
        setup_log_init(root);
    }
    ~tree()
    {
        // Done before the wipe, so the log is not still set to the root while that directory is
        // being removed.
        setup_log_init(L"");
        wipe(root);
    }
    // Empties a directory depth first and then removes it, as RemoveDirectoryW takes empty
    // directories only. The path must end in a backslash, because names and the search pattern are
    // appended directly. A missing directory does no harm: the search finds nothing and the
    // removal simply fails.
    static void wipe(const std::wstring &d)
    {
        WIN32_FIND_DATAW f;
        HANDLE h = FindFirstFileW((d + L"*").c_str(), &f);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring n = f.cFileName;
                // Without this the recursion would enter the same directory again and then its
                // parent, outside the tree.
                if (n == L"." || n == L"..")
                    continue;
                if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    wipe(d + n + L"\\");
                else
                    DeleteFileW((d + n).c_str());
            } while (FindNextFileW(h, &f));
            // The search handle has to be closed first, as an open one keeps the directory from
            // being removed.
            FindClose(h);
        }
        RemoveDirectoryW(d.c_str());
    }
    // A missing key reads as "?", which no test writes as a value, so a result of "?" means the
    // key is absent.
    std::wstring read(const wchar_t *section, const wchar_t *key, const std::wstring &file)
    {
        wchar_t buf[512];
        ini_read_string(section, key, L"?", buf, 512, file);
        return buf;
    }
    // True for files and for folders alike, as both have attributes.
    bool exists(const std::wstring &path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
};

TEST(skin_settings, an_install_moves_the_choices_and_copies_their_folders)
{
    tree t;
    const std::wstring old_dir = t.root + L"Old\\", new_dir = t.root + L"New\\", ini = new_dir + L"ZORV.INI";
    // "Blue" stands for a skin the user added and has to arrive in the new directory; "Modern" has
    // the name of the edition's skin, so its old.bmp must stay behind.
    put_bytes(old_dir + L"Blue\\Skin.Ini", "[skin]\r\n");
    put_bytes(old_dir + L"Blue\\face.bmp", "BM");
    put_bytes(old_dir + L"Modern\\old.bmp", "BM");
    // The three choices take different ways: the monitor's is a full path into the old "Default"
    // folder, COM3's a relative one into another folder, COM5's a relative one into a folder named
    // like the edition's skin.
    put_bytes(ini, "[Monitor]\r\nSkinfile=" + std::string(old_dir.begin(), old_dir.end()) +
                       "Default\\Mon_Skin.Ini\r\n[COM3]\r\nSkinfile=Blue\\Skin.Ini\r\n"
                       "[COM5]\r\nSkinfile=Modern\\Skin.Ini\r\n");
    skin_settings_inputs in;
    in.settings = ini;
    in.target_dir = new_dir;
    in.old_dir = old_dir;
    in.skin_name = L"Modern";
    // Port 4 has no section in the file, which makes it the empty choice among the ports.
    in.ports = {3, 4, 5};
    in.during_install = true;
    skin_settings_install(in);
    // The monitor's default file name is Mon_Skin.Ini, while the ports get Skin.Ini.
    EXPECT_EQ(t.read(L"Monitor", L"Skinfile", ini), new_dir + L"Modern\\Mon_Skin.Ini");
    EXPECT_EQ(t.read(L"COM3", L"Skinfile", ini), new_dir + L"Blue\\Skin.Ini");
    EXPECT_EQ(t.read(L"COM4", L"Skinfile", ini), new_dir + L"Modern\\Skin.Ini"); // was empty
    EXPECT_EQ(t.read(L"COM5", L"Skinfile", ini), new_dir + L"Modern\\Skin.Ini");
    EXPECT_EQ(t.read(L"Monitor", L"Topmost", ini), L"1");
    // The page is written into the skin file the monitor has after the move, not into ZORV.INI.
    // Since "german" is left false, it is the one with "_e".
    EXPECT_EQ(t.read(L"disp7", L"target", new_dir + L"Modern\\Mon_Skin.Ini"), new_dir + L"techinfo\\zvini_e.htm");
    // The settings do not mention face.bmp, so finding it shows that the whole folder was copied
    // and not just the skin file.
    EXPECT_TRUE(t.exists(new_dir + L"Blue\\face.bmp")) << "the old skin folder is copied";
    EXPECT_FALSE(t.exists(new_dir + L"Modern\\old.bmp")) << "the edition's folder comes from the package";
    // Read while the tree still lives, as its destructor deletes the log with the rest.
    const std::string log = file_testing::get_bytes(t.root + L"ZVSETUP.TXT");
    EXPECT_NE(log.find("Changing [COM3] skin from Blue\\Skin.Ini to "), std::string::npos) << log;
    EXPECT_NE(log.find("Copy skin directory "), std::string::npos) << log;
}

TEST(skin_settings, a_configuration_fills_only_empty_choices)
{
    tree t;
    const std::wstring dir = t.root + L"New\\", ini = dir + L"ZORV.INI";
    put_bytes(ini, "[COM3]\r\nSkinfile=D:\\Mine\\Skin.Ini\r\n");
    // No old directory and no install flag are set; that is what makes this a configuration, in
    // which a set value stays wherever it points.
    skin_settings_inputs in;
    in.settings = ini;
    in.target_dir = dir;
    in.skin_name = L"Modern";
    in.ports = {3, 6};
    in.german = true;
    skin_settings_install(in);
    EXPECT_EQ(t.read(L"COM3", L"Skinfile", ini), L"D:\\Mine\\Skin.Ini");
    EXPECT_EQ(t.read(L"COM6", L"Skinfile", ini), dir + L"Modern\\Skin.Ini");
    EXPECT_EQ(t.read(L"Monitor", L"Topmost", ini), L"?") << "only an install keeps the monitor on top";
}

TEST(skin_settings, reset_keeps_set_values)
{
    tree t;
    const std::wstring ini = t.root + L"ZORV.INI";
    struct row {
        const char *before;
        // A "?" expects the key to be still missing: one set key keeps the other from being
        // written as well.
        const wchar_t *skin, *large;
    } rows[] = {
        {"[Zorv]\r\nparam=COM3\r\n", L"0", L"0"},
        {"[Zorv]\r\nskin=2\r\n", L"2", L"?"},
        {"[Zorv]\r\nlargewnd=1\r\n", L"?", L"1"},
        {"", L"0", L"0"},
    };
    for (const row &r : rows) {
        // Replaces the whole file, so keys written for one row cannot count as set in the next;
        // the last row relies on this to start without even a section.
        put_bytes(ini, r.before);
        skin_reset(ini);
        EXPECT_EQ(t.read(L"Zorv", L"skin", ini), r.skin) << r.before;
        EXPECT_EQ(t.read(L"Zorv", L"largewnd", ini), r.large) << r.before;
    }
}

} // namespace
