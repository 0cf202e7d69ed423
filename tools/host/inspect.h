// The host's inspect mode: while a script plays, what a page needs to step
// through a frame batch by batch.  For every presented frame a small
// picture and a hash of its pixels; for the frames asked for, each batch
// x_begin..x_end with its primitive, its vertex count, the calls since the
// batch before with their script lines, the OpenGL state it drew with (read
// with glGet* on this thread, where the plug-in's context is current), and
// the rectangle of pixels it changed, read back after its x_end; and every
// texture those batches bound, its levels read back from OpenGL.
//
// All of it goes to DIR/data.js (DIR/plain.js for the plain pass: settings), as calls that the page (tools/host/
// inspect.html) defines, and DIR/frames/*.png.  The page reads pixels out
// of the images it decodes, and a browser refuses that for a picture
// loaded from the disk, so the batches' rectangles are PNG data inside
// data.js; the strip's pictures are files, written by the plain pass (the
// pass that reads back names the same files).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "script.h"

namespace vxinspect {

struct settings {
    std::string dir;            // where data.js and frames/ go
    std::string script, plugin; // as given, for the page's title
    bool detail = true;         // false: the frames' pictures and hashes only
    int first = 0, last = 0;    // frames with batches in detail; 0, 0: the last frame
    // The plain pass: nothing read between two batches, so the play draws
    // exactly what a play without inspecting draws.  The frames' pictures,
    // hashes and, for the frames asked for, the final image go to
    // DIR/plain.js; a driver that keeps colour finer than the surface until
    // a read-back draws the pass that reads back batch by batch otherwise.
    bool plain = false;
    // With plain: each frame's batches' state hashed too (two builds).
    bool states = false;
    // The pass that reads back: part part of parts (from 0).  A frame of
    // many batches is read back by several plays at once, each the whole
    // script with the batches of its share read back; part 0 writes
    // data.js with the frames' pictures before and after their batches,
    // part k data-(k+1).js with its batches alone.
    int part = 0, parts = 1;
};

// Of a frame of n batches, the batches [from, to) that part reads back; a
// frame has one part for each 2500 batches, at most parts.
void part_range(int n, int part, int parts, int &from, int &to);

// "K..L", "K", "last" or "none" into s; false with why for anything else.
// user: the frames as ./run inspect --frames takes them (K..L or K), and
// the reasons name that option.  The one check of a range of frames; the
// frames past the script's end are cut by prepare.
bool parseframes(const std::string &text, settings &s, std::string &why, bool user = false);

// Reads a rectangle of the surface back as the host does (x_readfb): w*h
// pixels, 4 bytes each, the bottom row first.
typedef std::function<void(int x, int y, int w, int h, std::vector<uint8_t> &pixels)> readback_fn;

class inspector {
public:
    inspector(const settings &s, readback_fn rb) : set(s), readback(rb) {}
    ~inspector();
    // Before the plug-in is loaded: counts the frames of the script (with
    // the host's own reader), checks the frames asked for, opens the files.
    // Frames that start past the script's end are a bad command line
    // (usage_error); a range that ends past it is cut, and says so.
    bool prepare(const vxscript::read_options &ro, std::string &why);
    bool usage_error = false;
    // After prepare: a part with nothing to read back (settings::part).
    bool idle = false;
    // The two halves of prepare, without a file written: the script's
    // frames counted, the frames asked for held against them.
    bool count(const vxscript::read_options &ro, std::string &why);
    bool choose_frames(std::string &why);
    // Around each call that goes to the plug-in; w and h are the surface's
    // size as the host knows it.
    void before(const vxscript::step &st, int w, int h);
    void after(const vxscript::step &st, uint32_t result, int w, int h);
    // At the end of a play: a frame left without x_finish, the closing
    // call of data.js.  false with why when a file could not be written.
    bool finish(int w, int h, std::string &why);

private:
    bool detailed() const { return frame >= first && frame <= last; }
    bool batches_read() const { return !set.plain && detailed(); }
    // Batch i (from 0) of this frame is this part's to read back.
    bool mine(int i) const;
    void frame_done(int w, int h, bool presented);
    // Rows top..bottom (from the top) are all a batch can have changed.
    void diff_rect(int w, int h, int top, int bottom, std::string &json);
    void depthrect(int w, int h, int top, int bottom, std::string &json);
    int texture(unsigned name); // the id of its read
    void emit(const std::string &text);
    void progress();

    settings set;
    readback_fn readback;
    FILE *data = nullptr;
    std::string datafile;    // DIR/data.js or DIR/plain.js
    std::string failure;     // the first write that failed
    int frames = 0;          // presented frames in the script
    int last_with_batch = 0;   // the last frame that draws a batch
    int total = 0;           // frames, with one left without x_finish
    int picture_step = 1;     // the strip shows every picture_step-th frame
    int first = 0, last = 0; // detailed frames
    int frame = 1;           // the frame now playing
    int opening_end = 0;     // a capture's line "# the opening ends"
    const vxscript::step *at = nullptr; // the call now in the plug-in
    static inspector *playing; // for the crash note
    static void crashed();
    bool in_batch = false;
    int batches = 0; // of this frame
    uint64_t state_hash = 1469598103934665603ull; // of this frame's batches
    int vertices = 0;
    std::string pending; // this batch's record so far
    std::vector<std::string> state_rows; // the state rows of the batch before
    std::string calls;   // calls since the batch before, as JSON
    int call_count = 0;
    std::vector<uint8_t> before_, now_; // read-backs: before and after a batch
    int before_w = 0, before_h = 0;
    std::vector<uint32_t> depth_before, depth_now; // the depth buffer around a batch
    std::vector<uint8_t> part;       // the rectangle a batch can have changed
    std::vector<uint32_t> depth_part;
    std::vector<float> batch_vertices; // x y z r g b a of each vertex of this batch
    int batch_code = 0;                // its primitive
    std::map<unsigned, int> texture_reads;       // name -> id of its read, since the last change
    int next_texture_read = 0;
    int texture_changes = 0; // uploads, creations and freeings in this frame so far
    std::vector<int> frame_batches;              // the batches of each frame, from frame 1
    std::vector<std::string> texnames;           // the script's texture names
    std::map<uint32_t, std::string> handle_names; // handle -> the script's name
    // The last call of each export: (its order, "line N: the call").
    std::map<std::string, std::pair<long, std::string>> setby;
    long setby_order = 0;
    unsigned long last_tick = 0;
};

} // namespace vxinspect
