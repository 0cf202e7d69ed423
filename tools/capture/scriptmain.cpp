// valdorix-script: a capture as a call script.
//
//   valdorix-script [--force] CAPTURE > SCRIPT.vxs
//
// The script names the capture's texture images by their file names
// (tex-WxH-HASH.png), which are made beside the script from the capture
// folder's image store when the script goes to a file; the capture's folder
// is only read.  Each image is checked against the hash that names it: a
// damaged one ends the conversion with status 2 unless --force is given.  A
// capture that ends inside a record (its host was killed) converts up to
// its last whole record, with a note on standard error.  The exit statuses
// are in --help.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "convert.h"
#include "statuses.h"

static const status_case script_statuses[] = {
    {status_done, "converted; with a note when a texture image cannot be made"},
    {status_failed, "the capture cannot be read or the script cannot be written"},
    {status_bad_input, "not a capture, a broken one or one of a newer format, or a damaged image store"},
    {status_bad_usage, nullptr},
};


namespace {

std::string usage_text() {
    return "usage: valdorix-script [--force] CAPTURE > SCRIPT.vxs\n" + status_help_text(script_statuses);
}

// The folder of the file that standard output writes to, or "" when it is
// a pipe or a terminal.
std::string output_folder() {
    struct stat about;
    if (fstat(1, &about) != 0 || !S_ISREG(about.st_mode))
        return "";
    char path[PATH_MAX + 1];
    ssize_t length = readlink("/proc/self/fd/1", path, PATH_MAX);
    if (length <= 0)
        return "";
    std::string file(path, (size_t)length);
    size_t slash = file.find_last_of('/');
    return slash == std::string::npos ? "" : file.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

int main(int argc, char **argv) {
    capture_job job;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            fputs(usage_text().c_str(), stdout);
            return fflush(stdout) == 0 ? status_done : status_failed;
        }
        if (a == "--force") {
            job.force = true;
        } else if (a.empty() || a[0] == '-' || !job.capture.empty()) {
            fputs(usage_text().c_str(), stderr);
            return status_bad_usage;
        } else {
            job.capture = a;
        }
    }
    if (job.capture.empty()) {
        fputs(usage_text().c_str(), stderr);
        return status_bad_usage;
    }
    const char *path = job.capture.c_str();
    struct stat about;
    if (stat(path, &about) == 0 && S_ISDIR(about.st_mode)) {
        fprintf(stderr, "valdorix-script: cannot read %s: reading it failed: it is a folder\n", path);
        return 1;
    }
    switch (sniff_capture(job.capture)) {
    case kind_unreadable:
        fprintf(stderr, "valdorix-script: cannot read %s: %s\n", path, strerror(errno));
        return status_failed;
    case kind_script_text:
        fprintf(stderr, "valdorix-script: %s is not a capture; it looks like a call "
                        "script already, which ./run play plays as it is\n", path);
        return status_bad_input;
    case kind_other:
        fprintf(stderr, "valdorix-script: %s is not a capture (it does not start with "
                        "the capture's signature)\n", path);
        return status_bad_input;
    case kind_capture: break;
    }
    job.image_folder = output_folder();
    capture_outcome outcome;
    convert_capture_file(job, stdout, "the script", outcome);
    for (const std::string &note : outcome.notes)
        fprintf(stderr, "valdorix-script: note: %s\n", note.c_str());
    if (outcome.status != 0) {
        fprintf(stderr, "valdorix-script: %s\n", outcome.error.c_str());
        return outcome.status;
    }
    if (job.image_folder.empty() && !outcome.result.images.empty())
        fprintf(stderr, "valdorix-script: note: the script goes to a pipe or a terminal, so "
                        "the %zu texture images it names are not made; send it to a file "
                        "to have them made beside it\n", outcome.result.images.size());
    return status_done;
}
