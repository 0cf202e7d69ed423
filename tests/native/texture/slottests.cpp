// The texture slot table: handle allocation, level upload with its filter
// and wrap modes, freeing, clearing, and handles outside the table.
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "stand.h"

namespace {

class textures : public standtest {
protected:
    void SetUp() override {
        standtest::SetUp();
        open();
        stand::nameptr(pixels, "pixels");
    }
    // 8192 bytes, enough for a 64 by 32 image at four bytes a pixel, the largest one uploaded from
    // it.
    unsigned char pixels[64 * 32 * 4] = {};

public:
    void reopen() { open(); }
};

std::string bind(int handle) {
    return "glBindTexture(GL_TEXTURE_2D, " + std::to_string(handle) + ")";
}

// source is the pointer as the log shows it: the name given in SetUp, or NULL.
std::string image(int level, int w, int h, const char *source = "pixels") {
    return "glTexImage2D(GL_TEXTURE_2D, " + std::to_string(level) + ", 4, " +
           std::to_string(w) + ", " + std::to_string(h) +
           ", 0, GL_RGBA, GL_UNSIGNED_BYTE, " + source + ")";
}

// The order is part of what is compared: magnify, minify, wrap S, wrap T.
stand::calllist params(const char *mag, const char *min, const char *wraps,
                       const char *wrapt) {
    return {std::string("glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, ") + mag + ")",
            std::string("glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, ") + min + ")",
            std::string("glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, ") + wraps + ")",
            std::string("glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, ") + wrapt + ")"};
}

TEST_F(textures, create_hands_out_the_lowest_free_slot) {
    EXPECT_EQ(1, x_createtexture(X_TEX_MIPMAP, 64, 32));
    EXPECT_CALLS(bind(1));
    EXPECT_EQ(2, x_createtexture(0, 8, 8));
    EXPECT_CALLS(bind(2));
    const texslot &one = plugstate.texslots[1];
    EXPECT_TRUE(texinuse(1));
    EXPECT_EQ(64, one.width);
    EXPECT_EQ(32, one.height);
    EXPECT_EQ((unsigned)X_TEX_MIPMAP, one.flags);
    EXPECT_FALSE(texinuse(0));

    EXPECT_EQ(0, x_freetexture(1));
    EXPECT_CALLS(); // freeing deletes nothing
    EXPECT_FALSE(texinuse(1));
    EXPECT_EQ(64, plugstate.texslots[1].width); // kept until handed out again
    EXPECT_EQ(1, x_createtexture(0x400, 16, 4));
    EXPECT_CALLS(bind(1));
    EXPECT_EQ(16, plugstate.texslots[1].width);
    EXPECT_EQ(0x400u, plugstate.texslots[1].flags);
    EXPECT_EQ(3, x_createtexture(0, 1, 1));
    EXPECT_CALLS(bind(3));
}

// The table of a module just loaded, before any open, hands out slot 1
// first as after an open (the state record is all zero then).
TEST(textures_unopened, create_on_the_state_of_a_module_just_loaded) {
    stand::reset();
    ASSERT_EQ(0, plugstate.texlowestfree);
    EXPECT_EQ(1, x_createtexture(0, 4, 4));
    EXPECT_EQ(2, x_createtexture(0, 4, 4));
    EXPECT_CALLS(bind(1), bind(2));
    x_freetexture(1);
    EXPECT_FALSE(texinuse(1));
    EXPECT_TRUE(texinuse(2));
    EXPECT_EQ(1, x_createtexture(0, 4, 4));
    EXPECT_EQ(3, x_createtexture(0, 4, 4));
    EXPECT_CALLS(bind(1), bind(3));
}

// Frees in any order: each create takes the lowest free slot, never one
// above a slot that a free left open below it.
TEST_F(textures, create_after_frees_takes_the_lowest_free_slot) {
    // In the first row 3, 5 and 7 are freed out of order and come back in rising order; then 1 to
    // 12 are full again and the next create gives 13.
    struct row {
        std::vector<int> frees;    // after slots 1..12 are created
        std::vector<int> handles;  // the next creates, in order
    } rows[] = {
        {{7, 3, 5}, {3, 5, 7, 13}},
        {{12, 1}, {1, 12, 13}},
        {{2, 2, 9}, {2, 9, 13}},  // a slot freed twice is handed out once
        {{11, 10, 4, 1}, {1, 4, 10, 11, 13}},
        {{0, 6}, {6, 13}},         // slot 0 is never handed out
    };
    for (const row &r : rows) {
        SCOPED_TRACE(::testing::Message() << "frees starting with " << r.frees[0]);
        // Empties the table so that each row starts from slot 1, whatever the row before left in
        // use.
        x_cleartexmem();
        for (int i = 1; i <= 12; i++)
            ASSERT_EQ(i, x_createtexture(0, 4, 4));
        for (int h : r.frees)
            x_freetexture(h);
        stand::take();
        for (int h : r.handles) {
            EXPECT_EQ(h, x_createtexture(0, 4, 4));
            EXPECT_CALLS(bind(h));
        }
    }
    // A free between creates lowers the start again.
    x_freetexture(2);
    // The last row leaves 1 to 13 in use. With 2 freed, the next create takes 2, and the one after
    // it has to pass all the used slots to reach 14.
    EXPECT_EQ(2, x_createtexture(0, 4, 4));
    EXPECT_EQ(14, x_createtexture(0, 4, 4));
}

// Long call sequences against a plain model of the table (the lowest free
// handle by a scan from 1): every create must hand out the model's handle
// and bind it, or return 0 with no call when the model is full.  The
// patterns are those where a search that remembers only where it last
// stopped walks far: random eviction with the table nearly full, the lowest
// and the highest handle replaced each frame, the full table, frees on the
// word edges of the search, slot 0 and double frees, and reuse after a
// clear or a close and reopen.
class slotpattern {
public:
    explicit slotpattern(unsigned int seed) : random(seed) {}

    void create() {
        everyfew();
        int expected = lowestfree();
        SCOPED_TRACE(::testing::Message() << "create #" << creates++);
        ASSERT_EQ(expected, x_createtexture(0, 4, 4));
        if (expected == 0) {
            EXPECT_CALLS();
            return;
        }
        EXPECT_CALLS(bind(expected));
        used[expected] = true;
        alive.push_back(expected);
    }
    void fill(int count) {
        while ((int)alive.size() < count)
            create();
    }
    // Handles outside 1..2047 and free handles are freed as well: they must
    // leave the table as it is.
    void free(int handle) {
        everyfew();
        x_freetexture(handle);
        if (handle > 0 && handle < texslotcount)
            used[handle] = false;
        for (size_t i = 0; i < alive.size(); i++)
            if (alive[i] == handle) {
                alive[i] = alive.back();
                alive.pop_back();
                break;
            }
    }
    int anyalive() {
        return alive[std::uniform_int_distribution<size_t>(0, alive.size() - 1)(random)];
    }
    int lowestalive() { return *std::min_element(alive.begin(), alive.end()); }
    int highestalive() { return *std::max_element(alive.begin(), alive.end()); }
    void forget() {
        for (bool &u : used)
            u = false;
        alive.clear();
    }
    // The plug-in's own state agrees with the model: a slot is in use when
    // the model says so; its bit is set for the slots in use and for the one
    // set aside by a free (which the model has free); a word's
    // summary bit is set when its slots are all taken (slot 0 counting as
    // taken); and the lowest free slot, with the one set aside and without
    // it, is the model's.
    void checkbits() const {
        unsigned int pending = plugstate.texpending;
        ASSERT_TRUE(pending == 0 || (pending < (unsigned)texslotcount && !used[pending]))
            << "set aside: " << pending;
        int lowestbits = 0;
        for (int i = 0; i < texslotcount; i++) {
            bool bit = (plugstate.texusedbits[i / 32] >> (i % 32)) & 1;
            ASSERT_EQ(used[i] || (pending != 0 && (unsigned)i == pending), bit) << "slot " << i;
            ASSERT_EQ(used[i], texinuse(i) != 0) << "slot " << i;
            if (i > 0 && !bit && lowestbits == 0)
                lowestbits = i;
        }
        for (int word = 0; word < texslotcount / 32; word++) {
            bool full = ((plugstate.texusedbits[word] | (word == 0 ? 1u : 0u)) == ~0u);
            bool summary = (plugstate.texfullwords[word / 32] >> (word % 32)) & 1;
            ASSERT_EQ(full, summary) << "word " << word;
        }
        int lowest = lowestfree();
        ASSERT_EQ(lowest == 0 ? texslotcount : lowest, (int)plugstate.texlowestfree + 1);
        ASSERT_EQ(lowestbits == 0 ? texslotcount : lowestbits, (int)plugstate.texbitsfree + 1);
    }

    std::mt19937 random;
    std::vector<int> alive;

private:
    // The whole state is compared every so often, not only at the end.
    void everyfew() {
        if (++calls % 61 == 0)
            checkbits();
    }
    int calls = 0;
    int lowestfree() const {
        for (int i = 1; i < texslotcount; i++)
            if (!used[i])
                return i;
        return 0;
    }
    bool used[texslotcount] = {};
    int creates = 0;
};

TEST_F(textures, create_follows_the_lowest_free_slot_in_every_pattern) {
    struct row {
        const char *name;
        void (*run)(slotpattern &, textures &);
    } rows[] = {
        {"random eviction, 2040 alive",
         [](slotpattern &p, textures &) {
             p.fill(2040);
             for (int i = 0; i < 3000 && !::testing::Test::HasFatalFailure(); i++) {
                 p.free(p.anyalive());
                 p.create();
             }
         }},
        {"lowest and highest replaced each frame, 2040 alive",
         [](slotpattern &p, textures &) {
             p.fill(2040);
             for (int i = 0; i < 500 && !::testing::Test::HasFatalFailure(); i++) {
                 p.free(p.lowestalive());
                 p.free(p.highestalive());
                 p.create();
                 p.create();
             }
         }},
        {"random creates and frees at any level",
         [](slotpattern &p, textures &) {
             std::uniform_int_distribution<int> coin(0, 99), handle(-2, 2049);
             for (int i = 0; i < 20000 && !::testing::Test::HasFatalFailure(); i++) {
                 int c = coin(p.random);
                 if (c < 55 || p.alive.empty())
                     p.create();
                 else if (c < 90)
                     p.free(p.anyalive());
                 else
                     p.free(handle(p.random)); // free, twice freed, 0 or outside
             }
         }},
        {"full table, then frees on the word edges",
         [](slotpattern &p, textures &) {
             p.fill(2047);
             p.create(); // 0, no call
             p.free(0);  // slot 0 opens nothing
             p.create();
             for (int h : {2047, 1, 31, 32, 33, 63, 64, 1023, 1024, 2016, 2015}) {
                 p.free(h);
                 p.free(h); // twice
                 p.create();
                 p.create(); // full again: 0
             }
             for (int h : {64, 32, 31, 2047, 1})
                 p.free(h);
             for (int i = 0; i < 6; i++)
                 p.create(); // 1, 31, 32, 64, 2047, then 0
         }},
        {"reuse after a clear and after a close and reopen",
         [](slotpattern &p, textures &t) {
             p.fill(1500);
             for (int i = 0; i < 300; i++)
                 p.free(p.anyalive());
             x_cleartexmem();
             stand::take();
             p.forget();
             p.fill(700);
             p.checkbits();
             x_close(0);
             t.reopen();
             p.forget();
             p.fill(2047);
             p.create();
             p.free(900);
             p.create();
         }},
    };
    for (unsigned int seed : {1u, 2u, 3u}) {
        for (const row &r : rows) {
            SCOPED_TRACE(::testing::Message() << r.name << ", seed " << seed);
            x_cleartexmem();
            stand::take();
            slotpattern pattern(seed);
            r.run(pattern, *this);
            ASSERT_FALSE(HasFatalFailure());
            pattern.checkbits();
        }
    }
}

TEST_F(textures, create_stores_sizes_and_flags_unchecked) {
    // The flags are stored as unsigned, so -1 reads back as 0xFFFFFFFF, and a negative width or
    // zero height does not stop the slot from being handed out.
    EXPECT_EQ(1, x_createtexture(-1, -5, 0));
    EXPECT_EQ(-5, plugstate.texslots[1].width);
    EXPECT_EQ(0, plugstate.texslots[1].height);
    EXPECT_EQ(0xFFFFFFFFu, plugstate.texslots[1].flags);
    EXPECT_CALLS(bind(1));
}

TEST_F(textures, cleartexmem_flushes_deletes_and_frees_every_slot) {
    for (int i = 0; i < 5; i++)
        x_createtexture(0, 4, 4);
    stand::take();
    std::vector<GLuint> names(plugstate.texnames,
                              plugstate.texnames + texslotcount);
    EXPECT_EQ(0, x_cleartexmem());
    EXPECT_CALLS("glFlush()", "glDeleteTextures(2048, texnames)");
    for (int i = 0; i < texslotcount; i++) {
        const texslot &slot = plugstate.texslots[i];
        ASSERT_TRUE(!texinuse(i) && !slot.width && !slot.height && !slot.flags)
            << i;
    }
    // The reserved names stay in place until the next open.
    EXPECT_EQ(names, std::vector<GLuint>(plugstate.texnames,
                                         plugstate.texnames + texslotcount));
    EXPECT_EQ(1, x_createtexture(0, 4, 4));
}

TEST_F(textures, exhaustion_returns_zero_with_no_call) {
    // 2048 slots less slot 0, so this fills the table exactly.
    for (int i = 1; i <= 2047; i++)
        ASSERT_EQ(i, x_createtexture(0, 2, 2));
    std::vector<std::string> calls = stand::take();
    ASSERT_EQ(2047u, calls.size());
    EXPECT_EQ(bind(2047), calls.back());
    // static keeps a record that holds the whole slot table off the stack.
    static plugstaterecord before;
    before = plugstate;
    EXPECT_EQ(0, x_createtexture(X_TEX_CLAMP, 9, 9));
    EXPECT_CALLS();
    EXPECT_EQ(0, memcmp(&before, &plugstate, sizeof before));
    // One free in the middle of a full table has to be found again, although every slot around it
    // is in use.
    x_freetexture(1000);
    EXPECT_EQ(1000, x_createtexture(0, 2, 2));
    EXPECT_CALLS(bind(1000));
}

// Every combination of the filter table with the wrap table; other bits
// (0x400 and the high ones) change nothing.
TEST_F(textures, filter_and_wrap_tables) {
    // Without X_TEX_MIPMAP the minify filter is the same as the magnify one. Four filter rows,
    // eight wrap rows and three sets of other bits make 96 combinations.
    struct filterrow {
        unsigned int flags;
        const char *mag, *min;
    } filters[] = {
        {0, "GL_LINEAR", "GL_LINEAR"},
        {X_TEX_POINT, "GL_NEAREST", "GL_NEAREST"},
        {X_TEX_MIPMAP, "GL_LINEAR", "GL_LINEAR_MIPMAP_LINEAR"},
        {X_TEX_MIPMAP | X_TEX_POINT, "GL_NEAREST", "GL_NEAREST_MIPMAP_NEAREST"},
    };
    // The wrap bits matter only together with X_TEX_CLAMP, where each one keeps its own axis
    // repeating; without it both axes repeat in any case.
    struct wraprow {
        unsigned int flags;
        const char *s, *t;
    } wraps[] = {
        {0, "GL_REPEAT", "GL_REPEAT"},
        {X_TEX_WRAPS, "GL_REPEAT", "GL_REPEAT"},
        {X_TEX_WRAPT, "GL_REPEAT", "GL_REPEAT"},
        {X_TEX_WRAPS | X_TEX_WRAPT, "GL_REPEAT", "GL_REPEAT"},
        {X_TEX_CLAMP, "GL_CLAMP", "GL_CLAMP"},
        {X_TEX_CLAMP | X_TEX_WRAPS, "GL_REPEAT", "GL_CLAMP"},
        {X_TEX_CLAMP | X_TEX_WRAPT, "GL_CLAMP", "GL_REPEAT"},
        {X_TEX_CLAMP | X_TEX_WRAPS | X_TEX_WRAPT, "GL_REPEAT", "GL_REPEAT"},
    };
    for (unsigned int other : {0u, 0x400u, ~0x3B00u}) { // ~0x3B00: all but the five
        for (const filterrow &fr : filters) {
            for (const wraprow &wr : wraps) {
                unsigned int flags = fr.flags | wr.flags | other;
                SCOPED_TRACE(::testing::Message() << "flags 0x" << std::hex << flags);
                int handle = x_createtexture((int)flags, 64, 32);
                ASSERT_NE(0, handle);
                stand::take();
                EXPECT_EQ(0, x_loadtexturelevel(handle, 0, pixels));
                EXPECT_CALLS(stand::calllist{bind(handle), image(0, 64, 32)} +
                             params(fr.mag, fr.min, wr.s, wr.t));
                // Gives the slot back, so every combination runs on the same handle.
                x_freetexture(handle);
            }
        }
    }
}

// Level 0 takes the slot's size; level n is halved n times, down to 1.
TEST_F(textures, level_sizes) {
    // For 100 by 60 at level 2 the sizes go 100, 50, 25 and 60, 30, 15. For 64 by 32 at level 6
    // the height would reach 0 and is held at 1.
    struct row {
        int w, h, level, levelw, levelh;
    } rows[] = {
        {64, 32, 0, 64, 32}, {64, 32, 1, 32, 16}, {64, 32, 5, 2, 1},
        {64, 32, 6, 1, 1},   {64, 32, 7, 1, 1},   {64, 32, 31, 1, 1},
        {256, 1, 3, 32, 1},  {1, 1, 1, 1, 1},     {100, 60, 2, 25, 15},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(::testing::Message() << r.w << "x" << r.h << " level " << r.level);
        int handle = x_createtexture(X_TEX_MIPMAP, r.w, r.h);
        stand::take();
        x_loadtexturelevel(handle, r.level, pixels);
        std::vector<std::string> calls = stand::take();
        // One bind, one image and four parameters. The count is asserted first because the next
        // line indexes the image call.
        ASSERT_EQ(6u, calls.size());
        EXPECT_EQ(image(r.level, r.levelw, r.levelh), calls[1]);
        x_freetexture(handle);
    }
}

TEST_F(textures, load_on_a_slot_never_created) {
    EXPECT_EQ(0, x_loadtexturelevel(5, 0, pixels));
    EXPECT_CALLS(stand::calllist{bind(5), image(0, 0, 0)} +
                 params("GL_LINEAR", "GL_LINEAR", "GL_REPEAT", "GL_REPEAT"));
    EXPECT_FALSE(texinuse(5));
}

// A freed slot still uploads with the size and flags it held.
TEST_F(textures, load_on_a_freed_slot_keeps_its_size_and_flags) {
    int handle = x_createtexture(X_TEX_POINT | X_TEX_CLAMP, 16, 8);
    x_freetexture(handle);
    stand::take();
    EXPECT_EQ(0, x_loadtexturelevel(handle, 0, nullptr));
    EXPECT_CALLS(stand::calllist{bind(handle), image(0, 16, 8, "NULL")} +
                 params("GL_NEAREST", "GL_NEAREST", "GL_CLAMP", "GL_CLAMP"));
    EXPECT_FALSE(texinuse(handle));
}

// Outside 0..2047 nothing is called and nothing written; the table is
// inside plugstate, so the whole record is compared.
TEST_F(textures, handles_outside_the_table_are_ignored) {
    // Puts one slot in use, so the comparison is not made on an empty table.
    x_createtexture(0, 4, 4);
    stand::take();
    static plugstaterecord before;
    before = plugstate;
    // 2048 is the first handle past the end. The smallest int is written as a subtraction because
    // 2147483648 does not fit in an int.
    for (int handle : {-1, 2048, 2049, 100000, -2147483647 - 1, 2147483647}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(0, x_loadtexturelevel(handle, 0, pixels));
        EXPECT_EQ(0, x_freetexture(handle));
        EXPECT_CALLS();
        EXPECT_EQ(0, memcmp(&before, &plugstate, sizeof before));
    }
    // 2047 is the last handle inside the table; freeing it while unused also returns 0 and makes
    // no call.
    EXPECT_EQ(0, x_freetexture(2047));
    EXPECT_CALLS();
}

} // namespace
