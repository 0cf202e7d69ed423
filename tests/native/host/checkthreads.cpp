// The host's pass over a script file with its helper threads, for
// ThreadSanitizer (which cannot share a program with the tree's ASan, nor
// so with its GoogleTest): scripts of many blocks, good and with a wrong
// line at a random place, checked again and again with 1 to 6 helpers and
// compared with the reader line by line.
//
//   checkthreads WORKDIR ROUNDS SEED     status 0 when every pass agreed
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "script.h"

using namespace vxscript;

namespace {

// A step's values as text, enough to tell two passes apart.
std::string shown(const step &st) {
    std::string s = std::to_string(st.line) + " " + std::to_string((int)st.what) + " " +
                    std::to_string(st.fn) + " " + std::to_string(st.texname) + " " + st.framename;
    for (const arg &a : st.args)
        s += " " + std::to_string(a.i) + "/" + std::to_string(a.fbits) + "/" + std::to_string(a.texname);
    return s;
}

std::string make_script(std::mt19937 &rnd, bool wrong) {
    std::string text = "size 64 64\ntexture t = x_createtexture 0 8 8\ncapture\n";
    int lines = 20000 + (int)(rnd() % 10000);
    int bad = wrong ? 4 + (int)(rnd() % lines) : -1;
    for (int n = 4; n < lines; n++) {
        if (n == bad) {
            text += rnd() % 2 ? "x_vx 1 2 3\n" : "x_nothing 1\n";
            continue;
        }
        switch (rnd() % 40) {
        case 0: text += "x_readfb 0 0 0 8 8\n"; break;
        case 1: text += "# a comment\n"; break;
        case 2: text += "x_texture2 t t\n"; break;
        case 3: text += "x_begin X_TRIS\n"; break;
        default: {
            char b[32];
            text += "x_vx";
            for (int k = 0; k < 14; k++) {
                snprintf(b, sizeof b, " %a", (double)(float)(rnd() % 4096) / 64.0);
                text += b;
            }
            text += "\n";
        }
        }
    }
    return text;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: checkthreads WORKDIR ROUNDS SEED\n");
        return 64;
    }
    std::string path = std::string(argv[1]) + "/checkthreads.vxs";
    int rounds = atoi(argv[2]);
    std::mt19937 rnd((unsigned)atoi(argv[3]));
    for (int round = 0; round < rounds; round++) {
        std::string text = make_script(rnd, round % 2 == 1);
        FILE *f = fopen(path.c_str(), "wb");
        if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
            fprintf(stderr, "checkthreads: cannot write %s\n", path.c_str());
            return 1;
        }
        script sc;
        error want;
        bool wantok = parse_script(text, ".", sc, want);
        for (int helpers = 1; helpers <= 6; helpers++) {
            f = fopen(path.c_str(), "rb");
            read_options o;
            o.texts = false;
            reader rd(o);
            step_list kept;
            error got;
            bool ok = check_file(f, rd, helpers, kept, [](uint64_t) {}, got);
            fclose(f);
            bool same = ok == wantok && got.line == want.line && got.message == want.message &&
                        kept.size() == sc.steps.size();
            step_list::cursor c(kept);
            step st;
            for (size_t k = 0; same && k < sc.steps.size(); k++)
                same = c.next(st) && shown(st) == shown(sc.steps[k]);
            if (!same) {
                fprintf(stderr, "checkthreads: round %d, %d helpers: the pass differs from the reader "
                        "(%s line %d: %s, against %d: %s)\n", round, helpers, ok ? "ok" : "wrong",
                        got.line, got.message.c_str(), want.line, want.message.c_str());
                return 1;
            }
        }
    }
    remove(path.c_str());
    printf("checkthreads: %d rounds, 1 to 6 helpers each, as the reader\n", rounds);
    return 0;
}
