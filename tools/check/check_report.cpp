// The verdict, report.json and report.html.
#include "check_report.h"

#include <stdio.h>

#include "png.h"
#include "text.h"
#include "vxcommon.h"

namespace report {

namespace {

// True only when a fault with this id is listed and its present flag is set. An id that is not in
// the list counts as absent, so a check that names an unlisted fault is treated as unexplained by
// decide. The first entry with a matching id settles the answer.
bool present(const report &r, const std::string &fault) {
    for (const fault_result &f : r.faults)
        if (f.id == fault)
            return f.present;
    return false;
}

// Joins parts into a phrase: one part stands alone, two give "a and b", three give "a, b and c".
// The separator goes in front of each part, so the first gets none and the last gets " and ". An
// empty list gives an empty string.
std::string joined(const std::vector<std::string> &parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); i++)
        out += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return out;
}

} // namespace

// Gives each check its outcome, then derives verdict, verdict_kind and status for the whole
// report. It must run before write, because the pictures and both report texts read these fields.
// It appends to each fault's shows_as without clearing it, so those lists have to be empty on
// entry and one report should be decided once.
void decide(report &r) {
    std::vector<std::string> unknown;
    for (check_result &c : r.checks) {
        const std::string where = c.name + " (" + c.path + ")";
        // The driver is blamed only on evidence: the direct run took place and failed. When it did
        // not run, this is false, so a failing check is put down to the plug-in.
        const bool driver_wrong = c.direct_ran && !c.direct.holds;
        // The order matters. A check that never ran is settled first, before its plugin result is
        // read. If the plug-in holds, a failing direct run makes it "worked around". If both fail,
        // the driver is at fault, and the outcome is "known fault" only when the check names a
        // fault that is present here. If just the plug-in fails, the outcome is "plugin".
        if (!c.ran)
            c.outcome = "plugin";
        else if (c.plugin.holds)
            c.outcome = driver_wrong ? "worked around" : "holds";
        else if (driver_wrong)
            c.outcome = !c.fault.empty() && present(r, c.fault) ? "known fault" : "driver";
        else
            c.outcome = "plugin";
        // Collects what no known fault explains. "plugin" and "driver" always count. "worked
        // around" counts only if the check names no fault or names one that is absent here: the
        // plug-in gives the right result, but the driver's error is still new. "holds" and "known
        // fault" add nothing.
        if (c.outcome == "plugin")
            unknown.push_back("the plug-in differs in " + where);
        else if (c.outcome == "driver")
            unknown.push_back("the driver differs in " + where + ", without the plug-in too");
        else if (c.outcome == "worked around" && (c.fault.empty() || !present(r, c.fault)))
            unknown.push_back("the driver differs in " + where +
                              " without the plug-in, which holds there");
        // Only checks that fail through the plug-in as well are recorded against the fault. A
        // "worked around" check is left out, which is how the second half tells a visible fault
        // from a hidden one.
        if (c.outcome == "known fault")
            for (fault_result &f : r.faults)
                if (f.id == c.fault)
                    f.shows_as.push_back(where);
    }
    // A reproducer that could not run leaves the presence of its fault undecided, so it counts as
    // unknown even if every check held.
    for (const fault_result &f : r.faults)
        if (!f.ran)
            unknown.push_back("the reproducer of " + f.id + " could not run: " + f.seen);
    // A single unknown difference outweighs all known faults: the verdict then lists just the
    // unknown ones and the status is 1. The early return leaves the shows_as lists filled, and the
    // JSON report still prints them.
    if (!unknown.empty()) {
        r.verdict_kind = "unknown difference";
        r.verdict = "a difference we do not know: please send this folder (" + joined(unknown) + ")";
        r.status = 1;
        return;
    }
    std::vector<std::string> known;
    // From here on nothing is unexplained. The status starts at 0 and rises to 1 only for a
    // present fault that shows in some check. With two present faults, one worked around and one
    // showing, the status ends as 1 and both sentences are joined in the verdict.
    r.status = 0;
    for (const fault_result &f : r.faults) {
        if (!f.present)
            continue;
        // An empty shows_as means no check failed through the plug-in because of this fault, so it
        // does not change the status. The kind "known fault" can therefore go with status 0.
        if (f.shows_as.empty()) {
            known.push_back("this driver has known fault " + f.id + " (" + f.reason +
                            "), which the plug-in works around");
        } else {
            known.push_back("this driver has known fault " + f.id + " (" + f.reason +
                            "), which shows as " + joined(f.shows_as));
            r.status = 1;
        }
    }
    if (known.empty()) {
        r.verdict_kind = "holds";
        r.verdict = "the plug-in holds on this driver";
    } else {
        r.verdict_kind = "known fault";
        r.verdict = joined(known);
    }
}

namespace {

// Bytes past ASCII (a driver's name) stay as they are.
std::string quote(const std::string &s) { return vxtext::json_string(s); }

// Fixed three decimals, so 1.5 becomes "1.500". The buffer bounds the output: snprintf cuts
// anything longer than 31 characters instead of overrunning it.
std::string number(double v) {
    char text[32];
    snprintf(text, sizeof text, "%.3f", v);
    return text;
}

std::string boolean(bool b) { return b ? "true" : "false"; }

// Escapes text for use in element content and in double-quoted attributes such as alt, which is
// why the quote mark is included. Each input character is looked at once, so the ampersands it
// adds are not escaped again: "a<b" becomes "a&lt;b".
std::string html(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// Writes the whole text or reports failure, setting why only when it returns false. Binary mode
// keeps the line ends as "\n" on Windows.
bool write_text(const std::string &path, const std::string &text, std::string &why) {
    FILE *f = vxcommon::openfile(path, "wb");
    if (f == nullptr) {
        why = "cannot write " + path;
        return false;
    }
    bool done = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands on the left of && so that the file is closed even after a short write. Its
    // result counts too, because buffered bytes may reach the disk only here and a full disk can
    // first show up at this point.
    done = fclose(f) == 0 && done;
    if (!done)
        why = "writing " + path + " failed (is the disk full?)";
    return done;
}

// Replaces spaces alone; every other character passes through. Check paths end up in file names by
// this route, so they must otherwise consist of characters a file name may hold.
std::string slug(const std::string &s) {
    std::string out;
    for (char c : s)
        out += (c == ' ') ? '-' : c;
    return out;
}

// One encoded picture. The name has no directory: write puts the report folder in front, while the
// JSON lists it as it is.
struct picture_file {
    std::string name, caption;
    std::vector<uint8_t> png;
};

// The pictures of a check that did not simply hold.
std::vector<picture_file> pictures(const check_result &c, int width, int height) {
    std::vector<picture_file> out;
    // Relies on the outcome set by decide. A check that did not run has no pictures to show,
    // though its outcome is "plugin".
    if (c.outcome == "holds" || !c.ran)
        return out;
    // Name and path together must be unique among the checks, since two checks with the same pair
    // would write to the same file names.
    const std::string stem = c.name + "-" + slug(c.path);
    auto add = [&](const char *which, const char *caption, const std::vector<uint8_t> &px) {
        // Skips a picture that is missing or not exactly width by height in four-byte pixels. The
        // pointer arithmetic below depends on this size. The cast makes the product size_t, so it
        // is not computed in int.
        if (px.size() != (size_t)width * height * 4)
            return;
        picture_file p;
        // For a check "fog" on path "vertex array" this gives "fog-vertex-array-plugin.png".
        p.name = stem + "-" + which + ".png";
        p.caption = caption;
        // Bottom row first: written from the last row up.
        vxcommon::write_png_memory(width, height, 4, px.data() + (size_t)(height - 1) * width * 4,
                                   -width * 4, p.png);
        out.push_back(p);
    };
    add("expected", "expected", c.plugin.expected);
    add("plugin", "through the plug-in", c.plugin.actual);
    add("plugin-difference", "difference (magenta: beyond the tolerance)", c.plugin.difference);
    // Without a direct run there is nothing to compare, so only the plug-in's pictures are
    // offered.
    if (c.direct_ran) {
        add("direct", "OpenGL directly, without the plug-in", c.direct.actual);
        add("direct-difference", "difference of the direct picture", c.direct.difference);
    }
    return out;
}

// Builds the JSON by hand. Strings go through quote for escaping, and separators are written
// before each element but the first, so an empty list stays valid. A change to the keys or their
// meaning affects whoever reads the file by schema_version.
std::string json(const report &r, int width, int height) {
    std::string j = "{\n";
    j += "  \"schema\": \"valdorix-check-report\",\n";
    j += "  \"schema_version\": " + std::to_string(schema_version) + ",\n";
    j += "  \"verdict\": {\"kind\": " + quote(r.verdict_kind) + ", \"text\": " + quote(r.verdict) +
         ", \"status\": " + std::to_string(r.status) + "},\n";
    j += "  \"plugin\": {\"file\": " + quote(r.plugin_file) + ", \"name\": " + quote(r.plugin_name) +
         ", \"sha256\": " + quote(r.plugin_sha256) + "},\n";
    j += "  \"system\": {\"windows\": " + quote(r.windows) +
         ", \"screen_depth\": " + std::to_string(r.screen_depth) + "},\n";
    j += "  \"driver\": {\"vendor\": " + quote(r.vendor) + ", \"renderer\": " + quote(r.renderer) +
         ", \"version\": " + quote(r.version) + ",\n    \"extensions\": {";
    for (size_t i = 0; i < r.extensions.size(); i++)
        j += (i ? ", " : "") + quote(r.extensions[i].name) + ": " + boolean(r.extensions[i].present);
    j += "},\n    \"surface_bits\": {\"red\": " + std::to_string(r.surface_bits[0]) +
         ", \"green\": " + std::to_string(r.surface_bits[1]) +
         ", \"blue\": " + std::to_string(r.surface_bits[2]) +
         ", \"alpha\": " + std::to_string(r.surface_bits[3]) +
         ", \"depth\": " + std::to_string(r.surface_bits[4]) + "},\n    \"pixel_formats\": [";
    // Exactly two pixel formats are written, so formats must hold at least two entries. The
    // std::string around the first literal is needed because two plain literals cannot be joined
    // with +.
    for (int i = 0; i < 2; i++) {
        const pixel_format &f = r.formats[i];
        j += std::string(i ? ",\n      " : "\n      ") + "{\"requested\": " +
             std::to_string(f.requested) + ", \"found\": " + boolean(f.found) +
             ", \"colour\": " + std::to_string(f.colour) + ", \"red\": " + std::to_string(f.red) +
             ", \"green\": " + std::to_string(f.green) + ", \"blue\": " + std::to_string(f.blue) +
             ", \"alpha\": " + std::to_string(f.alpha) + ", \"depth\": " + std::to_string(f.depth) +
             ", \"stencil\": " + std::to_string(f.stencil) +
             ", \"accelerated\": " + boolean(f.accelerated) + "}";
    }
    j += "]},\n  \"known_faults\": [";
    for (size_t i = 0; i < r.faults.size(); i++) {
        const fault_result &f = r.faults[i];
        std::string shows;
        for (size_t k = 0; k < f.shows_as.size(); k++)
            shows += (k ? ", " : "") + quote(f.shows_as[k]);
        j += std::string(i ? "," : "") + "\n    {\"id\": " + quote(f.id) +
             ", \"reason\": " + quote(f.reason) + ", \"reproducer\": " + quote(f.reproducer) +
             ", \"ran\": " + boolean(f.ran) + ", \"present\": " + boolean(f.present) +
             ", \"seen\": " + quote(f.seen) + ", \"shows_as\": [" + shows + "]}";
    }
    j += "\n  ],\n  \"checks\": [";
    for (size_t i = 0; i < r.checks.size(); i++) {
        const check_result &c = r.checks[i];
        std::string files;
        // Calls the same function as write does, so the names listed here match the files on disk.
        // The pictures are encoded again just to get their names.
        for (const picture_file &p : pictures(c, width, height))
            files += (files.empty() ? "" : ", ") + quote(p.name);
        j += std::string(i ? "," : "") + "\n    {\"name\": " + quote(c.name) +
             ", \"subsystem\": " + quote(c.subsystem) + ", \"path\": " + quote(c.path) +
             ", \"what\": " + quote(c.what) + ", \"fault\": " + quote(c.fault) +
             ", \"outcome\": " + quote(c.outcome) + ",\n     \"plugin\": {\"ran\": " +
             boolean(c.ran) + ", \"holds\": " + boolean(c.plugin.holds) +
             ", \"detail\": " + quote(c.plugin.detail) + "}, \"direct\": {\"ran\": " +
             boolean(c.direct_ran) + ", \"holds\": " + boolean(c.direct.holds) +
             ", \"detail\": " + quote(c.direct.detail) + "}, \"pictures\": [" + files + "]}";
    }
    j += "\n  ],\n  \"measures\": [";
    for (size_t i = 0; i < r.measures.size(); i++) {
        const measure &m = r.measures[i];
        // The ratio is plug-in over direct: 3 against 2 gives 1.500. A direct value of zero or
        // less gives 0.000, which stands for no ratio and avoids a division by zero.
        j += std::string(i ? "," : "") + "\n    {\"name\": " + quote(m.name) +
             ", \"unit\": " + quote(m.unit) + ", \"plugin\": " + number(m.plugin) +
             ", \"direct\": " + number(m.direct) +
             ", \"ratio\": " + number(m.direct > 0 ? m.plugin / m.direct : 0) + "}";
    }
    j += "\n  ]\n}\n";
    return j;
}

// Builds a page that needs no other file: the style is inline and the pictures are embedded as
// base64, so it can be read apart from the PNG files in the folder.
std::string page(const report &r, int width, int height) {
    std::string h =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>valdorix-check report</title>\n"
        "<style>body{font-family:sans-serif;margin:2em;max-width:60em}"
        ".verdict{font-size:1.3em;padding:.6em;border-radius:.3em}"
        ".holds{background:#d8f0d8}.known{background:#f6ecc8}.unknown{background:#f6d0d0}"
        "table{border-collapse:collapse}td,th{border:1px solid #bbb;padding:.2em .5em;text-align:left}"
        "figure{display:inline-block;margin:.3em}img{image-rendering:pixelated;width:320px}"
        "</style></head><body>\n<h1>valdorix-check report</h1>\n";
    // Maps the verdict kind to a style class. Any kind other than the two named here gets the
    // "unknown" colour, so a new kind in decide needs a case here to look different.
    const char *cls = r.verdict_kind == "holds"        ? "holds"
                      : r.verdict_kind == "known fault" ? "known"
                                                        : "unknown";
    h += std::string("<p class=\"verdict ") + cls + "\">" + html(r.verdict) + "</p>\n";
    h += "<h2>Driver</h2>\n<table>\n";
    // Escapes both cells itself, so callers pass plain text; escaping beforehand would show the
    // entities on the page.
    auto row = [&](const std::string &k, const std::string &v) {
        h += "<tr><th>" + html(k) + "</th><td>" + html(v) + "</td></tr>\n";
    };
    row("vendor", r.vendor);
    row("renderer", r.renderer);
    row("version", r.version);
    for (const extension &e : r.extensions)
        row(e.name, e.present ? "present" : "absent");
    row("surface bits (red, green, blue, alpha, depth)",
        std::to_string(r.surface_bits[0]) + ", " + std::to_string(r.surface_bits[1]) + ", " +
            std::to_string(r.surface_bits[2]) + ", " + std::to_string(r.surface_bits[3]) + ", " +
            std::to_string(r.surface_bits[4]));
    for (const pixel_format &f : r.formats)
        row("pixel format at " + std::to_string(f.requested) + " bits",
            !f.found ? "none"
                     : std::to_string(f.colour) + "-bit colour (" + std::to_string(f.red) + "/" +
                           std::to_string(f.green) + "/" + std::to_string(f.blue) + "/" +
                           std::to_string(f.alpha) + "), depth " + std::to_string(f.depth) +
                           (f.accelerated ? ", accelerated" : ", generic"));
    row("screen depth", std::to_string(r.screen_depth) + " bits");
    row("Windows", r.windows);
    row("plug-in", r.plugin_name + " (" + r.plugin_file + ")");
    row("plug-in SHA-256", r.plugin_sha256);
    h += "</table>\n<h2>Known driver faults</h2>\n<table><tr><th>fault</th><th>on this "
         "driver</th><th>what goes wrong</th></tr>\n";
    for (const fault_result &f : r.faults)
        h += "<tr><td>" + html(f.id) + "</td><td>" +
             (!f.ran ? "could not run" : f.present ? "present" : "absent") + "</td><td>" +
             html(f.reason) + (f.seen.empty() ? "" : " (seen: " + html(f.seen) + ")") +
             "</td></tr>\n";
    h += "</table>\n<h2>Checks</h2>\n<table><tr><th>check</th><th>path</th><th>outcome</th>"
         "<th>what</th></tr>\n";
    for (const check_result &c : r.checks)
        h += "<tr><td>" + html(c.name) + "</td><td>" + html(c.path) + "</td><td>" +
             html(c.outcome) + "</td><td>" + html(c.what) + "</td></tr>\n";
    h += "</table>\n<h2>Measured against direct OpenGL</h2>\n<table><tr><th>what</th>"
         "<th>plug-in</th><th>direct</th><th>ratio</th></tr>\n";
    for (const measure &m : r.measures)
        h += "<tr><td>" + html(m.name) + "</td><td>" + number(m.plugin) + " " + m.unit +
             "</td><td>" + number(m.direct) + " " + m.unit + "</td><td>" +
             number(m.direct > 0 ? m.plugin / m.direct : 0) + "</td></tr>\n";
    h += "</table>\n";
    for (const check_result &c : r.checks) {
        std::vector<picture_file> pics = pictures(c, width, height);
        // A check that ran but has no pictures gets no section, which covers all that hold; its
        // row in the table above remains. A check that did not run keeps its section, so that its
        // detail text is shown.
        if (pics.empty() && c.ran)
            continue;
        h += "<h2>" + html(c.name) + " (" + html(c.path) + "): " + html(c.outcome) + "</h2>\n";
        h += "<p>" + html(c.what) + ". Through the plug-in: " +
             html(c.plugin.holds ? "holds" : c.plugin.detail) + ". Directly: " +
             html(!c.direct_ran ? "not run" : c.direct.holds ? "holds" : c.direct.detail) +
             ".</p>\n";
        for (const picture_file &p : pics)
            h += "<figure><img alt=\"" + html(p.caption) + "\" src=\"data:image/png;base64," +
                 vxtext::base64(p.png) + "\"><figcaption>" + html(p.caption) + "</figcaption></figure>\n";
    }
    h += "</body></html>\n";
    return h;
}

} // namespace

// Writes the pictures first, then report.json, then report.html, and stops at the first failure
// with why set. Files already written stay in the folder. Width and height must be those the
// checks were drawn at, or the pictures are left out.
bool write(const report &r, const std::string &dir, int width, int height, std::string &why) {
    for (const check_result &c : r.checks)
        for (const picture_file &p : pictures(c, width, height)) {
            FILE *f = vxcommon::openfile(dir + "\\" + p.name, "wb");
            // When the file could not be opened, && stops before fwrite gets a null pointer, and
            // the close below is skipped as well.
            bool done = f != nullptr && fwrite(p.png.data(), 1, p.png.size(), f) == p.png.size();
            if (f != nullptr)
                done = fclose(f) == 0 && done;
            if (!done) {
                why = "cannot write " + dir + "\\" + p.name;
                return false;
            }
        }
    // The && keeps the order and builds the HTML page only after report.json has been written.
    return write_text(dir + "\\report.json", json(r, width, height), why) &&
           write_text(dir + "\\report.html", page(r, width, height), why);
}

} // namespace report
