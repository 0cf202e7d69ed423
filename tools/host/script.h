// Call scripts: the text form of what a host sends to the plug-in, one call a
// line (docs/call-scripts.md).  Parsing knows nothing of Windows, so the unit
// tier compiles it natively; the stand-in host plays what it produces.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace vxscript {

// The 38 exports, in the order of the functions table.
enum fnid {
    fn_p_getinfo, fn_x_init, fn_x_deinit, fn_x_open, fn_x_close,
    fn_x_fullscreen, fn_x_viewport, fn_x_clear, fn_x_readfb, fn_x_finish,
    fn_x_flush, fn_x_fastfpu, fn_x_reset, fn_x_createtexture,
    fn_x_loadtexturelevel, fn_x_freetexture, fn_x_cleartexmem, fn_x_texture,
    fn_x_texture2, fn_x_mask, fn_x_dither, fn_x_zrange, fn_x_zdecal,
    fn_x_blend, fn_x_alphatest, fn_x_fog, fn_x_combine, fn_x_combine2,
    fn_x_envcolor, fn_x_procombine, fn_x_procombine2, fn_x_projmatrix,
    fn_x_matrix, fn_x_projection, fn_x_begin, fn_x_end, fn_x_vx,
    fn_x_geometry,
    fncount
};

// args: one letter a script argument: i integer, f float, t texture,
// m image.  Pointers that carry no script data are the host's own.
struct fninfo {
    const char *name;
    const char *args;
};
extern const fninfo functions[fncount];
int findfunction(const std::string &name); // -1 when unknown
bool findcode(const std::string &name, int32_t &value);

// A texture image as written; the texels are made at the level's size.
struct imagespec {
    enum kind { solid, checker, gradient, file } what = solid;
    uint8_t first[4] = {0, 0, 0, 0};
    uint8_t second[4] = {0, 0, 0, 0};
    int square = 1;      // checker
    char axis = 's';     // gradient
    std::string path;    // file, as written
    std::vector<uint8_t> filetexels; // file, read at parse time
    int filewidth = 0, fileheight = 0;
};

// max(1, size >> level) for level > 0, as the plug-in sizes its uploads.
int levelsize(int size, int level);

// Texels for an image at w by h; false with the reason when a file does not
// have that size.
bool makeimage(const imagespec &image, int w, int h,
               std::vector<uint8_t> &texels, std::string &why);

struct arg {
    int32_t i = 0;
    // A float as its IEEE single bits.  Kept as a word all the way to the
    // plug-in: on the x87 unit a signalling NaN that passed through a
    // register would come out quieted.
    uint32_t fbits = 0;
    int texname = -1; // texture: index into script::texnames, or -1 = handle i
    int image = -1;   // image: index into script::images
};

struct step {
    enum kind { call, texture, capture } what = call;
    int line = 0;
    std::string text; // the line without its comment, for traces
    int fn = -1;
    std::vector<arg> args;
    int texname = -1;           // texture: the name it binds
    std::string framename;      // capture: empty for a numbered frame
    std::string caption;        // capture: free text after the name
    std::vector<uint8_t> texels; // x_loadtexturelevel on a name: made now
    bool texelsready = false;
};

struct script {
    std::string path;
    int width = 640, height = 480;
    bool sizegiven = false;
    std::vector<std::string> texnames;
    std::vector<imagespec> images;
    std::vector<step> steps;
};

struct error {
    int line = 0;
    std::string message;
};

// basedir is where PNG files named in the script are looked for.
bool parsescript(const std::string &text, const std::string &basedir,
                 script &out, error &err);
bool loadscript(const std::string &path, script &out, error &err);

// "path:line: message", the form every script error is reported in.
std::string describe(const std::string &path, const error &err);

} // namespace vxscript
