// Binding textures on the units, and the unit that every binding and
// combine call leaves active.
#include "drawstate.h"

namespace drawstate {
namespace {

const std::string unit0 = "GL_TEXTURE0_ARB";
const std::string unit1 = "GL_TEXTURE1_ARB";

calllist bind(const std::string &select, int handle) {
    calllist lines;
    if (!select.empty())
        lines.lines.push_back("glActiveTextureARB(" + select + ")");
    lines.lines.push_back("glBindTexture(GL_TEXTURE_2D, " +
                          std::to_string(handle) + ")");
    lines.lines.push_back("glEnable(GL_TEXTURE_2D)");
    return lines;
}

class binding : public drawstatetest {};

TEST_F(binding, texture_binds_on_unit0) {
    opendisplay();
    for (const std::string &start : {unit0, unit1}) {
        SCOPED_TRACE(start);
        startat(start);
        EXPECT_EQ(1, x_texture(b));
        EXPECT_SAMECALLS(bind(unit0, b), calls());
        EXPECT_EQ(unit0, unit);
    }
}

TEST_F(binding, texture_binds_on_one_unit_without_selecting) {
    opendisplay(false);
    EXPECT_EQ(1, x_texture(a));
    EXPECT_SAMECALLS(bind("", a), calls());
}

// A handle not in use is passed over: no unit selected, nothing bound,
// nothing enabled, on either path; outside the table as well.
TEST_F(binding, texture_passes_over_handles_not_in_use) {
    for (bool multitex : {true, false}) {
        stand::reset();
        opendisplay(multitex);
        if (multitex)
            startat(unit1);
        for (const unusedhandle &h : unusedhandles()) {
            SCOPED_TRACE(std::string(multitex ? "two units, " : "one unit, ") +
                         h.what);
            EXPECT_EQ(1, x_texture(h.handle));
            EXPECT_SAMECALLS(calllist{}, calls());
            EXPECT_EQ(1, x_texture2(h.handle, h.handle));
            EXPECT_SAMECALLS(calllist{}, calls());
        }
        if (multitex)
            EXPECT_EQ(unit1, unit);
    }
}

// Every row of the two-unit table, from either unit, with each kind of
// handle that is not in use.
TEST_F(binding, texture2_rows_with_two_units) {
    opendisplay();
    for (const unusedhandle &h : unusedhandles()) {
        struct row {
            const char *what;
            int h0, h1;
            calllist expected;
            const char *after; // nullptr: the unit that was active
        };
        const row rows[] = {
            {"both in use", a, b, bind(unit0, a) + bind(unit1, b), "1"},
            {"first only", a, h.handle, bind(unit0, a), "0"},
            {"second only", h.handle, b, bind(unit1, b), "1"},
            {"neither", h.handle, h.handle, {}, nullptr},
        };
        for (const row &r : rows) {
            for (const std::string &start : {unit0, unit1}) {
                SCOPED_TRACE(std::string(r.what) + ", unused handle " +
                             h.what + ", from " + start);
                startat(start);
                EXPECT_EQ(1, x_texture2(r.h0, r.h1));
                EXPECT_SAMECALLS(r.expected, calls());
                const std::string after =
                    r.after == nullptr
                        ? start
                        : std::string("GL_TEXTURE") + r.after + "_ARB";
                EXPECT_EQ(after, unit);
            }
        }
    }
}

// One unit: the second handle is never looked at.
TEST_F(binding, texture2_with_one_unit_is_the_texture_of_first) {
    opendisplay(false);
    for (const unusedhandle &h : unusedhandles()) {
        SCOPED_TRACE(h.what);
        EXPECT_EQ(1, x_texture2(a, b));
        EXPECT_SAMECALLS(bind("", a), calls());
        EXPECT_EQ(1, x_texture2(a, h.handle));
        EXPECT_SAMECALLS(bind("", a), calls());
        EXPECT_EQ(1, x_texture2(h.handle, b));
        EXPECT_SAMECALLS(calllist{}, calls());
    }
}

// Binding is issued again every time, also when the same texture is bound
// already; unit 1 is not touched by a following x_texture.
TEST_F(binding, binding_repeats_and_leaves_unit1_alone) {
    opendisplay();
    x_texture2(a, b);
    EXPECT_SAMECALLS(bind(unit0, a) + bind(unit1, b), calls());
    x_texture2(a, b);
    EXPECT_SAMECALLS(bind(unit0, a) + bind(unit1, b), calls());
    x_texture(b);
    EXPECT_SAMECALLS(bind(unit0, b), calls());
}

// The unit each call leaves, from unit 0 and from unit 1.
TEST_F(binding, active_unit_left_by_each_call) {
    opendisplay();
    struct row {
        const char *what;
        std::function<int()> call;
        std::string from0, from1;
    };
    const row rows[] = {
        {"x_texture in use", [&] { return x_texture(a); }, unit0, unit0},
        {"x_texture not in use", [&] { return x_texture(freed); }, unit0,
         unit1},
        {"x_texture2 both", [&] { return x_texture2(a, b); }, unit1, unit1},
        {"x_texture2 first", [&] { return x_texture2(a, freed); }, unit0,
         unit0},
        {"x_texture2 second", [&] { return x_texture2(0, b); }, unit1, unit1},
        {"x_texture2 neither", [&] { return x_texture2(0, freed); }, unit0,
         unit1},
        {"x_combine", [] { return x_combine(); }, unit0, unit1},
        {"x_combine2",
         [] { return x_combine2(X_COMB_MODULATE, X_COMB_MODULATE, 0); }, unit0,
         unit0},
        {"x_envcolor", [] { return x_envcolor(1, 0, 0, 1); }, unit0, unit0},
        {"x_procombine",
         [] { return x_procombine(X_COMB_BLEND, X_COMB_ONE); }, unit0, unit1},
        {"x_procombine unlisted", [] { return x_procombine(0, 0); }, unit0,
         unit1},
        {"x_procombine2",
         [] { return x_procombine2(X_COMB_ADD, X_COMB_SHADE, X_COMB_MODULATE); },
         unit0, unit0},
        {"x_procombine2 unlisted", [] { return x_procombine2(0, 0, 0); },
         unit0, unit0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        startat(unit0);
        r.call();
        calls();
        EXPECT_EQ(r.from0, unit) << "from unit 0";
        startat(unit1);
        r.call();
        calls();
        EXPECT_EQ(r.from1, unit) << "from unit 1";
    }
}

// Without the entry points no call ever selects a unit.
TEST_F(binding, one_unit_never_selects_a_unit) {
    opendisplay(false);
    const std::function<void()> steps[] = {
        [&] { x_texture(a); },
        [&] { x_texture2(a, b); },
        [&] { x_texture2(0, b); },
        [] { x_combine(); },
        [] { x_combine2(X_COMB_MODULATE, X_COMB_MODULATE, X_COMB_MODULATE); },
        [] { x_envcolor(1, 1, 1, 1); },
        [] { x_procombine(X_COMB_ONE, X_COMB_ONE); },
        [] { x_procombine2(X_COMB_BLEND, X_COMB_ONE, X_COMB_MODULATE); },
        [] { x_procombine2(0, 0, 0); },
    };
    int made = 0;
    for (const auto &step : steps) {
        step();
        for (const std::string &line : calls()) {
            made++;
            EXPECT_EQ(std::string::npos, line.find("glActiveTextureARB"))
                << line;
        }
    }
    // The steps did make calls, so the absence above means something.
    EXPECT_GT(made, 0);
}

} // namespace
} // namespace drawstate
