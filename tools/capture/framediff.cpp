// valdorix-framediff: compares the frames that two plays of one script
// wrote, frame by frame, and writes a diff image for each frame that
// differs.
//
//   valdorix-framediff.exe [--tolerance N] [--diff DIR] DIR_A DIR_B
//
// A frame is a PNG file of the same name in both folders.  For each one it
// prints the largest difference of any red, green or blue value and the
// share of pixels in which any channel differs.  The exit status is 1 when
// some frame differs by more than N (default 0: any difference) or is
// missing on one side, 0 otherwise, 2 when the folders cannot be read, 64
// for a bad command line.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#define STBI_ONLY_PNG
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wshadow"
#include <stb_image.h>
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

std::vector<std::string> pngsin(const std::string &dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + "\\*.png").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

bool isdir(const std::string &dir) {
    DWORD attributes = GetFileAttributesA(dir.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

struct image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    bool load(const std::string &path) {
        int channels;
        unsigned char *data = stbi_load(path.c_str(), &width, &height, &channels, 3);
        if (!data)
            return false;
        rgb.assign(data, data + (size_t)width * height * 3);
        stbi_image_free(data);
        return true;
    }
};

int usage() {
    fprintf(stderr, "usage: valdorix-framediff.exe [--tolerance N] [--diff DIR] "
                    "DIR_A DIR_B\n");
    return 64;
}

}  // namespace

int main(int argc, char **argv) {
    int tolerance = 0;
    std::string diffdir;
    std::vector<std::string> dirs;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--tolerance" && i + 1 < argc) {
            char *end;
            long value = strtol(argv[++i], &end, 10);
            if (*end || value < 0 || value > 255)
                return usage();
            tolerance = (int)value;
        } else if (arg == "--diff" && i + 1 < argc) {
            diffdir = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            return usage();
        } else {
            dirs.push_back(arg);
        }
    }
    if (dirs.size() != 2)
        return usage();
    for (const std::string &dir : dirs)
        if (!isdir(dir)) {
            fprintf(stderr, "framediff: no folder %s\n", dir.c_str());
            return 2;
        }
    if (!diffdir.empty())
        CreateDirectoryA(diffdir.c_str(), NULL);

    std::vector<std::string> a = pngsin(dirs[0]), b = pngsin(dirs[1]), all;
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(all));
    if (all.empty()) {
        fprintf(stderr, "framediff: no frames in %s or %s\n", dirs[0].c_str(),
                dirs[1].c_str());
        return 2;
    }
    int beyond = 0, differing = 0;
    for (const std::string &name : all) {
        image one, two;
        bool haveone = one.load(dirs[0] + "\\" + name);
        bool havetwo = two.load(dirs[1] + "\\" + name);
        if (!haveone || !havetwo) {
            printf("%-24s missing in %s\n", name.c_str(),
                   !haveone ? "A" : "B");
            beyond++;
            continue;
        }
        if (one.width != two.width || one.height != two.height) {
            printf("%-24s size %dx%d against %dx%d\n", name.c_str(), one.width,
                   one.height, two.width, two.height);
            beyond++;
            continue;
        }
        size_t pixels = (size_t)one.width * one.height, changed = 0;
        int largest = 0;
        std::vector<unsigned char> diff(pixels * 3);
        for (size_t p = 0; p < pixels; p++) {
            int most = 0;
            for (int c = 0; c < 3; c++)
                most = std::max(most, abs(one.rgb[3 * p + c] - two.rgb[3 * p + c]));
            largest = std::max(largest, most);
            // Unchanged pixels as a dim grey of frame A, so the picture is
            // recognisable; changed ones in magenta, brighter the more they
            // differ.
            unsigned char *out = &diff[3 * p];
            if (most) {
                changed++;
                unsigned char level = (unsigned char)std::min(255, 96 + most * 2);
                out[0] = level;
                out[1] = 0;
                out[2] = level;
            } else {
                int grey = (one.rgb[3 * p] + one.rgb[3 * p + 1] + one.rgb[3 * p + 2]) / 12;
                out[0] = out[1] = out[2] = (unsigned char)grey;
            }
        }
        double share = pixels ? 100.0 * (double)changed / (double)pixels : 0.0;
        bool over = largest > tolerance;
        printf("%-24s largest %3d  differing %8.4f%%%s\n", name.c_str(), largest,
               share, over ? "  BEYOND TOLERANCE" : "");
        if (changed) {
            differing++;
            if (!diffdir.empty())
                stbi_write_png((diffdir + "\\diff-" + name).c_str(), one.width,
                               one.height, 3, diff.data(), one.width * 3);
        }
        if (over)
            beyond++;
    }
    printf("%zu frames, %d differing, %d beyond tolerance %d\n", all.size(),
           differing, beyond, tolerance);
    return beyond ? 1 : 0;
}
