// Popup menus under Wine's real menu loop: command numbers and their wrap,
// choosing an item (and one in a submenu) with the keyboard, after which the
// callback runs and every menu is destroyed; unknown commands; the narrow side.
#include "lib/menu.h"

#include "lib/aw_trap.h"
#include "lib/wnd_test_support.h"
#include "testtools/wintool.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include "testtools/test_thread.h"

using namespace wnd_test;

namespace {

std::vector<uintptr_t> chosen;
void choose(uintptr_t context) { chosen.push_back(context); }

struct test_menu : menu {
    std::function<void(test_menu &, uintptr_t)> fill;
    std::vector<LPARAM> init_popups;
    std::vector<uintptr_t> builds;
    void build(uintptr_t argument) override
    {
        builds.push_back(argument);
        if (fill)
            fill(*this, argument);
    }
    void on_init_popup(LPARAM lparam) override { init_popups.push_back(lparam); }
};

std::wstring item_text(HMENU m, UINT position)
{
    wchar_t text[64] = L"";
    GetMenuStringW(m, position, text, 64, MF_BYPOSITION);
    return text;
}

// On another thread: waits for the popup of this process, reads its items
// and presses the keys.
struct menu_driver {
    std::vector<std::wstring> items;
    bool found = false;
    test_thread worker;
    void start(std::vector<UINT> keys)
    {
        worker = test_thread([this, keys] {
            wt_filter f;
            f.class_name = L"#32768";
            f.pid = GetCurrentProcessId();
            f.visible_only = true;
            HWND popup = wt_wait(f, 5000).hwnd;
            if (!popup)
                return;
            found = true;
            for (auto &i : wt_menu_items(popup))
                items.push_back(i.text);
            for (UINT vk : keys) {
                wt_key(popup, vk);
                Sleep(50);
            }
        });
    }
    void join()
    {
        if (worker.joinable())
            worker.join();
    }
};

struct menu_fixture : ::testing::Test {
    recording_window owner;
    test_menu root, sub;
    HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
    void SetUp() override
    {
        chosen.clear();
        ASSERT_TRUE(owner.create_shown(brush, 200, 200, 100, 80));
        owner.add_child(&root, WM_COMMAND);
        owner.add_child(&root, WM_INITMENUPOPUP);
        sub.fill = [](test_menu &m, uintptr_t argument) {
            m.append(0, L"Inner", choose, 30 + argument);
        };
        root.fill = [this](test_menu &m, uintptr_t) {
            m.append(0, L"First", choose, 1);
            m.append(0, L"Second", choose, 2);
            m.append_separator();
            m.append_submenu(&sub, L"More", 5);
        };
    }
    void TearDown() override
    {
        owner.destroy(); // the class goes, and its brush with it
    }
    void build_root()
    {
        menu_destroy_all();
        ASSERT_TRUE(root.create_popup());
        root.build(0);
    }
    // Shows the root menu at the window and presses the keys.
    void track_with_keys(std::vector<UINT> keys, menu_driver &driver)
    {
        mouse_to(230, 230);
        driver.start(std::move(keys));
        root.track(owner.hwnd());
        driver.join();
        pump(100); // the command arrives as a posted WM_COMMAND
    }
};

} // namespace

TEST_F(menu_fixture, command_numbers_follow_each_other_and_wrap)
{
    menu_command_counter = 0xFFFE;
    build_root();
    HMENU h = root.handle();
    ASSERT_EQ(GetMenuItemCount(h), 4);
    EXPECT_EQ(GetMenuItemID(h, 0), 0xFFFEu);
    EXPECT_EQ(GetMenuItemID(h, 1), 0xFFFFu);
    // The submenu took number 0 and its item number 1.
    auto items = menu_items();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[2].owner, &sub);
    EXPECT_EQ(items[2].command, 0);
    EXPECT_EQ(items[2].callback, nullptr);
    EXPECT_EQ(GetMenuItemID(sub.handle(), 0), 1u);
    EXPECT_EQ(GetSubMenu(h, 3), sub.handle());
    EXPECT_EQ(sub.builds, (std::vector<uintptr_t>{5}));
    EXPECT_EQ(item_text(h, 1), L"Second");
    EXPECT_EQ(item_text(sub.handle(), 0), L"Inner");
    menu_destroy_all();
    EXPECT_TRUE(menu_items().empty());
    EXPECT_FALSE(IsMenu(h));
}

TEST_F(menu_fixture, chosen_item_runs_its_callback_then_all_menus_go)
{
    build_root();
    HMENU h = root.handle(), s = sub.handle();
    menu_driver driver;
    track_with_keys({VK_DOWN, VK_DOWN, VK_RETURN}, driver);
    ASSERT_TRUE(driver.found) << "no popup menu showed";
    EXPECT_EQ(driver.items, (std::vector<std::wstring>{L"First", L"Second", L"", L"More"}));
    EXPECT_EQ(chosen, (std::vector<uintptr_t>{2}));
    EXPECT_FALSE(IsMenu(h));
    EXPECT_FALSE(IsMenu(s));
    EXPECT_EQ(root.handle(), nullptr);
    EXPECT_EQ(sub.handle(), nullptr);
    EXPECT_TRUE(menu_items().empty());
    // The window saw the menu open and close; the command stayed with the menu.
    EXPECT_EQ(owner.count(WM_COMMAND), 0u);
    auto popups = owner.popup_calls();
    ASSERT_GE(popups.size(), 2u);
    EXPECT_TRUE(popups.front().first);
    EXPECT_FALSE(popups.back().first);

    // The next cycle builds everything anew.
    build_root();
    driver = {};
    track_with_keys({VK_DOWN, VK_RETURN}, driver);
    EXPECT_EQ(chosen, (std::vector<uintptr_t>{2, 1}));
    EXPECT_TRUE(menu_items().empty());
}

TEST_F(menu_fixture, an_item_of_a_submenu_and_its_popup_notice)
{
    build_root();
    menu_driver driver;
    track_with_keys({VK_DOWN, VK_DOWN, VK_DOWN, VK_RIGHT, VK_RETURN}, driver);
    ASSERT_TRUE(driver.found);
    EXPECT_EQ(chosen, (std::vector<uintptr_t>{35}));
    // The submenu heard of its popup opening (its position in lParam), the
    // root of its own.
    ASSERT_EQ(sub.init_popups.size(), 1u);
    EXPECT_EQ(LOWORD(sub.init_popups[0]), 3);
    EXPECT_EQ(root.init_popups.size(), 1u);
    EXPECT_TRUE(menu_items().empty());
}

TEST_F(menu_fixture, an_unknown_command_only_destroys_the_menus)
{
    menu_command_counter = 100;
    build_root();
    HMENU h = root.handle();
    EXPECT_EQ(SendMessageW(owner.hwnd(), WM_COMMAND, 999, 0), 0);
    EXPECT_TRUE(chosen.empty());
    EXPECT_FALSE(IsMenu(h));
    EXPECT_TRUE(menu_items().empty());
    EXPECT_EQ(owner.count(WM_COMMAND), 0u);
    // A submenu's own number has no callback either.
    build_root();
    SendMessageW(owner.hwnd(), WM_COMMAND, menu_items()[2].command, 0);
    EXPECT_TRUE(chosen.empty());
    EXPECT_TRUE(menu_items().empty());
}

TEST_F(menu_fixture, clear_keeps_the_handle)
{
    build_root();
    HMENU h = root.handle();
    root.clear();
    EXPECT_EQ(root.handle(), h);
    EXPECT_TRUE(IsMenu(h));
    EXPECT_EQ(GetMenuItemCount(h), 0);
    // The submenu's own records are left: its entry and its item.
    auto items = menu_items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].owner, &sub);
    EXPECT_EQ(items[1].owner, &sub);
    menu_destroy_all();
}

TEST_F(menu_fixture, narrow_side_keeps_narrow_texts)
{
    aw_side_scope narrow(false, true);
    root.fill = [](test_menu &m, uintptr_t) {
        m.append(MF_GRAYED, L"Gr\u00e4y", choose, 7);
        m.append(MF_CHECKED, L"Checked", choose, 8);
    };
    build_root();
    char text[32] = "";
    GetMenuStringA(root.handle(), 0, text, 32, MF_BYPOSITION);
    EXPECT_STREQ(text, "Gr\xe4y");
    EXPECT_TRUE(GetMenuState(root.handle(), 0, MF_BYPOSITION) & MF_GRAYED);
    EXPECT_TRUE(GetMenuState(root.handle(), 1, MF_BYPOSITION) & MF_CHECKED);
    menu_destroy_all();
}
