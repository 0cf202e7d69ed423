// valdorix-script: a capture as a call script.
//
//   valdorix-script CAPTURE        the script on standard output
//
// The script names the capture's texture images by their file names in the
// capture's folder, where they are made (tex-WxH-HASH.png) from the
// folder's image store when they are not there yet; keep the script in
// that folder, or the images beside it.  A capture that ends inside a
// record (its host was killed) converts up to its last whole record, with a
// note on standard error.  Exit status: 0 converted (with a note when a
// texture image cannot be made), 1 the capture cannot be read or the script
// cannot be written, 2 not a capture or a broken one, 64 a bad command line.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "convert.h"

static const char usagetext[] =
    "usage: valdorix-script CAPTURE > SCRIPT.vxs\n"
    "Exit status: 0 converted (with a note when a texture image cannot be made);\n"
    "1 the capture cannot be read or the script cannot be written; 2 not a capture\n"
    "or a broken one; 64 a bad command line.\n";

int main(int argc, char **argv) {
    if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        fputs(usagetext, stdout);
        return fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc != 2 || argv[1][0] == '-') {
        fputs(usagetext, stderr);
        return 64;
    }
    const char *path = argv[1];
    FILE *in = fopen(path, "rb");
    if (!in) {
        fprintf(stderr, "valdorix-script: cannot read %s: %s\n", path, strerror(errno));
        return 1;
    }
    unsigned char start[8];
    size_t got = fread(start, 1, sizeof start, in);
    if (ferror(in)) {
        fprintf(stderr, "valdorix-script: cannot read %s: reading it failed: %s\n", path,
                strerror(errno));
        fclose(in);
        return 1;
    }
    if (!iscapture(start, got)) {
        fclose(in);
        if (got > 0 && (start[0] == '#' || (start[0] >= 'a' && start[0] <= 'z')))
            fprintf(stderr, "valdorix-script: %s is not a capture; it looks like a call "
                            "script already, which ./run play plays as it is\n", path);
        else
            fprintf(stderr, "valdorix-script: %s is not a capture (it does not start with "
                            "the capture's signature)\n", path);
        return 2;
    }
    rewind(in);
    conversion result;
    bool ok = convert_capture(in, stdout, result);
    bool readfailed = ferror(in) != 0;
    fclose(in);
    fflush(stdout);
    if (ferror(stdout)) {
        fprintf(stderr, "valdorix-script: cannot write the script: %s\n", strerror(errno));
        return 1;
    }
    if (readfailed) {
        fprintf(stderr, "valdorix-script: reading %s failed after byte %llu\n", path,
                (unsigned long long)result.offset);
        return 1;
    }
    if (!ok) {
        fprintf(stderr, "valdorix-script: %s: %s (%llu records converted before it)\n", path,
                result.error.c_str(), (unsigned long long)result.records);
        return 2;
    }
    std::string folder = path, why;
    size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? "." : folder.substr(0, slash == 0 ? 1 : slash);
    // The script is whole all the same: it can be read, and its images
    // copied beside it by hand.
    if (!make_image_files(folder, result.images, why))
        fprintf(stderr, "valdorix-script: note: the texture images of %s: %s\n", path,
                why.c_str());
    if (result.truncated)
        fprintf(stderr, "valdorix-script: %s ends inside a record at byte %llu, as a capture "
                        "does when its host was stopped; the %llu whole records before it "
                        "are converted\n",
                path, (unsigned long long)result.offset, (unsigned long long)result.records);
    return 0;
}
