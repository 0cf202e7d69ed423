// valdorix-script: a capture as a call script.
//
//   valdorix-script CAPTURE        the script on standard output
//
// The script names the capture's texture images by their file names in the
// capture's folder, where they are made (tex-WxH-HASH.png) from the
// folder's image store when they are not there yet; keep the script in
// that folder, or the images beside it.  A capture that ends inside a
// record (its host was killed) converts up to its last whole record, with a
// note on standard error.  The exit statuses are in --help.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "convert.h"
#include "statuses.h"

static const status_case script_statuses[] = {
    {status_done, "converted; with a note when a texture image cannot be made"},
    {status_failed, "the capture cannot be read or the script cannot be written"},
    {status_bad_input, "not a capture, or a broken one"},
    {status_bad_usage, nullptr},
};

static std::string usagetext() {
    return "usage: valdorix-script CAPTURE > SCRIPT.vxs\n" + status_help_text(script_statuses);
}

int main(int argc, char **argv) {
    if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        fputs(usagetext().c_str(), stdout);
        return fflush(stdout) == 0 ? status_done : status_failed;
    }
    if (argc != 2 || argv[1][0] == '-') {
        fputs(usagetext().c_str(), stderr);
        return status_bad_usage;
    }
    const char *path = argv[1];
    FILE *in = fopen(path, "rb");
    if (!in) {
        fprintf(stderr, "valdorix-script: cannot read %s: %s\n", path, strerror(errno));
        return status_failed;
    }
    unsigned char start[8];
    size_t got = fread(start, 1, sizeof start, in);
    if (ferror(in)) {
        fprintf(stderr, "valdorix-script: cannot read %s: reading it failed: %s\n", path,
                strerror(errno));
        fclose(in);
        return status_failed;
    }
    if (!iscapture(start, got)) {
        fclose(in);
        if (got > 0 && (start[0] == '#' || (start[0] >= 'a' && start[0] <= 'z')))
            fprintf(stderr, "valdorix-script: %s is not a capture; it looks like a call "
                            "script already, which ./run play plays as it is\n", path);
        else
            fprintf(stderr, "valdorix-script: %s is not a capture (it does not start with "
                            "the capture's signature)\n", path);
        return status_bad_input;
    }
    rewind(in);
    conversion result;
    bool ok = convert_capture(in, stdout, result);
    bool readfailed = ferror(in) != 0;
    fclose(in);
    fflush(stdout);
    if (ferror(stdout)) {
        fprintf(stderr, "valdorix-script: cannot write the script: %s\n", strerror(errno));
        return status_failed;
    }
    if (readfailed) {
        fprintf(stderr, "valdorix-script: reading %s failed after byte %llu\n", path,
                (unsigned long long)result.offset);
        return status_failed;
    }
    if (!ok) {
        fprintf(stderr, "valdorix-script: %s: %s (%llu records converted before it)\n", path,
                result.error.c_str(), (unsigned long long)result.records);
        return status_bad_input;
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
    return status_done;
}
