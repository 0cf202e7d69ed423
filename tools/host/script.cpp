// Reading call scripts.  Everything a line can get wrong is found here, before
// the plug-in is loaded, so that no bad line ever reaches it.
#include "script.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <sstream>

#include "stb_image.h"
#include "valdorix.h"

namespace vxscript {

const fninfo functions[fncount] = {
    {"p_getinfo", ""},
    {"x_init", ""},
    {"x_deinit", ""},
    {"x_open", "iii"},
    {"x_close", "i"},
    {"x_fullscreen", ""},
    {"x_viewport", "ffff"},
    {"x_clear", "iifff"},
    {"x_readfb", "iiiii"},
    {"x_finish", ""},
    {"x_flush", ""},
    {"x_fastfpu", "i"},
    {"x_reset", ""},
    {"x_createtexture", "iii"},
    {"x_loadtexturelevel", "tim"},
    {"x_freetexture", "t"},
    {"x_cleartexmem", ""},
    {"x_texture", "t"},
    {"x_texture2", "tt"},
    {"x_mask", "iii"},
    {"x_dither", "i"},
    {"x_zrange", ""},
    {"x_zdecal", "f"},
    {"x_blend", "ii"},
    {"x_alphatest", "f"},
    {"x_fog", "ifffff"},
    {"x_combine", ""},
    {"x_combine2", "iii"},
    {"x_envcolor", "ffff"},
    {"x_procombine", "ii"},
    {"x_procombine2", "iii"},
    {"x_projmatrix", "i"},
    {"x_matrix", ""},
    {"x_projection", "fff"},
    {"x_begin", "i"},
    {"x_end", ""},
    {"x_vx", "ffffffffffffff"},
    {"x_geometry", "i"},
};

int findfunction(const std::string &name) {
    for (int i = 0; i < fncount; i++)
        if (name == functions[i].name)
            return i;
    return -1;
}

#define CODE(name) {#name, name}
static const struct {
    const char *name;
    int32_t value;
} codes[] = {
    CODE(X_ENABLE), CODE(X_DISABLE),
    CODE(X_CMP_EQUAL), CODE(X_CMP_NOTEQUAL), CODE(X_CMP_GEQUAL),
    CODE(X_CMP_LEQUAL), CODE(X_CMP_GREATER), CODE(X_CMP_LESS),
    CODE(X_BLEND_ONE), CODE(X_BLEND_OTHERCOLOR), CODE(X_BLEND_OWNALPHA),
    CODE(X_BLEND_OTHERALPHA), CODE(X_BLEND_INVOTHERCOLOR),
    CODE(X_BLEND_INVOWNALPHA), CODE(X_BLEND_INVOTHERALPHA),
    CODE(X_COMB_ONE), CODE(X_COMB_SHADE), CODE(X_COMB_TEXTURE),
    CODE(X_COMB_ADD), CODE(X_COMB_MODULATE), CODE(X_COMB_DECAL),
    CODE(X_COMB_BLENDINV), CODE(X_COMB_BLEND),
    CODE(X_FOG_LINEAR), CODE(X_FOG_EXP), CODE(X_FOG_LINEARB),
    CODE(X_TEX_CLAMP), CODE(X_TEX_MIPMAP), CODE(X_TEX_POINT),
    CODE(X_TEX_WRAPS), CODE(X_TEX_WRAPT),
    CODE(X_WIREFRAME), CODE(X_TRIS), CODE(X_TRISTRIP), CODE(X_TRIFAN),
    CODE(X_QUADS), CODE(X_LINELOOP), CODE(X_LINES), CODE(X_QUADSTRIP),
    CODE(X_POLYGON),
};
#undef CODE

bool findcode(const std::string &name, int32_t &value) {
    for (const auto &c : codes)
        if (name == c.name) {
            value = c.value;
            return true;
        }
    return false;
}

int levelsize(int size, int level) {
    if (level <= 0 || size <= 0)
        return size;
    int shifted = level >= 31 ? 0 : size >> level;
    return shifted > 0 ? shifted : 1;
}

bool makeimage(const imagespec &image, int w, int h,
               std::vector<uint8_t> &texels, std::string &why) {
    if (image.what == imagespec::file) {
        if (image.filewidth != w || image.fileheight != h) {
            why = "'" + image.path + "' is " + std::to_string(image.filewidth) +
                  "x" + std::to_string(image.fileheight) + ", the level needs " +
                  std::to_string(w) + "x" + std::to_string(h);
            return false;
        }
        texels = image.filetexels;
        return true;
    }
    // A texture whose slot size is not positive uploads nothing, but the
    // plug-in is still handed a buffer.
    size_t count = w > 0 && h > 0 ? (size_t)w * (size_t)h : 0;
    texels.assign(count * 4 + 4, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *t = &texels[((size_t)y * w + x) * 4];
            const uint8_t *c = image.first;
            if (image.what == imagespec::checker &&
                ((x / image.square + y / image.square) & 1))
                c = image.second;
            if (image.what == imagespec::gradient) {
                int n = image.axis == 's' ? w : h;
                int at = image.axis == 's' ? x : y;
                for (int k = 0; k < 4; k++) {
                    double v = n <= 1 ? image.first[k]
                                      : image.first[k] + (image.second[k] - image.first[k]) *
                                                             (double)at / (n - 1);
                    t[k] = (uint8_t)floor(v + 0.5);
                }
                continue;
            }
            memcpy(t, c, 4);
        }
    texels.resize(count * 4 > 0 ? count * 4 : 4);
    return true;
}

std::string describe(const std::string &path, const error &err) {
    return path + ":" + std::to_string(err.line) + ": " + err.message;
}

namespace {

struct failure {
    std::string message;
};

bool isname(const std::string &s) {
    if (s.empty() || !(isalpha((unsigned char)s[0]) || s[0] == '_'))
        return false;
    for (char c : s)
        if (!(isalnum((unsigned char)c) || c == '_'))
            return false;
    return true;
}

bool isframename(const std::string &s) {
    if (s.empty() || s[0] == '.')
        return false;
    for (char c : s)
        if (!(isalnum((unsigned char)c) || c == '_' || c == '-' || c == '.'))
            return false;
    return true;
}

// Words of an argument list: spaces and commas separate, '|' is a word of
// its own that joins the values beside it.
std::vector<std::string> splitwords(const std::string &s) {
    std::vector<std::string> words;
    std::string cur;
    for (char c : s) {
        if (isspace((unsigned char)c) || c == ',' || c == '|') {
            if (!cur.empty())
                words.push_back(cur);
            cur.clear();
            if (c == '|')
                words.push_back("|");
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        words.push_back(cur);
    return words;
}

// Groups value ('|' value)* into one argument each.
bool groupargs(const std::vector<std::string> &words,
               std::vector<std::vector<std::string>> &args) {
    for (size_t i = 0; i < words.size(); i++) {
        if (words[i] == "|") {
            if (args.empty() || i + 1 >= words.size() || words[i + 1] == "|")
                return false;
            args.back().push_back(words[++i]);
        } else {
            args.push_back({words[i]});
        }
    }
    return true;
}

bool parseint1(const std::string &w, int32_t &v, std::string &why) {
    if (isname(w)) {
        if (findcode(w, v))
            return true;
        why = "unknown code name '" + w + "'";
        return false;
    }
    const char *s = w.c_str();
    char *end = nullptr;
    errno = 0;
    long long n = strtoll(s, &end, 0);
    size_t d = w[0] == '-' || w[0] == '+' ? 1 : 0;
    bool octal = w.size() > d + 1 && w[d] == '0' && isdigit((unsigned char)w[d + 1]);
    if (*end != '\0' || end == s || octal) {
        why = "'" + w + "' is not an integer";
        return false;
    }
    if (errno == ERANGE || n < INT32_MIN || n > (long long)UINT32_MAX) {
        why = "'" + w + "' lies outside 32 bits";
        return false;
    }
    v = (int32_t)(uint32_t)n;
    return true;
}

// C hexadecimal floats are read here rather than by the C library, whose
// Windows versions do not all know them.  A float's %a text has at most 7
// hex digits, so the double below is exact and rounds to float once.
bool parsehexfloat(const char *s, float &v) {
    bool neg = false;
    if (*s == '+' || *s == '-')
        neg = *s++ == '-';
    if (s[0] != '0' || (s[1] != 'x' && s[1] != 'X'))
        return false;
    s += 2;
    uint64_t mant = 0;
    int exp = 0, digits = 0;
    bool sticky = false, point = false;
    for (;; s++) {
        int d;
        if (*s == '.' && !point) {
            point = true;
            continue;
        }
        if (isdigit((unsigned char)*s))
            d = *s - '0';
        else if (isxdigit((unsigned char)*s))
            d = tolower((unsigned char)*s) - 'a' + 10;
        else
            break;
        digits++;
        if (mant >> 56) {
            sticky |= d != 0;
            if (!point)
                exp += 4;
        } else {
            mant = mant * 16 + (uint64_t)d;
            if (point)
                exp -= 4;
        }
    }
    if (digits == 0 || (*s != 'p' && *s != 'P'))
        return false;
    s++;
    char *end = nullptr;
    long e = strtol(s, &end, 10);
    if (end == s || *end != '\0')
        return false;
    if (sticky)
        mant |= 1;
    double d = ldexp((double)mant, (int)(exp + (e > 100000 ? 100000 : e < -100000 ? -100000 : e)));
    v = (float)(neg ? -d : d);
    return true;
}

bool parsenumber(const std::string &w, float &v, std::string &why) {
    std::string low;
    for (char c : w)
        low += (char)tolower((unsigned char)c);
    std::string body = low[0] == '-' || low[0] == '+' ? low.substr(1) : low;
    bool neg = low[0] == '-';
    if (body == "inf" || body == "infinity") {
        v = neg ? -INFINITY : INFINITY;
        return true;
    }
    if (body.size() > 1 && body[0] == '0' && body[1] == 'x') {
        if (parsehexfloat(low.c_str(), v))
            return true;
        why = "'" + w + "' is not a float";
        return false;
    }
    const char *s = w.c_str();
    char *end = nullptr;
    bool digit = false;
    for (char c : body)
        digit |= isdigit((unsigned char)c) != 0;
    v = strtof(s, &end);
    if (!digit || *end != '\0' || end == s) {
        why = "'" + w + "' is not a float";
        return false;
    }
    return true;
}

uint32_t bitsof(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

// bits:XXXXXXXX, the float's bits in eight hex digits: the one form for a
// NaN other than the two that nan and -nan stand for.
bool parsebits(const std::string &w, uint32_t &out) {
    if (w.size() != 13 || w.compare(0, 5, "bits:") != 0)
        return false;
    uint32_t v = 0;
    for (size_t k = 5; k < w.size(); k++) {
        char c = w[k];
        if (!isxdigit((unsigned char)c))
            return false;
        v = v * 16 + (uint32_t)(isdigit((unsigned char)c) ? c - '0' : tolower((unsigned char)c) - 'a' + 10);
    }
    out = v;
    return true;
}

bool parsefloat1(const std::string &w, uint32_t &out, std::string &why) {
    if (w.compare(0, 5, "bits:") == 0) {
        if (parsebits(w, out))
            return true;
        why = "'" + w + "' is not a float: bits: takes 8 hexadecimal digits";
        return false;
    }
    // nan and -nan are the quiet NaN with its sign and no payload, by bits,
    // whatever the C library's NAN is.
    std::string low;
    for (char c : w)
        low += (char)tolower((unsigned char)c);
    if (low == "nan" || low == "+nan" || low == "-nan") {
        out = low[0] == '-' ? 0xffc00000u : 0x7fc00000u;
        return true;
    }
    float v;
    if (!parsenumber(w, v, why))
        return false;
    out = bitsof(v);
    return true;
}

bool parsecolour(const std::string &w, uint8_t out[4]) {
    if (w.size() != 8)
        return false;
    for (int k = 0; k < 4; k++) {
        unsigned v = 0;
        for (int j = 0; j < 2; j++) {
            char c = w[k * 2 + j];
            if (!isxdigit((unsigned char)c))
                return false;
            v = v * 16 + (unsigned)(isdigit((unsigned char)c) ? c - '0'
                                                             : tolower((unsigned char)c) - 'a' + 10);
        }
        out[k] = (uint8_t)v;
    }
    return true;
}

std::vector<std::string> splitcolon(const std::string &s) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (c == ':') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    return parts;
}

bool endswithpng(const std::string &s) {
    if (s.size() < 5)
        return false;
    std::string tail = s.substr(s.size() - 4);
    for (char &c : tail)
        c = (char)tolower((unsigned char)c);
    return tail == ".png";
}

struct parser {
    std::string basedir;
    script &out;
    std::map<std::string, int> names;         // texture name -> index
    std::vector<int> namewidth, nameheight;   // size of each name's texture
    std::map<std::string, int> framenames;
    std::map<std::string, int> files;          // PNG path -> image index

    explicit parser(script &s) : out(s) {}

    int32_t intarg(const std::vector<std::string> &parts, const std::string &where) {
        int32_t v = 0;
        for (const std::string &p : parts) {
            int32_t one;
            std::string why;
            if (!parseint1(p, one, why))
                throw failure{where + why};
            v |= one;
        }
        return v;
    }

    uint32_t floatarg(const std::vector<std::string> &parts, const std::string &where) {
        if (parts.size() > 1)
            throw failure{where + "'|' joins integers, not floats"};
        uint32_t v;
        std::string why;
        if (!parsefloat1(parts[0], v, why))
            throw failure{where + why};
        return v;
    }

    int imagearg(const std::string &w, const std::string &where) {
        imagespec im;
        std::vector<std::string> p = splitcolon(w);
        const char *forms = " is not an image (solid:RRGGBBAA, "
                            "checker:RRGGBBAA:RRGGBBAA:N, "
                            "gradient:RRGGBBAA:RRGGBBAA:s|t or a .png file)";
        if (p[0] == "solid" && p.size() == 2 && parsecolour(p[1], im.first)) {
            im.what = imagespec::solid;
        } else if (p[0] == "checker" && p.size() == 4 && parsecolour(p[1], im.first) &&
                   parsecolour(p[2], im.second)) {
            im.what = imagespec::checker;
            int32_t n;
            std::string why;
            if (!parseint1(p[3], n, why) || n < 1)
                throw failure{where + "the checker square '" + p[3] +
                              "' is not a whole number of texels above 0"};
            im.square = n;
        } else if (p[0] == "gradient" && p.size() == 4 && parsecolour(p[1], im.first) &&
                   parsecolour(p[2], im.second) && (p[3] == "s" || p[3] == "t")) {
            im.what = imagespec::gradient;
            im.axis = p[3][0];
        } else if (p.size() == 1 && endswithpng(w)) {
            auto known = files.find(w);
            if (known != files.end())
                return known->second;
            im.what = imagespec::file;
            im.path = w;
            std::string full = w[0] == '/' || basedir.empty() ? w : basedir + "/" + w;
            int n = 0;
            unsigned char *data = stbi_load(full.c_str(), &im.filewidth, &im.fileheight, &n, 4);
            if (!data)
                throw failure{where + "cannot read '" + w + "': " + stbi_failure_reason()};
            im.filetexels.assign(data, data + (size_t)im.filewidth * im.fileheight * 4);
            stbi_image_free(data);
            files[w] = (int)out.images.size();
        } else {
            throw failure{where + "'" + w + "'" + forms};
        }
        out.images.push_back(im);
        return (int)out.images.size() - 1;
    }

    int texarg(const std::vector<std::string> &parts, const std::string &where, arg &a) {
        const std::string &w = parts[0];
        if (parts.size() == 1 && isname(w) && !(w.size() > 1 && w[0] == 'X' && w[1] == '_')) {
            auto it = names.find(w);
            if (it == names.end())
                throw failure{where + "texture '" + w + "' is not defined"};
            a.texname = it->second;
            return it->second;
        }
        a.i = intarg(parts, where);
        return -1;
    }

    // A call's arguments after its name; "(...)" around them is optional.
    void callargs(step &st, std::string rest) {
        const fninfo &fi = functions[st.fn];
        size_t a = rest.find_first_not_of(" \t");
        rest = a == std::string::npos ? "" : rest.substr(a);
        if (!rest.empty() && rest[0] == '(') {
            size_t close = rest.find_last_not_of(" \t");
            if (rest[close] != ')')
                throw failure{"missing ')' after the arguments of " + std::string(fi.name)};
            rest = rest.substr(1, close - 1);
        }
        if (rest.find_first_of("()") != std::string::npos)
            throw failure{"unexpected parenthesis in the arguments of " + std::string(fi.name)};
        std::vector<std::vector<std::string>> args;
        if (!groupargs(splitwords(rest), args))
            throw failure{"'|' needs a value on each side"};
        size_t want = strlen(fi.args);
        if (args.size() != want)
            throw failure{std::string(fi.name) + " takes " + std::to_string(want) +
                          (want == 1 ? " argument" : " arguments") + ", found " +
                          std::to_string(args.size())};
        int texname = -1;
        for (size_t k = 0; k < want; k++) {
            std::string where = "argument " + std::to_string(k + 1) + " of " + fi.name + ": ";
            arg v;
            switch (fi.args[k]) {
            case 'i': v.i = intarg(args[k], where); break;
            case 'f': v.fbits = floatarg(args[k], where); break;
            case 't': {
                int n = texarg(args[k], where, v);
                if (k == 0)
                    texname = n;
                break;
            }
            case 'm':
                if (args[k].size() > 1)
                    throw failure{where + "an image is one word"};
                v.image = imagearg(args[k][0], where);
                break;
            }
            st.args.push_back(v);
        }
        // The level size of a named texture is known from its texture line,
        // so its image is made (and a file's size checked) now.
        if (st.fn == fn_x_loadtexturelevel && texname >= 0) {
            int level = st.args[1].i;
            int w = levelsize(namewidth[texname], level);
            int h = levelsize(nameheight[texname], level);
            std::string why;
            if (!makeimage(out.images[st.args[2].image], w, h, st.texels, why))
                throw failure{"argument 3 of x_loadtexturelevel: " + why + " (level " +
                              std::to_string(level) + " of '" + out.texnames[texname] + "')"};
            st.texelsready = true;
        }
    }

    void line(int number, const std::string &raw) {
        std::string text = raw.substr(0, raw.find('#'));
        while (!text.empty() && isspace((unsigned char)text.back()))
            text.pop_back();
        size_t a = text.find_first_not_of(" \t\r");
        if (a == std::string::npos)
            return;
        text = text.substr(a);
        if (text.back() == '\r')
            text.pop_back();
        size_t e = 0;
        while (e < text.size() && (isalnum((unsigned char)text[e]) || text[e] == '_'))
            e++;
        std::string word = text.substr(0, e);
        std::string rest = text.substr(e);

        step st;
        st.line = number;
        st.text = text;
        bool callword = word.size() > 2 && (word.compare(0, 2, "x_") == 0 || word.compare(0, 2, "p_") == 0);
        if (callword) {
            st.fn = findfunction(word);
            if (st.fn < 0)
                throw failure{"unknown function '" + word + "'"};
            callargs(st, rest);
        } else if (word == "size") {
            if (out.sizegiven)
                throw failure{"size is given twice"};
            if (!out.steps.empty())
                throw failure{"size must come before the first call"};
            std::vector<std::vector<std::string>> args;
            if (!groupargs(splitwords(rest), args) || args.size() != 2)
                throw failure{"expected 'size WIDTH HEIGHT'"};
            out.width = intarg(args[0], "size: ");
            out.height = intarg(args[1], "size: ");
            if (out.width < 1 || out.width > 8192 || out.height < 1 || out.height > 8192)
                throw failure{"size: width and height lie between 1 and 8192"};
            out.sizegiven = true;
            return;
        } else if (word == "texture") {
            std::vector<std::string> w = splitwords(rest);
            const char *form = "expected 'texture NAME = x_createtexture FLAGS WIDTH HEIGHT'";
            size_t eq = rest.find('=');
            if (w.size() < 3 || eq == std::string::npos)
                throw failure{form};
            std::string name = rest.substr(0, eq);
            name.erase(0, name.find_first_not_of(" \t"));
            name.erase(name.find_last_not_of(" \t") + 1);
            if (!isname(name) || name.compare(0, 2, "x_") == 0 || name.compare(0, 2, "p_") == 0 ||
                name.compare(0, 2, "X_") == 0)
                throw failure{"'" + name + "' is not a texture name"};
            std::string call = rest.substr(eq + 1);
            call.erase(0, call.find_first_not_of(" \t"));
            size_t ce = 0;
            while (ce < call.size() && (isalnum((unsigned char)call[ce]) || call[ce] == '_'))
                ce++;
            if (call.substr(0, ce) != "x_createtexture")
                throw failure{form};
            st.what = step::texture;
            st.fn = fn_x_createtexture;
            callargs(st, call.substr(ce));
            auto it = names.find(name);
            if (it == names.end()) {
                st.texname = (int)out.texnames.size();
                names[name] = st.texname;
                out.texnames.push_back(name);
                namewidth.push_back(0);
                nameheight.push_back(0);
            } else {
                st.texname = it->second;
            }
            namewidth[st.texname] = st.args[1].i;
            nameheight[st.texname] = st.args[2].i;
        } else if (word == "capture") {
            st.what = step::capture;
            size_t b = rest.find_first_not_of(" \t");
            if (b != std::string::npos && b == 0)
                throw failure{"unknown directive '" + text.substr(0, text.find_first_of(" \t")) + "'"};
            if (b != std::string::npos) {
                std::string r = rest.substr(b);
                size_t sp = r.find_first_of(" \t");
                st.framename = r.substr(0, sp);
                if (sp != std::string::npos)
                    st.caption = r.substr(r.find_first_not_of(" \t", sp));
                if (!isframename(st.framename))
                    throw failure{"'" + st.framename + "' is not a frame name"};
                if (framenames.count(st.framename))
                    throw failure{"frame name '" + st.framename + "' is used twice (first on line " +
                                  std::to_string(framenames[st.framename]) + ")"};
                framenames[st.framename] = number;
            }
        } else {
            std::string first = text.substr(0, text.find_first_of(" \t("));
            throw failure{"'" + first + "' is neither a call nor a directive"};
        }
        out.steps.push_back(std::move(st));
    }
};

} // namespace

bool parsescript(const std::string &text, const std::string &basedir, script &out,
                 error &err) {
    parser p(out);
    p.basedir = basedir;
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        number++;
        try {
            p.line(number, raw);
        } catch (const failure &f) {
            err.line = number;
            err.message = f.message;
            return false;
        }
    }
    return true;
}

bool loadscript(const std::string &path, script &out, error &err) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err.line = 0;
        err.message = "cannot read the script";
        return false;
    }
    std::stringstream all;
    all << in.rdbuf();
    size_t slash = path.find_last_of("/\\");
    std::string basedir = slash == std::string::npos ? "." : path.substr(0, slash);
    out.path = path;
    return parsescript(all.str(), basedir, out, err);
}

} // namespace vxscript
