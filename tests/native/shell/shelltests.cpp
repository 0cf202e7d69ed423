// Module entry, the information record and its boxes, x_init, x_deinit and
// the fatal-error box.
#include <string.h>

#include <string>

#include "stand.h"

namespace {

class shell : public standtest {};

// What x_close sends when it releases the first display of a test.
const stand::calllist closecalls = {
    "glFlush()",
    "glDeleteTextures(2048, texnames)",
    "wglMakeCurrent(NULL, NULL)",
    "wglDeleteContext(glrc1)",
    "ReleaseDC(wnd1, dc1)",
    "DestroyWindow(wnd1)",
    "UnregisterClassA(\"Quorvel\", instance)",
};

// Makes no attach call of its own: it reads what the fixture's set-up left, so it holds only while
// standtest attaches with stand::instance().
TEST_F(shell, attach_keeps_the_instance_and_makes_no_call) {
    EXPECT_EQ(stand::instance(), plugstate.instance);
    EXPECT_EQ(0, plugstate.isopen);
    EXPECT_EQ(nullptr, plugstate.childwnd);
    EXPECT_CALLS();
}

// A second attach (a reload at the same place) starts closed again, with
// the instance it is given.
TEST_F(shell, attach_resets_open_flag_and_child_window) {
    // Both fields are made non-zero first, so the values checked below can only come from the
    // attach. The empty log also shows that attach overwrites a set open flag without trying to
    // close anything.
    plugstate.isopen = 1;
    plugstate.childwnd = stand::hostwnd();
    HINSTANCE other = (HINSTANCE)&plugstate; // any distinct handle value
    EXPECT_EQ(TRUE, DllMain(other, DLL_PROCESS_ATTACH, nullptr));
    EXPECT_EQ(other, plugstate.instance);
    EXPECT_EQ(0, plugstate.isopen);
    EXPECT_EQ(nullptr, plugstate.childwnd);
    EXPECT_CALLS();
}

TEST_F(shell, every_reason_reports_success) {
    // 7 lies outside the four defined reasons, 0 to 3, and so covers the unknown case. The attach
    // comes first and resets the open flag, so the later detach has nothing to close.
    for (int reason : {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH,
                         DLL_THREAD_DETACH, DLL_PROCESS_DETACH, 7}) {
        SCOPED_TRACE(reason);
        EXPECT_EQ(TRUE, DllMain(stand::instance(), (DWORD)reason, nullptr));
    }
}

TEST_F(shell, detach_when_closed_makes_no_call) {
    EXPECT_EQ(TRUE, DllMain(stand::instance(), DLL_PROCESS_DETACH, nullptr));
    EXPECT_CALLS();
}

TEST_F(shell, detach_closes_an_open_display) {
    open();
    EXPECT_EQ(TRUE, DllMain(stand::instance(), DLL_PROCESS_DETACH, nullptr));
    // The order matters as well as the calls: the context is unbound before it is deleted, and the
    // class goes last because Windows will not remove a class that still has a window.
    EXPECT_CALLS(closecalls);
    EXPECT_TRUE(stand::nothinglive());
    EXPECT_EQ(0, plugstate.isopen);
}

TEST_F(shell, thread_notifications_leave_an_open_display_alone) {
    open();
    EXPECT_EQ(TRUE, DllMain(stand::instance(), DLL_THREAD_ATTACH, nullptr));
    EXPECT_EQ(TRUE, DllMain(stand::instance(), DLL_THREAD_DETACH, nullptr));
    EXPECT_CALLS();
    EXPECT_EQ(1, plugstate.isopen);
    EXPECT_EQ(1, stand::live().contexts);
}

TEST_F(shell, getinfo_returns_the_same_record_at_any_time) {
    plugininfo *first = p_getinfo();
    ASSERT_NE(nullptr, first);
    x_init();
    EXPECT_EQ(first, p_getinfo());
    open();
    EXPECT_EQ(first, p_getinfo());
    x_close(0);
    // Drops the release calls that x_close logged, so the empty expectation below covers just the
    // last p_getinfo.
    stand::take();
    EXPECT_EQ(first, p_getinfo());
    EXPECT_CALLS();
}

TEST_F(shell, getinfo_record_fields) {
    const plugininfo *info = p_getinfo();
    EXPECT_STREQ("OpenGL Plugin for Valdorix V1.0.2", info->name);
    EXPECT_EQ(1, info->kind);
    ASSERT_NE(nullptr, info->configure);
    ASSERT_NE(nullptr, info->about);
    // Catches both pointers being set to the same function, which the null checks would let
    // through.
    EXPECT_NE(info->configure, info->about);
    EXPECT_CALLS();
}

TEST_F(shell, configure_box_text_caption_and_result) {
    // 0 and 7 differ from IDOK, which is 1, so a function returning a constant instead of the
    // box's own result would fail.
    for (int result : {IDOK, 0, 7}) {
        SCOPED_TRACE(result);
        stand::setboxresult(result);
        EXPECT_EQ(result, p_getinfo()->configure());
        EXPECT_CALLS("MessageBoxA(NULL, \"Nothing to configure yet.\", "
                     "\"Configure OpenGL plugin\", MB_OK)");
    }
}

TEST_F(shell, about_box_ends_in_lets_rock_after_an_empty_line) {
    for (int result : {IDOK, 0, 7}) {
        SCOPED_TRACE(result);
        stand::setboxresult(result);
        EXPECT_EQ(result, p_getinfo()->about());
    }
    std::vector<stand::box> shown = stand::boxes();
    // The loop never empties the log or the box list, so both hold one entry for each of the three
    // passes.
    ASSERT_EQ(3u, shown.size());
    const std::string tail = "\n\nLet's rock.";
    const std::string &text = shown[0].text;
    // The sizes are unsigned: a text shorter than the 13-character tail would make the subtraction
    // below wrap, so the test must stop here.
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(tail, text.substr(text.size() - tail.size()));
    // One credit line before the empty line.
    std::string credit = text.substr(0, text.size() - tail.size());
    EXPECT_FALSE(credit.empty());
    EXPECT_EQ(std::string::npos, credit.find('\n'));
    EXPECT_EQ("About the OpenGL plugin", shown[0].caption);
    std::vector<std::string> calls = stand::take();
    ASSERT_EQ(3u, calls.size());
    // The log writes a newline as a backslash and an n, hence the doubled escapes. The credit can
    // be pasted in as it is because it was just shown to hold no newline.
    EXPECT_EQ("MessageBoxA(NULL, \"" + credit +
                  "\\n\\nLet's rock.\", \"About the OpenGL plugin\", MB_OK)",
              calls[0]);
}

TEST_F(shell, init_clears_the_flags_and_makes_no_call) {
    plugstate.multitex = 1;
    plugstate.isopen = 1;
    plugstate.wireframe = 1;
    EXPECT_EQ(0, x_init());
    EXPECT_EQ(0, plugstate.multitex);
    EXPECT_EQ(0, plugstate.isopen);
    EXPECT_EQ(0, plugstate.wireframe);
    EXPECT_EQ(0, x_init());
    EXPECT_CALLS();
}

TEST_F(shell, deinit_when_never_opened_makes_no_call) {
    EXPECT_EQ(0, x_deinit());
    EXPECT_EQ(0, x_deinit());
    EXPECT_CALLS();
}

TEST_F(shell, deinit_closes_and_returns_the_class_removal) {
    open();
    EXPECT_EQ(TRUE, x_deinit());
    EXPECT_CALLS(closecalls);
    EXPECT_TRUE(stand::nothinglive());
    // The first call cleared the open flag, so the second finds nothing to close and returns 0.
    EXPECT_EQ(0, x_deinit());
    EXPECT_CALLS();
}

TEST_F(shell, deinit_passes_a_failed_class_removal_on) {
    open();
    // Set after open() so that just the removal fails. The full list of calls is still expected,
    // and the result equals the 0 of a deinit with nothing open.
    stand::faults().unregisterclass = true;
    EXPECT_EQ(FALSE, x_deinit());
    EXPECT_CALLS(closecalls);
}

// x_init while open drops the flags only: the window and context stay,
// x_open stops at its guard and x_close finds nothing open.
TEST_F(shell, init_while_open_leaves_the_display_behind) {
    open();
    EXPECT_EQ(0, x_init());
    EXPECT_EQ(1, x_open(0, stand::hostwnd(), 320, 200));
    EXPECT_EQ(0, x_close(0));
    EXPECT_CALLS();
    // Still the width from open(), not the 320 asked for above: x_open returned before storing the
    // new size.
    EXPECT_EQ(640, plugstate.renderwidth);
    stand::accounting held = stand::live();
    EXPECT_EQ(1, held.classes);
    EXPECT_EQ(1, held.windows);
    EXPECT_EQ(1, held.dcs);
    EXPECT_EQ(1, held.contexts);
}

TEST_F(shell, fatalerror_shows_the_text_exactly) {
    fatalerror("wglMakeCurrent failed!\n");
    EXPECT_CALLS("MessageBoxA(NULL, \"wglMakeCurrent failed!\\n\", "
                 "\"Valdorix\", MB_OK)");
    EXPECT_STREQ("wglMakeCurrent failed!\n", plugstate.msgbuf);
    ASSERT_EQ(1u, stand::boxes().size());
    EXPECT_EQ("wglMakeCurrent failed!\n", stand::boxes()[0].text);
}

TEST_F(shell, fatalerror_formats_its_arguments) {
    fatalerror("%s at %d%%", "slot", 12);
    EXPECT_CALLS("MessageBoxA(NULL, \"slot at 12%\", \"Valdorix\", MB_OK)");
    // The buffer keeps the last text until the next call.
    EXPECT_STREQ("slot at 12%", plugstate.msgbuf);
}

TEST_F(shell, fatalerror_bounds_a_long_text_to_the_buffer) {
    std::string longtext(600, 'x');
    // With the buffer full of 'y', a missing terminator would show up as extra characters after
    // the 511 kept ones. The text is 600 long, so 89 characters are cut.
    memset(plugstate.msgbuf, 'y', sizeof plugstate.msgbuf);
    static plugstaterecord before;
    before = plugstate;
    fatalerror("%s", longtext.c_str());
    const std::string kept(511, 'x');
    EXPECT_EQ(kept, std::string(plugstate.msgbuf));
    // The buffer lies inside plugstate, where the sanitizer cannot see an
    // overrun: every other field must be as it was.
    memcpy(before.msgbuf, plugstate.msgbuf, sizeof before.msgbuf);
    EXPECT_EQ(0, memcmp(&before, &plugstate, sizeof before));
    ASSERT_EQ(1u, stand::boxes().size());
    EXPECT_EQ(kept, stand::boxes()[0].text);
    // A text of exactly 511 characters fits whole.
    fatalerror("%s", kept.c_str());
    EXPECT_EQ(kept, stand::boxes()[1].text);
}

} // namespace
