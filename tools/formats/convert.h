// The one reader of captures (vxcformat.h): turns the capture's binary
// record into a call script, the form people read, edit and play, and
// makes the PNG files the script names from the folder's image store.
// Portable: the converter program runs on the developer's machine, the host
// converts under Wine, and the Wine tests link the same code.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

// An image that the script names, as the image store holds it.
struct named_image {
    uint32_t width, height;
    unsigned char hash[16];
    std::string file;  // tex-WxH-HASH.png
    // The frame (x_readfb) that the first upload of the image comes before,
    // counted from 1: the first that it may touch.
    uint64_t first_frame = 1;
};

struct conversion {
    uint64_t records = 0;
    uint64_t frames = 0;  // the x_readfb records
    uint32_t version = 0; // the capture's format version
    std::vector<named_image> images; // each once, in the order first named
    // The input ends inside a record, as a capture of a host that was
    // killed may: everything before it was converted.
    bool truncated = false;
    uint64_t offset = 0;  // where the input stopped
    std::string error;    // non-empty: not a capture, or a broken one
};

// One record of a capture as its reader hands it out, checked.
struct capture_record {
    enum kind { call, size, comment } what = call;
    int ordinal = 0;  // a call: its ordinal in valdorix_exports.h
    // A call's i, f and t argument words in order (x_vx: its 14 words,
    // x_loadtexturelevel: handle and level); size: width and height.
    uint32_t words[14];
    int count = 0;
    int32_t created = 0;  // x_createtexture: the handle it returned
    // x_loadtexturelevel: an image of the store, else the placeholder of an
    // upload that read no texels.
    bool image = false;
    uint32_t width = 0, height = 0;
    unsigned char hash[16];
    std::string text;  // a comment, in printable ASCII
};

// The one reader of captures: the records of a capture one at a time,
// each checked as it is read, in the memory of one buffer whatever the
// capture's length.  The call script is written from them, and the host
// plays them directly.
class capture_reader {
public:
    // result gets the counts, and where and why the reading ended.
    capture_reader(FILE *in, conversion &result);
    ~capture_reader();
    capture_reader(const capture_reader &) = delete;
    capture_reader &operator=(const capture_reader &) = delete;
    // The header; false with result.error when it is no capture of this build.
    bool open();
    // The next record; false at the end (result.truncated when the input
    // ends inside a record) or at a broken record (result.error).
    bool next(capture_record &record);

private:
    bool broken(const std::string &what);
    bool cut();
    bool counted();
    conversion &result_;
    struct state;
    state *s;
};

// tex-WxH-HASH.png, the file name of an image of the store.
std::string image_file_name(uint32_t width, uint32_t height, const unsigned char *hash);
// An export's name and its argument kinds (valdorix_exports.h), by ordinal.
const char *call_name(int ordinal);
const char *call_arguments(int ordinal);

// Whether the first bytes are the capture's signature.
bool iscapture(const unsigned char *start, size_t length);

// Reads the whole capture from in and writes the script to out.  Returns
// false with result.error set when the input is not a capture, one of a
// newer format, or holds a record that no capture writes; what came before
// is written all the same.  A write error on out is for the caller to find
// with ferror.
bool convert_capture(FILE *in, FILE *out, conversion &result);

// What make_image_files found.
struct image_files {
    std::vector<const named_image *> damaged; // their texels do not match their hash
    std::string store_damaged;  // non-empty: why the store itself cannot be read as one
    std::string note;           // images the store lacks, or a file that cannot be written
};

// Makes folder/tex-WxH-HASH.png for each image that the folder does not
// hold yet, from the image store (store: the path of images.vxi).  Every
// image named is read and checked against its hash; a damaged one is
// written only when force is set.  false when any image is damaged, the
// store is, or a note was made; the files made before it stay.
bool make_image_files(const std::string &store, const std::string &folder,
                      const std::vector<named_image> &images, bool force, image_files &found);

// A capture folder's image store read as its images are needed (a capture
// played directly): an index of its entries made in one pass over their
// headers, then each image's texels read when asked for and checked
// against its hash the first time.
class image_store {
public:
    image_store() = default;
    ~image_store();
    image_store(const image_store &) = delete;
    image_store &operator=(const image_store &) = delete;
    // false with why when the store cannot be read or is damaged as a whole;
    // one cut short in its last entry holds the entries before it.
    bool open(const std::string &path, std::string &why);
    // After open: whether the file was there to be read (else why says it
    // is missing).
    bool opened() const { return file_open; }
    enum found { found_image, not_held, damaged, unreadable };
    // The texels of the image of that size and hash.  damaged: they no
    // longer match their hash (they are in texels all the same).
    found texels(uint32_t width, uint32_t height, const unsigned char *hash,
                 std::vector<uint8_t> &texels);

private:
    struct state;
    state *s = nullptr;
    bool file_open = false;
};

// The conversion driver of valdorix-script and of the host: the capture
// at job.capture into out (named outname in messages), then the PNG files
// of its images into job.image_folder from the store beside the capture.
struct capture_job {
    std::string capture;
    std::string image_folder;  // empty: no images are made
    bool force = false;        // damaged images are written, with a note
};
struct capture_outcome {
    // 0 converted, 1 the capture cannot be read or the script cannot be
    // written, 2 a broken capture, one of a newer format, or damaged images
    int status = 0;
    std::string error;               // status != 0: one line
    std::vector<std::string> notes;  // what the user should know all the same
    conversion result;
};
void convert_capture_file(const capture_job &job, FILE *out, const std::string &outname,
                          capture_outcome &outcome);

// What the first bytes of a file say it is: a capture, a call script
// (text), something else, or nothing readable.
enum file_kind { kind_capture, kind_script_text, kind_other, kind_unreadable };
file_kind sniff_capture(const std::string &path);

// A float as the script writes it, from its bits alone: integral values as
// integers, the two quiet NaNs without payload as nan and -nan, any other
// NaN as bits:XXXXXXXX, infinities as inf and -inf, the rest as a C
// hex-float.  Every form reads back to the same bits.
std::string floattext(uint32_t bits);
