// Frames as PNG files, and the contact sheet that puts them side by side.
// No Windows here either: the pieces are tested natively.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace vxframes {

// rgba holds w*h pixels as the plug-in reads them back: 4 bytes each, the
// bottom row first.  The file holds red, green and blue, top row first.
bool writeframe(const std::string &path, int w, int h, const uint8_t *rgba,
                std::string &why);

struct sheetitem {
    std::string label;
    std::string path;
};

// One cell per frame, columns across, the label centred under each frame:
// "TITLE::CAPTION" puts a small caption line under the title.
bool makesheet(const std::vector<sheetitem> &items, int columns,
               const std::string &out, std::string &why);

// Text as a mask of w*h bytes (255 = ink), at scale pixels per font unit.
void rendertext(const std::string &text, int scale, int &w, int &h,
                std::vector<uint8_t> &mask);

} // namespace vxframes
