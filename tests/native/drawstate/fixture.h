// The fixture of the draw-state tests: an open display with or without the
// two multitexture entry points, a few texture handles in known states, and
// the active texture unit followed through the recorded calls.
#pragma once

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "stand.h"
#include "tables.h"

namespace drawstate {

// A host code as text, for the trace of a table row.
inline std::string hexcode(int code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", (unsigned int)code);
    return text;
}

// Handles that are not in use: freed, never created, 0, and outside the
// table.  The first two are filled in by the fixture.
struct unusedhandle {
    const char *what;
    int handle;
};

class drawstatetest : public standtest {
protected:
    // The context starts with unit 0 active; only the recorded
    // glActiveTextureARB calls move it.
    std::string unit = "GL_TEXTURE0_ARB";
    int a = 0, b = 0;       // in use
    int freed = 0;          // created and freed again
    int nevercreated = 0;   // inside the table, never handed out

    // Opens the display, on two units unless told otherwise, and makes two
    // textures in use and one freed.
    void opendisplay(bool multitex = true,
                     stand::choosefault choose = stand::choosefine) {
        stand::faults().noactivetexture = !multitex;
        stand::faults().choosepixelformat = choose;
        unit = "GL_TEXTURE0_ARB";
        open();
        ASSERT_EQ(plugstate.multitex, multitex ? 1 : 0);
        a = x_createtexture(0, 8, 8);
        b = x_createtexture(0, 8, 8);
        freed = x_createtexture(0, 8, 8);
        x_freetexture(freed);
        nevercreated = freed + 4;
        ASSERT_TRUE(a > 0 && b > 0 && freed > 0);
        calls();
    }

    std::vector<unusedhandle> unusedhandles() const {
        return {{"freed", freed},          {"never created", nevercreated},
                {"zero", 0},               {"-1", -1},
                {"2048", 2048},            {"INT_MAX", INT_MAX},
                {"INT_MIN", INT_MIN}};
    }

    // The log since the last take; the active unit follows it.
    std::vector<std::string> calls() {
        std::vector<std::string> taken = stand::take();
        const std::string select = "glActiveTextureARB(";
        for (const std::string &line : taken)
            if (line.compare(0, select.size(), select) == 0)
                unit = line.substr(select.size(),
                                   line.size() - select.size() - 1);
        return taken;
    }

    // Makes the given unit active through the binding calls, which the
    // tests of binding check on their own, and clears the log.
    void startat(const std::string &wanted) {
        if (wanted == "GL_TEXTURE1_ARB")
            x_texture2(a, b);
        else
            x_texture(a);
        calls();
        ASSERT_EQ(unit, wanted);
    }
};

// Compares an expected list with calls that a test took itself.
#define EXPECT_SAMECALLS(expected, actual)                                   \
    EXPECT_PRED_FORMAT2(::stand::samecalls, ::stand::calllist(expected),      \
                        ::stand::calllist(actual))

} // namespace drawstate
