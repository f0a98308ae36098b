// The documentation and web page opener through the real shell of this
// test's own Wine prefix, where a recorder (testtools/start_recorder.exe)
// is registered for .htm files and internet shortcuts: what reaches the
// shell for each kind, the shortcut in the temporary folder when the home
// cannot take it, and the two boxes, read and answered from the test.
#include "desktop/web_open.h"

#include "desktop/app_startup.h"
#include "lib/file_test_support.h"
#include "lib/home_settings.h"
#include "lib/ml.h"
#include "lib/reg_key.h"
#include "testtools/test_thread.h"
#include "testtools/wintool.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>

namespace {

using file_testing::get_bytes;

// Turns a Unix path from the environment into one on Wine's drive Z:, so "/a/b" becomes "Z:\a\b".
// An unset variable gives just "Z:". Bytes are widened one by one, without decoding UTF-8.
std::wstring from_env(const char *name)
{
    const char *v = getenv(name);
    std::wstring path = L"Z:";
    for (const char *p = v ? v : ""; *p; ++p)
        path += *p == '/' ? L'\\' : wchar_t(static_cast<unsigned char>(*p));
    return path;
}

// Puts the text straight into the program's table, replacing an earlier one of the same id, so no
// language file is needed.
void set_ml_text(const wchar_t *id, const wchar_t *text)
{
    ml_text_entry e;
    e.values.push_back(text);
    ml_program().texts[id] = e;
}

// Registers in the two steps the shell follows: the extension names a class, and the class holds
// the command for "open".
void associate(const std::wstring &ext, const std::wstring &cls, const std::wstring &command)
{
    reg_write_string(HKEY_CLASSES_ROOT, ext, L"", cls);
    reg_write_string(HKEY_CLASSES_ROOT, cls + L"\\shell\\open\\command", L"", command);
}

// Deletes the subkeys depth first, because a key that still has subkeys cannot be deleted on NT
// systems.
void delete_tree(HKEY root, const std::wstring &path)
{
    reg_key k;
    if (k.open(root, path, KEY_ALL_ACCESS)) {
        wchar_t name[256];
        for (;;) {
            // RegEnumKeyExW overwrites this with the length of the name, so it must be set to the
            // full size again in each round.
            DWORD n = 256;
            // The index stays 0: once the first subkey is deleted, the next one takes its place.
            // Counting up would skip keys.
            if (RegEnumKeyExW(k.handle, 0, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            delete_tree(root, path + L"\\" + name);
        }
        reg_key_close(k);
    }
    reg_delete_key(path, root);
}

class web_open_test : public testing::Test {
protected:
    std::wstring home, recorder;

    void SetUp() override
    {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        // The counter gives each test its own directory, and with it its own recorder copy and
        // log, so commands of an earlier test are not counted.
        static int test_number = 0;
        home = std::wstring(tmp) + L"zv_web_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
               std::to_wstring(++test_number) + L"\\";
        CreateDirectoryW(home.c_str(), nullptr);
        // The opener reads these two globals, so they must point into the test's directory before
        // web_open is called.
        home_dir = home;
        doc_path = home + L"zorv.htm";
        recorder = home + L"recorder.exe";
        ASSERT_TRUE(CopyFileW((from_env("ZV_BINARY_DIR") + L"\\testtools\\start_recorder.exe").c_str(),
                              recorder.c_str(), FALSE));
        // The quotes keep paths with spaces in one piece; the shell puts the opened file in place
        // of %1.
        const std::wstring command = L"\"" + recorder + L"\" \"%1\"";
        associate(L".htm", L"htmlfile", command);
        associate(L".url", L"InternetShortcut", command);
        set_ml_text(L"mainurl", L"http://www.zorv.example/");
        set_ml_text(L"updateurl", L"http://www.zorv.example/update/");
        set_ml_text(L"webhost", L"www.zorv.example");
    }
    void TearDown() override
    {
        wt_filter f;
        f.pid = GetCurrentProcessId();
        f.class_name = L"#32770";
        // A box still open here was not expected: it fails the test and is then cancelled, so that
        // it does not stay for the next one.
        for (const wt_window &w : wt_find_all(f)) {
            ADD_FAILURE() << "box left open: " << wt_utf8(w.title);
            wt_command(w.hwnd, IDCANCEL);
        }
    }

    // The command lines the recorder logged so far, after waiting for count.
    std::string recorded(size_t count)
    {
        std::string log;
        // The recorder is a process of its own and writes its log some time after web_open
        // returns. This polls every 20 ms, up to 1500 times or about 30 seconds, and then returns
        // what there is. With a count of 0 it reads once and does not wait.
        for (int i = 0; i < 1500; ++i) {
            log = get_bytes(recorder + L".log");
            if (log == "<missing>")
                log.clear();
            size_t n = 0;
            for (size_t p = log.find("cmd="); p != std::string::npos; p = log.find("cmd=", p + 1))
                ++n;
            if (n >= count)
                break;
            Sleep(20);
        }
        return log;
    }

    // web_open on a thread of its own while the test reads and answers the
    // box it shows: the box's text ("" when none came).
    std::wstring box_of(int32_t kind)
    {
        std::atomic<bool> done{false};
        // The box holds web_open until it is answered, so the call needs its own thread while this
        // one finds and answers the box.
        test_thread t([&] {
            web_open(kind, -1);
            done = true;
        });
        wt_filter f;
        f.pid = GetCurrentProcessId();
        f.title = L"Zorv/Win v5.24   DSL/ISDN";
        f.visible_only = true;
        wt_window w = wt_wait_box(f, 10000);
        std::wstring text;
        if (w.hwnd) {
            text = wt_box_text(w.hwnd);
            wt_command(w.hwnd, IDOK);
        }
        // Joining works only once the box is gone, which is why it is answered first. The captured
        // locals also have to outlive the thread.
        t.join();
        EXPECT_TRUE(done.load());
        return text;
    }
};

TEST_F(web_open_test, kinds_reach_the_shell_or_do_nothing)
{
    ASSERT_TRUE(file_testing::put_bytes(doc_path, "<html>help</html>"));
    // None of these kinds may start anything or leave a shortcut file behind, which the next two
    // checks confirm.
    for (int32_t kind : {0, 2, 4, 6, -1, 99})
        web_open(kind, -1);
    EXPECT_EQ(recorded(0), "");
    EXPECT_EQ(GetFileAttributesW((home + L"www_zorv.url").c_str()), INVALID_FILE_ATTRIBUTES);
    struct row {
        int32_t kind;
        std::wstring file;
        const char *url;
    } rows[] = {
        {1, doc_path, nullptr},
        {3, home + L"www_zorv.url", "URL=http://www.zorv.example/\r\n"},
        {5, home + L"update.url", "URL=http://www.zorv.example/update/\r\n"},
    };
    size_t n = 0;
    for (const row &r : rows) {
        web_open(r.kind, -1);
        // The log grows over the rows, so the first row waits for one command, the second for two
        // and the third for three.
        std::string log = recorded(++n);
        std::string file(r.file.begin(), r.file.end());
        EXPECT_NE(log.find("\"" + file + "\""), std::string::npos) << r.kind << ": " << log;
        if (r.url) {
            // The shortcut stays in the home directory after opening, so its exact contents can be
            // compared.
            EXPECT_EQ(get_bytes(r.file), std::string("[InternetShortcut]\r\n") + r.url) << r.kind;
        }
    }
}

TEST_F(web_open_test, missing_documentation_box)
{
    // With the document gone, the shell's error is 2, file not found, and must appear in the box.
    DeleteFileW(doc_path.c_str());
    EXPECT_EQ(box_of(1), L"Unable to open documentation '" + doc_path + L"', error 2!");
}

TEST_F(web_open_test, home_that_cannot_take_the_shortcut)
{
    // A directory of the shortcut's name: the file cannot be created there.
    ASSERT_TRUE(CreateDirectoryW((home + L"www_zorv.url").c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
    web_open(3, -1);
    std::string log = recorded(1);
    // The second attempt must have used the temporary folder, so the logged command has to contain
    // that path.
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    std::wstring w = std::wstring(tmp) + L"www_zorv.url";
    EXPECT_NE(log.find(std::string(w.begin(), w.end())), std::string::npos) << log;
    RemoveDirectoryW((home + L"www_zorv.url").c_str());
}

TEST_F(web_open_test, no_browser_for_shortcuts)
{
    // Without the class and the extension the shell cannot open the shortcut from either folder,
    // so both attempts fail and the box appears. SetUp registers them again for each test.
    delete_tree(HKEY_CLASSES_ROOT, L"InternetShortcut");
    delete_tree(HKEY_CLASSES_ROOT, L".url");
    EXPECT_EQ(box_of(5), L"Unable to connect to www.zorv.example");
    EXPECT_EQ(recorded(0), "");
}

} // namespace
