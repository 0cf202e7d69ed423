/*
 * Turns pixel buffers into PNG files, and PNG files into one labelled contact sheet. The sheet is
 * built from files on disk, not from buffers in memory, so its frames must be written before it is
 * made. Labels are drawn by first making an ink mask and then colouring the sheet wherever the
 * mask is set. Failures return false with a message in why, and nothing is printed here. Text
 * drawing shares one static vertex buffer, so only one call may use it at a time.
 */
#include "frames.h"

#include <string.h>

#include <algorithm>

#include "stb_easy_font.h"

#include "png.h"

namespace vxframes {

bool writeframe(const std::string &path, int w, int h, const uint8_t *rgba,
                std::string &why) {
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    for (int y = 0; y < h; y++) {
        // Flips the rows: with h = 3, output row 0 comes from source row 2.
        const uint8_t *src = rgba + (size_t)(h - 1 - y) * w * 4;
        uint8_t *dst = &rgb[(size_t)y * w * 3];
        for (int x = 0; x < w; x++)
            memcpy(dst + x * 3, src + x * 4, 3);
    }
    std::string reason;
    if (!vxcommon::write_png(path, w, h, 3, rgb.data(), w * 3, reason)) {
        why = "cannot write '" + path + "': " + reason;
        return false;
    }
    return true;
}

void rendertext(const std::string &text, int scale, int &w, int &h,
                std::vector<uint8_t> &mask) {
    // stb_easy_font draws each stroke as an axis-aligned quad of four
    // vertices, 16 bytes each (x, y, z floats and a colour).
    static char quads[60000];
    // The font library takes a non-const char pointer, hence the copy.
    std::string t = text;
    // n counts quads of 64 bytes. The buffer holds 937 of them, and strokes past that are left
    // out.
    int n = stb_easy_font_print(0, 0, &t[0], nullptr, quads, sizeof quads);
    w = stb_easy_font_width(&t[0]) * scale;
    h = 12 * scale;
    mask.assign((size_t)std::max(w, 1) * h, 0);
    for (int q = 0; q < n; q++) {
        const float *v = (const float *)(quads + q * 64);
        // Floats 0 and 1 are the first corner, 8 and 9 the opposite one.
        float x0 = v[0], y0 = v[1], x1 = v[8], y1 = v[9];
        int ax = (int)(std::min(x0, x1) * scale), bx = (int)(std::max(x0, x1) * scale);
        int ay = (int)(std::min(y0, y1) * scale), by = (int)(std::max(y0, y1) * scale);
        for (int y = std::max(ay, 0); y < std::min(by, h); y++)
            for (int x = std::max(ax, 0); x < std::min(bx, w); x++)
                mask[(size_t)y * w + x] = 255;
    }
}

bool makesheet(const std::vector<sheetitem> &items, int columns,
               const std::string &out, std::string &why) {
    struct loaded {
        int w, h;
        std::vector<uint8_t> rgb;
    };
    // All frames stay decoded, since the cell size is known only after the last one is read.
    std::vector<loaded> frames;
    int cellw = 0, cellh = 0;
    for (const sheetitem &it : items) {
        vxcommon::pngimage png;
        std::string reason;
        if (!vxcommon::read_png(it.path, 3, png, reason)) {
            why = "cannot read '" + it.path + "': " + reason;
            return false;
        }
        frames.push_back({png.width, png.height, std::move(png.pixels)});
        cellw = std::max(cellw, png.width);
        cellh = std::max(cellh, png.height);
    }
    if (frames.empty()) {
        why = "no frames for the contact sheet";
        return false;
    }
    const int gap = 8, strip = 40;
    // At least 1, as columns divides below. With 5 frames and 4 columns, rows rounds up to 2.
    columns = std::max(1, std::min(columns, (int)frames.size()));
    int rows = ((int)frames.size() + columns - 1) / columns;
    int sw = gap + columns * (cellw + gap), sh = gap + rows * (cellh + strip + gap);
    std::vector<uint8_t> sheet((size_t)sw * sh * 3, 48);
    for (size_t i = 0; i < frames.size(); i++) {
        const loaded &f = frames[i];
        int cx = gap + (int)(i % columns) * (cellw + gap);
        int cy = gap + (int)(i / columns) * (cellh + strip + gap);
        int ox = cx + (cellw - f.w) / 2, oy = cy + (cellh - f.h) / 2;
        for (int y = 0; y < f.h; y++)
            memcpy(&sheet[((size_t)(oy + y) * sw + ox) * 3], &f.rgb[(size_t)y * f.w * 3],
                   (size_t)f.w * 3);
        // The title in large letters, the caption (after "::") small below.
        std::string title = items[i].label, caption;
        // Splits at the first "::", so "A::B::C" gives title "A" and caption "B::C".
        size_t sep = title.find("::");
        if (sep != std::string::npos) {
            caption = title.substr(sep + 2);
            title = title.substr(0, sep);
        }
        int ty = cy + cellh + 4;
        for (int part = 0; part < 2; part++) {
            const std::string &text = part == 0 ? title : caption;
            if (text.empty())
                continue;
            int tw, th, scale = part == 0 ? 2 : 1;
            std::vector<uint8_t> mask;
            rendertext(text, scale, tw, th, mask);
            // A title too wide at double size is redrawn at single size; what still overflows is
            // cut at the cell's right edge.
            if (tw > cellw && scale == 2) {
                scale = 1;
                rendertext(text, scale, tw, th, mask);
            }
            int tx = cx + std::max(0, (cellw - tw) / 2);
            for (int y = 0; y < th && ty + y < sh; y++)
                for (int x = 0; x < tw && tx + x < cx + cellw; x++)
                    if (mask[(size_t)y * tw + x])
                        memset(&sheet[((size_t)(ty + y) * sw + tx + x) * 3], part == 0 ? 235 : 190, 3);
            // A double-size title advances 22 rows, so the caption starts at 26 and ends at 38,
            // inside the 40-row strip.
            ty += scale * 10 + 2;
        }
    }
    std::string reason;
    if (!vxcommon::write_png(out, sw, sh, 3, sheet.data(), sw * 3, reason)) {
        why = "cannot write '" + out + "': " + reason;
        return false;
    }
    return true;
}

} // namespace vxframes
