// The texture slot table against real texture objects: filters and wraps
// read back, images sampled through real draws, handles reused.
#include <string>
#include <vector>

#include "winetest.h"

namespace {

using vx::rect;
using vx::rgb;
using vx::texparam;

const vx::colour white = {1, 1, 1, 1};

std::vector<uint8_t> solid(int w, int h, vx::rgba c) {
    std::vector<uint8_t> px((size_t)w * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = c.r;
        px[i + 1] = c.g;
        px[i + 2] = c.b;
        px[i + 3] = c.a;
    }
    return px;
}

class textures : public vx::displaytest {
protected:
    // A textured quad over the pixel rectangle (x, y, w, h), white so that
    // the default modulate shows the texel colour.
    void drawtexturedpixels(int handle, int x, int y, int w, int h) {
        vx.x_texture(handle);
        float nx0 = 2.0f * x / width - 1, ny0 = 2.0f * y / height - 1;
        float nx1 = 2.0f * (x + w) / width - 1, ny1 = 2.0f * (y + h) / height - 1;
        vx::drawquad(nx0, ny0, nx1, ny1, 2, white);
    }
    void SetUp() override {
        vx::displaytest::SetUp();
        vx.x_clear(1, 1, 0, 0, 0);
        vx::setprojection();
    }
};

struct samplingcase {
    int flags;
    GLint minfilter, magfilter, wraps, wrapt;
};

// Each flag combination of the host's tables, and bits that are not
// flags.  The values are written out as the table gives them.
const samplingcase samplingcases[] = {
    {0, GL_LINEAR, GL_LINEAR, GL_REPEAT, GL_REPEAT},
    {X_TEX_POINT, GL_NEAREST, GL_NEAREST, GL_REPEAT, GL_REPEAT},
    {X_TEX_MIPMAP, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_REPEAT, GL_REPEAT},
    {X_TEX_MIPMAP | X_TEX_POINT, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST,
     GL_REPEAT, GL_REPEAT},
    {X_TEX_CLAMP, GL_LINEAR, GL_LINEAR, GL_CLAMP, GL_CLAMP},
    {X_TEX_CLAMP | X_TEX_WRAPS, GL_LINEAR, GL_LINEAR, GL_REPEAT, GL_CLAMP},
    {X_TEX_CLAMP | X_TEX_WRAPT, GL_LINEAR, GL_LINEAR, GL_CLAMP, GL_REPEAT},
    {X_TEX_CLAMP | X_TEX_WRAPS | X_TEX_WRAPT, GL_LINEAR, GL_LINEAR, GL_REPEAT,
     GL_REPEAT},
    {X_TEX_WRAPS, GL_LINEAR, GL_LINEAR, GL_REPEAT, GL_REPEAT},
    {X_TEX_WRAPT, GL_LINEAR, GL_LINEAR, GL_REPEAT, GL_REPEAT},
    {X_TEX_CLAMP | X_TEX_MIPMAP | X_TEX_POINT, GL_NEAREST_MIPMAP_NEAREST,
     GL_NEAREST, GL_CLAMP, GL_CLAMP},
    {X_TEX_CLAMP | X_TEX_WRAPT | X_TEX_MIPMAP, GL_LINEAR_MIPMAP_LINEAR,
     GL_LINEAR, GL_CLAMP, GL_REPEAT},
    {0x400, GL_LINEAR, GL_LINEAR, GL_REPEAT, GL_REPEAT},
    {0x400 | 0x80 | X_TEX_POINT | X_TEX_CLAMP, GL_NEAREST, GL_NEAREST,
     GL_CLAMP, GL_CLAMP},
};

TEST_F(textures, flags_select_filters_and_wraps) {
    const std::vector<uint8_t> image = solid(4, 4, {10, 20, 30, 255});
    for (const samplingcase &c : samplingcases) {
        int handle = vx.x_createtexture(c.flags, 4, 4);
        ASSERT_GT(handle, 0);
        EXPECT_EQ(handle, vx::glint(GL_TEXTURE_BINDING_2D));
        EXPECT_EQ(0, vx.x_loadtexturelevel(handle, 0, image.data()));
        EXPECT_NO_GL_ERROR();
        EXPECT_EQ(handle, vx::glint(GL_TEXTURE_BINDING_2D));
        EXPECT_EQ(c.minfilter, texparam(GL_TEXTURE_MIN_FILTER))
            << "flags 0x" << std::hex << c.flags;
        EXPECT_EQ(c.magfilter, texparam(GL_TEXTURE_MAG_FILTER))
            << "flags 0x" << std::hex << c.flags;
        EXPECT_EQ(c.wraps, texparam(GL_TEXTURE_WRAP_S))
            << "flags 0x" << std::hex << c.flags;
        EXPECT_EQ(c.wrapt, texparam(GL_TEXTURE_WRAP_T))
            << "flags 0x" << std::hex << c.flags;
        GLint w = 0, h = 0, format = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT,
                                 &format);
        EXPECT_EQ(4, w);
        EXPECT_EQ(4, h);
        EXPECT_EQ(4, format) << "the four-component format, as requested";
    }
}

TEST_F(textures, handles_are_the_lowest_free_slots) {
    EXPECT_EQ(1, vx.x_createtexture(0, 8, 8));
    EXPECT_EQ(2, vx.x_createtexture(0, 8, 8));
    EXPECT_EQ(3, vx.x_createtexture(0, 8, 8));
    vx.x_freetexture(1);
    EXPECT_EQ(1, vx.x_createtexture(0, 8, 8));
    vx.x_freetexture(2);
    vx.x_freetexture(3);
    EXPECT_EQ(2, vx.x_createtexture(0, 8, 8));
    vx.x_cleartexmem();
    EXPECT_EQ(1, vx.x_createtexture(0, 8, 8));
    EXPECT_NO_GL_ERROR();
}

// Texel rows in memory run from t = 0 upwards, four bytes red, green,
// blue, alpha each: a 2 x 2 image with nearest sampling shows each texel in
// its own quarter of the quad.
TEST_F(textures, image_layout_rows_from_t_zero_rgba_bytes) {
    const uint8_t image[] = {255, 0,   0,   255, 0,   255, 0,   255,  // t=0
                             0,   0,   255, 255, 255, 255, 255, 255}; // t=1
    int handle = vx.x_createtexture(X_TEX_POINT, 2, 2);
    vx.x_loadtexturelevel(handle, 0, image);
    drawtexturedpixels(handle, 40, 40, 160, 160);
    EXPECT_NO_GL_ERROR();
    EXPECT_COLOUR_WITHIN("s 0, t 0", rect(50, 50, 60, 60), rgb(1, 0, 0), 2);
    EXPECT_COLOUR_WITHIN("s 1, t 0", rect(130, 50, 60, 60), rgb(0, 1, 0), 2);
    EXPECT_COLOUR_WITHIN("s 0, t 1", rect(50, 130, 60, 60), rgb(0, 0, 1), 2);
    EXPECT_COLOUR_WITHIN("s 1, t 1", rect(130, 130, 60, 60), rgb(1, 1, 1), 2);
}

// The host uploads a mipmapped texture level by level, each image half the
// size of the one before.  The chain must be complete, or OpenGL samples
// nothing and the quad would show its white vertex colour; drawn 8 times
// smaller than level 0, the quad samples level 3.
struct mipcase {
    int flags;
    int quadsize;   // pixels on screen
    int level;      // the level OpenGL picks: log2(64 / quadsize)
    int tolerance;  // trilinear filtering may mix in a neighbour a little
};

class mipmaps : public textures,
                   public ::testing::WithParamInterface<mipcase> {};

const vx::rgba levelcolours[] = {
    {255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},
    {255, 255, 0, 255}, {255, 0, 255, 255}, {0, 255, 255, 255},
    {128, 128, 128, 255}};

TEST_P(mipmaps, levels_uploaded_by_halves_are_complete_and_picked) {
    const mipcase c = GetParam();
    int handle = vx.x_createtexture(c.flags, 64, 64);
    for (int level = 0; level <= 6; level++) {
        int size = 64 >> level;
        std::vector<uint8_t> image = solid(size, size, levelcolours[level]);
        SCOPED_TRACE("level " + std::to_string(level));
        vx.x_loadtexturelevel(handle, level, image.data());
        EXPECT_NO_GL_ERROR();
        GLint w = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
        EXPECT_EQ(size, w);
    }
    drawtexturedpixels(handle, 100, 100, c.quadsize, c.quadsize);
    int inner = c.quadsize / 4;
    const vx::rgba want = levelcolours[c.level];
    EXPECT_COLOUR_WITHIN("level " + std::to_string(c.level),
                         rect(100 + inner, 100 + inner, c.quadsize - 2 * inner,
                              c.quadsize - 2 * inner),
                         rgb(want.r / 255.0f, want.g / 255.0f, want.b / 255.0f), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    sizes, mipmaps,
    ::testing::Values(mipcase{X_TEX_MIPMAP | X_TEX_POINT, 8, 3, 2},
                      mipcase{X_TEX_MIPMAP | X_TEX_POINT, 16, 2, 2},
                      mipcase{X_TEX_MIPMAP | X_TEX_POINT, 64, 0, 2},
                      mipcase{X_TEX_MIPMAP, 8, 3, 16},
                      mipcase{X_TEX_MIPMAP, 32, 1, 16}));

// Freeing deletes nothing: the handle handed out again names the same
// texture object, which keeps its image until a new one is loaded.
TEST_F(textures, a_freed_handle_handed_out_again_keeps_its_image) {
    std::vector<uint8_t> red = solid(4, 4, {255, 0, 0, 255});
    std::vector<uint8_t> green = solid(4, 4, {0, 255, 0, 255});
    int handle = vx.x_createtexture(X_TEX_POINT, 4, 4);
    vx.x_loadtexturelevel(handle, 0, red.data());
    drawtexturedpixels(handle, 20, 20, 100, 100);
    EXPECT_COLOUR_WITHIN("the red image", rect(30, 30, 80, 80), rgb(1, 0, 0), 2);

    vx.x_freetexture(handle);
    EXPECT_TRUE(glIsTexture(handle));
    int again = vx.x_createtexture(X_TEX_POINT, 4, 4);
    ASSERT_EQ(handle, again);
    EXPECT_EQ(handle, vx::glint(GL_TEXTURE_BINDING_2D));
    drawtexturedpixels(again, 140, 20, 100, 100);
    EXPECT_COLOUR_WITHIN("the handle handed out again keeps its image", rect(150, 30, 80, 80),
                         rgb(1, 0, 0), 2);

    vx.x_loadtexturelevel(again, 0, green.data());
    drawtexturedpixels(again, 140, 20, 100, 100);
    EXPECT_COLOUR_WITHIN("a new image loaded", rect(150, 30, 80, 80), rgb(0, 1, 0), 2);
    EXPECT_NO_GL_ERROR();
}

// A handle that is not in use cannot be bound: the quad keeps its vertex
// colour.
TEST_F(textures, a_freed_handle_is_not_bound) {
    std::vector<uint8_t> red = solid(4, 4, {255, 0, 0, 255});
    int handle = vx.x_createtexture(X_TEX_POINT, 4, 4);
    vx.x_loadtexturelevel(handle, 0, red.data());
    vx.x_freetexture(handle);
    drawtexturedpixels(handle, 20, 20, 100, 100);
    EXPECT_COLOUR_WITHIN("the vertex colour", rect(30, 30, 80, 80), rgb(1, 1, 1), 2);
}

} // namespace
