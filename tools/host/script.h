// Call scripts: the text form of what a host sends to the plug-in, one call a
// line (docs/call-scripts.md).  Parsing knows nothing of Windows (files are
// opened by UTF-8 name through tools/common's png.h), so the unit tier
// compiles it natively; the stand-in host plays what it produces.
//
// A script is read as a stream: the reader hands out one step at a time and
// keeps only what later lines need (texture names and sizes, frame names,
// the size of each PNG named).  The host reads it once, checking every line
// before the plug-in is loaded, keeps the checked steps in a step_list and
// plays those.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "code_names.h"
#include "valdorix_exports.h"
#include "vx_limits.h"

namespace vxscript {

// The host's limits, checked when a script is read, every size in 64 bits.
const int maxsurface = 8192;            // render width or height (size, x_open)
const int maxside = vx_maxtextureside;  // a texture level's width or height
const int64_t maxbuffer = vx_maxbuffer; // one texel or read-back buffer, bytes
const size_t max_line_length = 65536;     // bytes on one line of a script

// The exports, in the order of valdorix_exports.h.
enum fnid {
#define VXSCRIPT_ID(ord, name, result, kinds) fn_##name,
    VX_EXPORTS(VXSCRIPT_ID)
#undef VXSCRIPT_ID
    fncount
};

enum resultkind { result_void, result_int, result_uint, result_info };

// kinds: the argument words of the C function (valdorix_exports.h).
// args: one letter a script argument, derived from them: i integer, f float,
// t texture, m image; the host's window (w) and read-back buffer (b) are
// the host's own, a vxpos (p) is written as 3 floats and a vxattr (a) as 11.
struct fninfo {
    const char *name;
    const char *kinds;
    resultkind result;
    char args[16];
    uint8_t namelength; // strlen(name)
    uint8_t argcount;   // strlen(args)
    bool numbers;       // every argument an integer or a float
};
extern const fninfo functions[fncount];
int find_function(const std::string &name); // -1 when unknown
int find_function(const char *name, size_t length);
// A C hexadecimal float ([+-]0xH.HHHpE) from s to end, as a float rounded
// once; false when the text is not one.
bool parse_hex_float(const char *s, const char *end, float &v);
// The codes' names: tools/common/code_names.h.
using vxcommon::findcode;

// A texture image as written; its texels are made at the level's size when
// its line plays.
struct image_source {
    // stored: texels in memory, as a capture's image store holds them (a
    // capture played directly), filewidth by fileheight
    enum kind { solid, checker, gradient, file, stored } what = solid;
    uint8_t first[4] = {0, 0, 0, 0};
    uint8_t second[4] = {0, 0, 0, 0};
    int square = 1;       // checker
    char axis = 's';      // gradient
    std::string path;     // file, as written
    std::string fullpath; // file, with the script's folder in front
    int filewidth = 0, fileheight = 0; // file, from its header
    const std::vector<uint8_t> *texels = nullptr; // stored
};

// Texels for an image at w by h, a PNG file decoded now; false with the
// reason when a file cannot be decoded or does not have that size.
bool makeimage(const image_source &image, int w, int h, std::vector<uint8_t> &texels,
               std::string &why);

struct arg {
    int32_t i = 0;
    // A float as its IEEE single bits.  Kept as a word all the way to the
    // plug-in: on the x87 unit a signalling NaN that passed through a
    // register would come out quieted.
    uint32_t fbits = 0;
    int texname = -1; // texture: index into the reader's names, or -1 = handle i
    std::string text; // as written, the parts of a flag set joined by '|'
};

struct step {
    enum kind { call, texture, capture, expect } what = call;
    int line = 0;
    std::string text; // the line without its comment, for traces
    int fn = -1;
    std::vector<arg> args;
    int texname = -1;       // texture: the name it binds
    std::string framename;  // capture and x_readfb: the file name, without .png
    std::string caption;    // capture: free text after the name
    image_source image;      // x_loadtexturelevel
    bool sized = false;     // x_loadtexturelevel on a name: its level size is known
    int level_width = 0, level_height = 0;
    bool pastlimit = false; // sized, and the level lies past the host's limits
    std::string finishname; // x_finish under --every-frame: its frame's name
    // expect X Y RRGGBB[AA] [TOLERANCE]
    int x = 0, y = 0, tolerance = 0;
    uint8_t colour[4] = {0, 0, 0, 255};
    bool alpha = false;
};

struct error {
    int line = 0;
    std::string message;
};

// Lines of a script from a file or from memory.  A UTF-8 byte order mark is
// skipped, CR LF ends a line as LF does; a NUL, a control byte, bytes that
// are not UTF-8 or a line past max_line_length are an error that names the
// line and column and never shows the bytes themselves.
class line_source {
  public:
    explicit line_source(FILE *file);               // not closed here
    line_source(const char *data, size_t size);     // not copied
    // false at the end, or with err set (err.line > 0)
    bool next(std::string &line, int &number, error &err);
    uint64_t consumed() const { return done; }
    // After an error: whether the next call goes on with the line after it
    // (a control byte, bytes that are not UTF-8), or the reading has ended
    // (a NUL, which no text holds, and a line past the limit).
    bool goes_on() const { return !ended; }

    // What next does with the bytes of line number (without its LF): its CR
    // and, on the first line, a byte order mark removed, the text checked;
    // ended set for an error that ends the reading.
    static bool text(std::string &line, int number, error &err, bool &ended);
    static std::string too_long(); // the message for a line past the limit

private:
    bool fill();
    FILE *file = nullptr;
    const char *data = nullptr;
    size_t size = 0;
    std::vector<char> buf;
    size_t at = 0, end = 0;
    uint64_t done = 0;
    int number = 0;
    bool eof = false;
    bool ended = false;
};

struct read_options {
    std::string basedir = "."; // where PNG files named in the script are looked for
    bool everyframe = false;   // x_finish keeps a frame too (its name is taken)
    // false: a call line of plain numbers leaves its step's text and its
    // arguments' texts empty, for a reader whose steps are played unshown.
    bool texts = true;
};

// Turns lines into steps, keeping only what later lines need.
class reader {
  public:
    explicit reader(const read_options &o) : opt(o) {}
    // false with err set when the line is wrong; isstep is false for blank
    // lines, comments and size.
    bool line(int number, const std::string &raw, step &out, bool &isstep, error &err);
    // A call made elsewhere than in text (a capture's record played
    // directly), checked by the rules of a line: st.fn and st.args are set,
    // a texture argument named by its text ("t5") when a.texname is -2;
    // defines names the texture an x_createtexture binds, or is empty.
    bool take(int number, step &st, const std::string &defines, error &err);
    // The size directive of such calls.
    bool takesize(int number, int w, int h, error &err);

    // A PNG file's size read beforehand on a helper thread (check_file).
    struct png_header {
        uint32_t line;     // in the helper's block
        std::string word;  // the image argument as written
        int width, height;
        bool ok;
        std::string why;   // when not ok
    };

    int width = 640, height = 480; // the size directive
    bool sizegiven = false;
    int steps = 0;
    std::vector<std::string> texnames;

  private:
    read_options opt;
    std::map<std::string, int> names;        // texture name -> index
    std::vector<int> namewidth, nameheight;  // size of each name's texture
    std::map<std::string, int> framenames;   // lower-case file name -> line
    std::map<std::string, std::pair<int, int>> files; // PNG path -> size
    int readbacks = 0, finishes = 0;
    int surfacew = 640, surfaceh = 480;      // the largest surface so far
    bool readback = false;                   // a read-back came before
    int lastw = 0, lasth = 0;                // its size (a capture: the largest surface)
    int last_fn = -1;                        // the call of the last plain call line
    const png_header *known_png = nullptr; // the size of the PNG file the next line names
    // A plain call line whose numbers were read elsewhere (check_file).
    bool plain_line(int number, int fn, const uint32_t *values, step &out, error &err);
    friend struct parsework;
    friend struct check_pass;
};

// Checked steps kept in a compact form, so that the host parses a script
// once, while it checks it, and plays the kept steps.  Each step is a few
// bytes of kind, line and call, then only the arguments that differ from
// those of the last step of the same call (a float is its 4 bytes, an
// integer a variable-length number), then what the kind needs: a texture's
// name, a frame's name and caption, an image, an expect line's pixel.  The
// steps lie in blocks of up to 1 MiB (64 KiB first), so that no growth copies or needs one
// piece of the 32-bit host's address space as large as them all.  The text
// of an argument is not kept; the text of a line only when asked for (a
// trace or an inspection shows it).
class step_list {
  public:
      explicit step_list(bool keep_text = false) : keeping_text(keep_text) {}
      void add(const step &st);
      size_t size() const { return count; }
      uint64_t bytes() const { return held; } // what the blocks hold
      // Frees every step; later adds count the steps and keep none.
      void drop();
      // Drops the steps once they hold more than bytes.
      void limit(uint64_t bytes) { most = bytes; }
      bool dropped() const { return is_dropped; }
      bool keeps_text() const { return keeping_text; }

      // The steps in order, each decoded into out, which is reused.
      class cursor {
      public:
        explicit cursor(const step_list &l) : list(l) {}
        bool next(step &out);

      private:
        const step_list &list;
        size_t block = 0, at = 0;
        int line = 0;
        std::vector<std::vector<arg>> last; // by call: the last step's arguments
    };

  private:
      friend struct check_pass;
      // steps plain call steps encoded elsewhere (check_pass) against the
      // step added last, the last of them on lastline; lasts gives the
      // values of the last step of each call among them.
      void append(const uint8_t *bytes, size_t size, size_t steps, int lastline,
                  const std::vector<std::pair<int, const uint32_t *>> &lasts);
      void put(const uint8_t *bytes, size_t size); // into the last block, or a new one
      bool keeping_text;
      bool is_dropped = false;
      uint64_t most = UINT64_MAX;
      size_t count = 0;
      uint64_t held = 0;
      int line = 0;
      std::vector<std::vector<uint8_t>> blocks;
      std::vector<uint8_t> scratch;
      std::vector<std::vector<arg>> last;
};

// The host's one pass over a script file: every line read and checked in
// order by rd, as a loop of line_source::next and reader::line would (the
// same steps, the first wrong line's error the same), each step added to
// kept.  The call lines of plain numbers, most of a converted capture, are
// read, parsed and kept beforehand by helpers threads (0: all on this
// thread), a block of up to 1 MiB of lines each, in the order of the file;
// this thread then takes what depends on the lines before.  progress gets
// the bytes read after each block.  False with err at the first wrong line.
// A list that keeps the lines' texts has every line read on this thread.
bool check_file(FILE *file, reader &rd, int helpers, step_list &kept,
                const std::function<void(uint64_t consumed)> &progress, error &err);

// A whole script at once, its steps kept: for the unit tier and for short
// texts.  The host keeps a step_list instead.
struct script {
    std::string path;
    int width = 640, height = 480;
    bool sizegiven = false;
    std::vector<std::string> texnames;
    std::vector<step> steps;
};
bool parse_script(const std::string &text, const std::string &basedir, script &out,
                 error &err, bool everyframe = false);
bool loadscript(const std::string &path, script &out, error &err);

// One checked line as a JSON object on one line, for the tools that work on
// scripts without reading them again: line number, what the line is (call,
// texture, capture, expect), the call's name, each argument's kind and text,
// the texture name it defines and those it uses, its image's kind and size.
std::string dumpstep(const step &st, const reader &rd);
// The size directive in the same form.
std::string dumpsize(int line, const std::string &text, int width, int height);
// Every line from src checked and dumped to out.  A line that is wrong is
// dumped as {"kind":"error"} with its text and the reason, and the reading
// goes on; one that the source cannot give ends it.  False when any line
// was wrong, err then the first.
bool dumplines(line_source &src, const read_options &o, FILE *out, error &err);

// "path:line: message", the form every script error is reported in.
std::string describe(const std::string &path, const error &err);

// The folder part of a script's path ("." for none).
std::string folderof(const std::string &path);

// Text safe to print: control bytes but tab, and bytes that are not UTF-8,
// as \xNN.
std::string printable(const std::string &s);

} // namespace vxscript
