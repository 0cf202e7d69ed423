// The capture's record writer and texel pipeline, built natively on the
// POSIX form of their system services, driven as a host drives them: random
// uploads of random sizes (small ones the host copies, larger ones the
// copier copies, ones too big for the queue that the host waits for),
// vertex records between them, frame ends, a texel queue of 16 MiB that
// fills, a disk that fills (a file size limit), and recordings ended at
// random moments in each of the ways the capture ends them.  Afterwards
// every recording holds, in order, every vertex and upload made while it
// ran (up to the failure, for one that the full disk ended), and each
// upload names an image of the store that holds its texels byte for byte.
//
// Run under ThreadSanitizer and under AddressSanitizer.  A hang is a
// failure too: an alarm ends the run.
//
//   capture_pipeline_stress FOLDER SECONDS QUEUE_MEGABYTES SEED
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "convert.h"
#include "images.h"
#include "vxcformat.h"
#include "writer.h"

namespace {

int failures;
#define CHECK(condition, ...)                                                   \
    do {                                                                        \
        if (!(condition)) {                                                     \
            fprintf(stderr, "pipeline stress: %s: ", #condition);              \
            fprintf(stderr, __VA_ARGS__);                                       \
            fputc('\n', stderr);                                                \
            if (++failures > 20)                                                \
                exit(1);                                                        \
        }                                                                       \
    } while (0)

// The texels of upload content number id: every texel its own.
uint32_t texel(uint32_t id, uint32_t i) {
    uint32_t x = id * 0x9e3779b1u ^ (i + 0x7f4a7c15u) * 0x85ebca77u;
    x ^= x >> 15;
    x *= 0xc2b2ae3du;
    return x ^ (x >> 13);
}

struct event {
    bool upload;
    uint32_t words[14];  // a vertex's
    uint32_t handle, width, height, content;  // an upload's
    uint32_t marker;  // not 0: the first texel, in place of the content's
};

struct session {
    std::string file;
    std::vector<event> events;
    bool cut;  // ended by a failure: holds a prefix of the events
};

constexpr uint32_t handles = 4;
std::vector<uint32_t> hostbuffer(2048 * 2048);
uint32_t nextcontent = 1;

void createtextures() {
    for (uint32_t h = 1; h <= handles; h++) {
        unsigned char *out = room();
        (void)out;
        put8(vxc::opcreatetexture);
        put32(0);
        put32(2048);
        put32(2048);
        put32(h);
    }
}

uint32_t pick_side(std::mt19937 &random) {
    uint32_t kind = random() % 100;
    if (kind < 55)
        return 1 + random() % 128;  // copied by the host's thread
    if (kind < 95)
        return 129 + random() % 160;  // by the copier
    if (kind < 98)
        return 256;
    // Over a quarter of a 16 MiB queue, some over 8 MiB; a few in a run,
    // which keeps the store to some hundred megabytes.
    static int big;
    if (big++ < 16)
        return 1100 + random() % 949;
    return 256;
}

// One upload, of new texels or of an earlier image again; in a burst, of
// the texels of the upload before with the first one changed, made as fast
// as the host can, which fills the queue.
void upload(std::mt19937 &random, session &r, const std::vector<event> &earlier,
            const event *burst = nullptr) {
    event e = {};
    e.upload = true;
    e.handle = 1 + random() % handles;
    if (burst) {
        e = *burst;
        e.marker = nextcontent++;
    } else if (!earlier.empty() && random() % 10 == 0) {
        // The same image again, stored once.
        const event &before = earlier[random() % earlier.size()];
        e.width = before.width;
        e.height = before.height;
        e.content = before.content;
    } else {
        e.width = pick_side(random);
        e.height = random() % 4 ? e.width : pick_side(random);
        if ((uint64_t)e.width * e.height > hostbuffer.size())
            e.height = (uint32_t)(hostbuffer.size() / e.width);
        e.content = nextcontent++;
    }
    uint32_t count = e.width * e.height;
    if (burst)
        hostbuffer[0] = e.marker;
    else
        for (uint32_t i = 0; i < count; i++)
            hostbuffer[i] = texel(e.content, i);
    room();
    put_upload(e.handle, 0, hostbuffer.data(), e.width, e.height, 0);
    // The plug-in reads the texels meanwhile.
    volatile uint32_t sum = 0;
    for (uint32_t i = 0; i < count; i += 97)
        sum = sum + hostbuffer[i];
    finish_upload();
    // Once the call has returned the host may do what it likes with them.
    if (burst)
        hostbuffer[0] = 0xeeeeeeee;
    else
        memset(hostbuffer.data(), 0xee, (size_t)count * 4);
    r.events.push_back(e);
}

// More small uploads than the capture holds unstored (1024): the host
// waits for the store, as it does when the queue's bytes are used up.
void burst(std::mt19937 &random, session &r, const std::vector<event> &earlier) {
    event first = {};
    first.upload = true;
    first.width = first.height = 32;
    first.content = nextcontent++;
    for (uint32_t i = 0; i < 32 * 32; i++)
        hostbuffer[i] = texel(first.content, i);
    for (int n = 1100 + random() % 400; n > 0; n--)
        upload(random, r, earlier, &first);
    memset(hostbuffer.data(), 0xee, 32 * 32 * 4);
}

void vertices(std::mt19937 &random, session &r) {
    uint32_t count = 1 + random() % 300;
    for (uint32_t v = 0; v < count; v++) {
        event e = {};
        for (uint32_t &w : e.words)
            w = random() % 3 ? (uint32_t)(random() % 64) * 0x3c800000u : (uint32_t)random();
        room();
        put8(vxc::opvx);
        for (uint32_t w : e.words)
            put32(w);
        r.events.push_back(e);
    }
}

// ------------------------------------------------------------ checking

std::string read_all(const std::string &path) {
    std::string data;
    FILE *in = fopen(path.c_str(), "rb");
    if (!in)
        return data;
    char chunk[1 << 16];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, in)) > 0)
        data.append(chunk, n);
    fclose(in);
    return data;
}

// The store's entries by their hash: where each one's texels begin.
std::map<std::string, size_t> storeindex(const std::string &store) {
    std::map<std::string, size_t> index;
    CHECK(store.size() >= 8 && memcmp(store.data(), vxc::store_signature, 8) == 0,
          "the store has no signature");
    for (size_t at = vxc::file_header_length; at + vxc::store_header <= store.size();) {
        uint32_t width, height;
        memcpy(&width, store.data() + at, 4);
        memcpy(&height, store.data() + at + 4, 4);
        std::string key = std::to_string(width) + "x" + std::to_string(height) + ":" +
                          store.substr(at + 8, 16);
        size_t texels = at + vxc::store_header, next = texels + (size_t)width * height * 4;
        CHECK(next <= store.size(), "the store ends inside an entry");
        CHECK(!index.count(key), "an image is in the store twice");
        index[key] = texels;
        at = next;
    }
    return index;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

void check(const session &r, const std::string &store,
           const std::map<std::string, size_t> &index) {
    FILE *in = fopen(r.file.c_str(), "rb");
    CHECK(in, "no %s", r.file.c_str());
    if (!in)
        return;
    // Ended by the full disk before its first write.
    if (r.cut && fseek(in, 0, SEEK_END) == 0 && ftell(in) == 0) {
        fclose(in);
        return;
    }
    rewind(in);
    std::string script;
    char *text = nullptr;
    size_t length = 0;
    FILE *out = open_memstream(&text, &length);
    conversion result;
    bool ok = convert_capture(in, out, result);
    fclose(in);
    fclose(out);
    script.assign(text, length);
    free(text);
    CHECK(ok, "%s: %s", r.file.c_str(), result.error.c_str());
    CHECK(!result.truncated, "%s ends inside a record", r.file.c_str());
    std::map<std::string, const named_image *> named;
    for (const named_image &image : result.images)
        named[image.file] = &image;
    size_t next = 0;
    for (const std::string &line : lines(script)) {
        bool vx = line.rfind("x_vx ", 0) == 0, load = line.rfind("x_loadtexturelevel ", 0) == 0;
        if (!vx && !load)
            continue;
        CHECK(next < r.events.size(), "%s holds more than was recorded: %s", r.file.c_str(),
              line.c_str());
        if (next >= r.events.size())
            return;
        const event &e = r.events[next++];
        if (!e.upload) {
            std::string expected = "x_vx";
            for (uint32_t w : e.words)
                expected += " " + floattext(w);
            CHECK(vx && line == expected, "%s: vertex %zu is\n  %s\nnot\n  %s", r.file.c_str(),
                  next - 1, line.c_str(), expected.c_str());
            continue;
        }
        CHECK(load, "%s: event %zu is %s, not an upload", r.file.c_str(), next - 1,
              line.c_str());
        std::string file = line.substr(line.rfind(' ') + 1);
        auto image = named.find(file);
        CHECK(image != named.end(), "%s: upload %zu names %s", r.file.c_str(), next - 1,
              file.c_str());
        if (image == named.end())
            continue;
        CHECK(image->second->width == e.width && image->second->height == e.height,
              "%s: upload %zu has the wrong size", r.file.c_str(), next - 1);
        std::string key = std::to_string(e.width) + "x" + std::to_string(e.height) + ":" +
                          std::string((const char *)image->second->hash, 16);
        auto entry = index.find(key);
        CHECK(entry != index.end(), "%s: upload %zu's image %s is not in the store",
              r.file.c_str(), next - 1, file.c_str());
        if (entry == index.end())
            continue;
        const unsigned char *texels = (const unsigned char *)store.data() + entry->second;
        bool same = true;
        for (uint32_t i = 0; i < e.width * e.height && same; i++) {
            uint32_t value;
            memcpy(&value, texels + 4 * (size_t)i, 4);
            same = value == (i == 0 && e.marker ? e.marker : texel(e.content, i));
        }
        CHECK(same, "%s: upload %zu's stored texels differ from the host's", r.file.c_str(),
              next - 1);
    }
    CHECK(r.cut || next == r.events.size(), "%s holds %zu of %zu events", r.file.c_str(), next,
          r.events.size());
}

uint64_t filesize(const std::string &path) {
    struct stat about;
    return stat(path.c_str(), &about) == 0 ? (uint64_t)about.st_size : 0;
}

void limitfiles(uint64_t bytes) {
    struct rlimit limit = {(rlim_t)bytes, RLIM_INFINITY};
    if (bytes == 0)
        limit.rlim_cur = RLIM_INFINITY;
    setrlimit(RLIMIT_FSIZE, &limit);
}

void hung(int) {
    static const char text[] = "pipeline stress: the capture hung\n";
    (void)!write(2, text, sizeof text - 1);
    _exit(2);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s FOLDER SECONDS QUEUE_MEGABYTES SEED\n", argv[0]);
        return 64;
    }
    std::string folder = argv[1];
    int seconds = atoi(argv[2]);
    uint32_t seed = (uint32_t)strtoul(argv[4], nullptr, 10);
    std::string remove = "rm -rf '" + folder + "'";
    if (system(remove.c_str()) != 0)
        return 1;
    // A full disk: writes past the limit fail (EFBIG) instead of ending
    // the process.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGALRM, hung);
    alarm((unsigned)seconds * 3 + 120);
    setlogpath((folder + "/capture.log").c_str());
    set_image_folder(folder.c_str());
    if (!set_queue_size((uint32_t)atoi(argv[3]))) {
        fprintf(stderr, "pipeline stress: no queue of %s MiB\n", argv[3]);
        return 64;
    }
    std::mt19937 random(seed);
    std::vector<session> recordings;
    std::vector<event> uploads;
    time_t until = time(nullptr) + seconds;
    size_t total = 0, fills = 0;
    // Until the time is up, or the store reaches some 300 MB.
    while ((time(nullptr) < until && filesize(folder + "/images.vxi") < (300u << 20)) ||
           recordings.size() < 4) {
        session r;
        r.file = folder + "/capture-" + std::to_string(recordings.size() + 1) + ".vxc";
        r.cut = false;
        std::string name = r.file.substr(folder.size() + 1);
        if (!open_recording(folder.c_str(), name.c_str())) {
            CHECK(false, "cannot open %s", r.file.c_str());
            break;
        }
        createtextures();
        bool fill = random() % 5 == 0;
        if (fill) {
            // The disk fills some way into this recording.
            fills++;
            uint64_t now = filesize(folder + "/images.vxi");
            limitfiles(now + 1 + random() % (4u << 20));
        }
        uint32_t steps = 20 + random() % 200;
        for (uint32_t s = 0; s < steps; s++) {
            uint32_t what = random() % 100;
            if (what < 45)
                vertices(random, r);
            else if (what < 83)
                upload(random, r, uploads);
            else if (what < 85)
                burst(random, r, uploads);
            else if (what < 97)
                flush_recording();
            else
                settle_recording();
        }
        for (const event &e : r.events)
            if (e.upload)
                uploads.push_back(e);
        r.cut = fill || !recording();
        // Ended in one of the ways the capture ends a recording.
        switch (random() % 3) {
        case 0: close_recording(); break;
        case 1: stop_capture("the stress test ends it", 0); break;
        default: close_on_unload(false); break;
        }
        if (fill)
            limitfiles(0);
        total += r.events.size();
        recordings.push_back(r);
    }
    close_on_unload(false);
    close_image_store();
    std::string store = read_all(folder + "/images.vxi");
    std::map<std::string, size_t> index = storeindex(store);
    for (const session &r : recordings)
        check(r, store, index);
    std::string log = read_all(folder + "/capture.log");
    CHECK(log.find("the texel queue is full") != std::string::npos,
          "the queue never filled:\n%s", log.c_str());
    printf("pipeline stress: %zu recordings (%zu with a full disk), %zu events, %zu uploads, "
           "%zu images stored (%zu bytes): %s\n",
           recordings.size(), fills, total, uploads.size(), index.size(), store.size(),
           failures ? "FAILED" : "every one as the host made it");
    // The folder stays for a look when something failed.
    if (!failures && system(remove.c_str()) != 0)
        return 1;
    return failures ? 1 : 0;
}
