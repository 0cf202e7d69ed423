// The host's --dump, built natively from the same reader, for the tests of
// the tools that work on dumped scripts without Wine (tests/native/reduce).
//
//   scriptdump SCRIPT      the checked lines on standard output; status 2
//                          and the error on standard error for a bad line
#include <stdio.h>

#include "script.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: scriptdump SCRIPT\n");
        return 64;
    }
    FILE *f = fopen(argv[1], "rb");
    if (!f) {
        fprintf(stderr, "%s: cannot read the script\n", argv[1]);
        return 2;
    }
    vxscript::read_options o;
    o.basedir = vxscript::folderof(argv[1]);
    vxscript::line_source src(f);
    vxscript::error err;
    bool ok = vxscript::dumplines(src, o, stdout, err);
    fclose(f);
    if (!ok) {
        fprintf(stderr, "%s\n", vxscript::describe(argv[1], err).c_str());
        return 2;
    }
    return 0;
}
