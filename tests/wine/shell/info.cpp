// The information record and its two boxes, read from the real windows.
#include <string.h>

#include "winetest.h"

namespace {

// Checks what the plug-in hands out through p_getinfo, and what x_init, x_open, x_close and
// x_deinit return in different orders. The record's address is compared across those calls, so a
// host may keep the pointer. The two box tests start a boxwatcher before calling the callback,
// since the callback blocks its thread until the watcher's thread presses the box.
TEST(info, record_holds_name_kind_and_both_callbacks) {
    const plugininfo *info = vx::theplugin().p_getinfo();
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ("OpenGL Plugin for Valdorix V1.0.2", info->name);
    EXPECT_EQ(1, info->kind);
    EXPECT_NE((void *)info->configure, nullptr);
    EXPECT_NE((void *)info->about, nullptr);
    EXPECT_NE((void *)info->configure, (void *)info->about);
}

TEST(info, same_address_every_call_through_open_and_close) {
    const vx::plugin &vx = vx::theplugin();
    plugininfo *first = vx.p_getinfo();
    EXPECT_EQ(first, vx.p_getinfo());
    vx.x_init();
    EXPECT_EQ(first, vx.p_getinfo());
    vx::hostwindow host;
    ASSERT_EQ(1, vx.x_open(0, host.hwnd(), 320, 240));
    EXPECT_EQ(first, vx.p_getinfo());
    vx.x_close(0);
    EXPECT_EQ(first, vx.p_getinfo());
    EXPECT_STREQ("OpenGL Plugin for Valdorix V1.0.2", first->name);
}

TEST(info, configure_box_says_there_is_nothing_to_configure) {
    vx::boxwatcher watch("Configure OpenGL plugin");
    int result = vx::theplugin().p_getinfo()->configure();
    // result() joins the watcher's thread before copying its findings, so nothing is still writing
    // to them. If the box never came, found stays false and others lists any boxes closed instead.
    vx::boxwatcher::seen box = watch.result();
    ASSERT_TRUE(box.found) << "other boxes: " << box.others;
    EXPECT_EQ("Nothing to configure yet.", box.text);
    EXPECT_EQ(IDOK, result) << "the callback passes on what the box returned";
}

// GetDlgItemTextA gives the text with its line breaks as passed: Wine's
// static control keeps "\n" as it is, so the comparison is exact.
TEST(info, about_box_ends_in_lets_rock_after_an_empty_line) {
    vx::boxwatcher watch("About the OpenGL plugin");
    int result = vx::theplugin().p_getinfo()->about();
    vx::boxwatcher::seen box = watch.result();
    ASSERT_TRUE(box.found) << "other boxes: " << box.others;
    const std::string &text = box.text;
    const std::string tail = "\n\nLet's rock.";
    // tail is 13 characters, so text needs at least 14. Stopping here also keeps the unsigned
    // subtraction below from wrapping, which would make substr throw.
    ASSERT_GT(text.size(), tail.size()) << "a credit line comes first";
    EXPECT_EQ(tail, text.substr(text.size() - tail.size())) << text;
    std::string credit = text.substr(0, text.size() - tail.size());
    EXPECT_EQ(std::string::npos, credit.find('\n')) << "one credit line";
    EXPECT_EQ(std::string::npos, credit.find('\r')) << "one credit line";
    EXPECT_EQ(IDOK, result);
}

TEST(info, init_and_deinit_with_nothing_open) {
    const vx::plugin &vx = vx::theplugin();
    EXPECT_EQ(0, vx.x_init());
    EXPECT_EQ(0, vx.x_init());
    EXPECT_EQ(0, vx.x_deinit());
    EXPECT_EQ(0, vx.x_deinit());
    EXPECT_EQ(0, vx.x_close(0));
}

TEST(info, deinit_closes_an_open_display) {
    const vx::plugin &vx = vx::theplugin();
    vx::hostwindow host;
    vx.x_init();
    ASSERT_EQ(1, vx.x_open(0, host.hwnd(), 320, 240));
    // No x_close comes first, so x_deinit has to take the open display down itself; the second
    // call below finds nothing left and returns 0.
    EXPECT_NE(vx.x_deinit(), 0) << "the class removal succeeded";
    EXPECT_EQ(nullptr, FindWindowExA(host.hwnd(), nullptr, "Quorvel", nullptr));
    EXPECT_EQ(0, vx.x_deinit());
}

} // namespace
