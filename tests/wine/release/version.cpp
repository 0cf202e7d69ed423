// The version resource and PE headers of both DLLs, read as a user's tools
// read them: GetFileVersionInfoA and VerQueryValueA, and the file's own
// headers.  The version they show must be the one the host shows, the
// number at the end of the information record's name.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>

#include "winetest.h"

namespace {

// The label names the DLL in failure traces and also selects the description expected of it. The
// filename is kept apart from the path because the resource strings and the debug link are
// compared with it, wherever the file was opened from.
struct shippeddll {
    const char *label;
    std::string path;
    const char *filename;
};

std::vector<shippeddll> shipped() {
    return {{"plug-in", vx::dllpath(), "valdorix_opengl.dll"},
            {"capture", VXCAPTURE, "valdorix_capture.dll"}};
}

// The four numbers after the last " V" of the record's name.
struct version {
    // A name supplies three numbers, so the fourth stays 0 and is compared as 0 in the resource.
    unsigned words[4] = {0, 0, 0, 0};
    bool ok = false;
};

// Parses from the last V and accepts only three numbers with nothing after them. The %n conversion
// stores the characters consumed and does not count towards the result of 3. For "Plugin V1.0.2"
// used is 5 and at[6] is the terminator; with " beta" behind it at[6] is a space and ok stays
// false. A refused name may leave some words filled, so check ok before using them.
version versionofname(const char *name) {
    version v;
    const char *at = strrchr(name, 'V');
    int used = 0;
    if (at && sscanf(at + 1, "%u.%u.%u%n", &v.words[0], &v.words[1],
                     &v.words[2], &used) == 3)
        v.ok = at[1 + used] == 0;
    return v;
}

std::string dotted(const version &v) {
    char text[64];
    snprintf(text, sizeof text, "%u.%u.%u.%u", v.words[0], v.words[1],
             v.words[2], v.words[3]);
    return text;
}

// The whole version block of a file, and what VerQueryValueA finds in it.
struct versionblock {
    // The pointer that fixed() returns points into this buffer, so the block must outlive it and
    // must not be read again while it is in use.
    std::vector<char> data;
    bool read(const std::string &path) {
        DWORD ignored = 0;
        // A size of 0 means failure; returning at once leaves the error code for the caller's
        // message.
        DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
        if (size == 0)
            return false;
        data.resize(size);
        return GetFileVersionInfoA(path.c_str(), 0, size, data.data()) != 0;
    }
    const VS_FIXEDFILEINFO *fixed() {
        void *value = nullptr;
        UINT length = 0;
        // The path of a single backslash asks for the root block, which holds the fixed file
        // information.
        if (!VerQueryValueA(data.data(), "\\", &value, &length) ||
            length < sizeof(VS_FIXEDFILEINFO))
            return nullptr;
        return static_cast<const VS_FIXEDFILEINFO *>(value);
    }
    // The first translation names the string table that readers show.
    std::string tablename() {
        void *value = nullptr;
        UINT length = 0;
        // One translation is two 16-bit words, language and code page, hence the minimum of 4
        // bytes.
        if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", &value,
                            &length) ||
            length < 4)
            return "";
        const WORD *pair = static_cast<const WORD *>(value);
        char name[32];
        // Four hex digits each, zero padded: language 0x0409 and code page 0x04b0 make "040904b0".
        snprintf(name, sizeof name, "%04x%04x", pair[0], pair[1]);
        return name;
    }
    std::string text(const std::string &field) {
        std::string key = "\\StringFileInfo\\" + tablename() + "\\" + field;
        void *value = nullptr;
        UINT length = 0;
        // The placeholder lets a lacking field fail its comparison with a readable value instead
        // of ending the test.
        if (!VerQueryValueA(data.data(), key.c_str(), &value, &length))
            return "(missing)";
        return static_cast<const char *>(value);
    }
};

std::vector<unsigned char> readfile(const std::string &path) {
    // Binary mode keeps Windows from translating line ends, which would shift every header offset.
    // A file that cannot be opened yields an empty vector, which the caller's size check refuses.
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

TEST(version, name_ends_in_a_version_number) {
    version v = versionofname(vx::theplugin().p_getinfo()->name);
    ASSERT_TRUE(v.ok) << vx::theplugin().p_getinfo()->name;
    // A name that does not end in the number, or carries more, is refused.
    for (const char *bad : {"Plugin V1.0", "Plugin V1.0.2 beta", "Plugin"})
        EXPECT_FALSE(versionofname(bad).ok) << bad;
}

TEST(version, both_dlls_show_the_version_of_the_name) {
    const char *name = vx::theplugin().p_getinfo()->name;
    version v = versionofname(name);
    ASSERT_TRUE(v.ok) << name;
    for (const shippeddll &dll : shipped()) {
        SCOPED_TRACE(dll.label);
        versionblock block;
        // A failed ASSERT leaves the whole test, so a DLL later in the list is then not examined.
        ASSERT_TRUE(block.read(dll.path)) << dll.path << ": error " << GetLastError();
        const VS_FIXEDFILEINFO *fixed = block.fixed();
        ASSERT_NE(fixed, nullptr);
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        DWORD high = (v.words[0] << 16) | v.words[1];
        DWORD low = (v.words[2] << 16) | v.words[3];
        EXPECT_EQ(fixed->dwFileVersionMS, high);
        EXPECT_EQ(fixed->dwFileVersionLS, low);
        EXPECT_EQ(fixed->dwProductVersionMS, high);
        EXPECT_EQ(fixed->dwProductVersionLS, low);
        EXPECT_EQ(fixed->dwFileType, (DWORD)VFT_DLL);
        // Only the flag bits that the mask marks as valid count.
        EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u)
            << "no debug, pre-release or patched flag";
        EXPECT_EQ(block.text("FileVersion"), dotted(v));
        EXPECT_EQ(block.text("ProductVersion"), dotted(v));
    }
}

TEST(version, string_fields_name_this_project) {
    const std::string name = vx::theplugin().p_getinfo()->name;
    for (const shippeddll &dll : shipped()) {
        SCOPED_TRACE(dll.label);
        versionblock block;
        ASSERT_TRUE(block.read(dll.path)) << dll.path;
        EXPECT_EQ(block.tablename(), "040904b0") << "US English, Unicode";
        std::string file = dll.filename;
        EXPECT_EQ(block.text("OriginalFilename"), file);
        // Dropping the last four characters removes ".dll".
        EXPECT_EQ(block.text("InternalName"), file.substr(0, file.size() - 4));
        EXPECT_EQ(block.text("ProductName"), "valdorix-opengl");
        EXPECT_EQ(block.text("CompanyName"), "The valdorix-opengl developers");
        EXPECT_NE(block.text("LegalCopyright").find("MIT License"),
                  std::string::npos)
            << block.text("LegalCopyright");
        std::string description = block.text("FileDescription");
        // The label is a char pointer, so one side is made a std::string to compare the text and
        // not the addresses.
        if (dll.label == std::string("plug-in"))
            EXPECT_EQ(description, name) << "Explorer shows what the host shows";
        else
            EXPECT_EQ(description, "Call capture for the " + name);
    }
}

// The headers a user's tools show and a reproducible build must fix: GUI
// subsystem, no time stamp, the symbols moved out to NAME.dll.debug.
TEST(version, headers_show_a_gui_dll_without_time_stamp_or_debug_sections) {
    for (const shippeddll &dll : shipped()) {
        SCOPED_TRACE(dll.label);
        std::vector<unsigned char> image = readfile(dll.path);
        ASSERT_GT(image.size(), sizeof(IMAGE_DOS_HEADER)) << dll.path;
        auto dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(image.data());
        ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
        // The headers must lie wholly inside the image before the cast below reads them.
        ASSERT_LT((size_t)dos->e_lfanew + sizeof(IMAGE_NT_HEADERS32), image.size());
        auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(image.data() +
                                                               dos->e_lfanew);
        ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
        EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
        EXPECT_EQ(nt->FileHeader.TimeDateStamp, 0u);
        EXPECT_TRUE(nt->FileHeader.Characteristics & IMAGE_FILE_DLL);
        EXPECT_EQ(nt->FileHeader.NumberOfSymbols, 0u) << "stripped";
        const IMAGE_DATA_DIRECTORY &exports =
            nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        EXPECT_NE(exports.Size, 0u);
        // Names longer than 8 bytes (".gnu_debuglink") are "/N", an offset
        // into the string table that follows the (empty) symbol table.
        size_t strings = nt->FileHeader.PointerToSymbolTable +
                         18 * (size_t)nt->FileHeader.NumberOfSymbols;
        // The section table follows the optional header; the loop steps this pointer together with
        // i.
        auto section = IMAGE_FIRST_SECTION(nt);
        std::string link;
        for (int i = 0; i < nt->FileHeader.NumberOfSections; i++, section++) {
            const char *raw = reinterpret_cast<const char *>(section->Name);
            // A name of exactly 8 bytes has no terminator, so the length is bounded.
            std::string sname(raw, strnlen(raw, 8));
            if (sname[0] == '/') {
                // The offset counts from the start of the string table, including its own size
                // field, so "/4" is the first string.
                size_t at = strings + strtoul(sname.c_str() + 1, nullptr, 10);
                ASSERT_LT(at, image.size()) << sname;
                sname = reinterpret_cast<const char *>(image.data() + at);
            }
            // Six characters catch .debug_info and its kin but let .gnu_debuglink through.
            EXPECT_NE(sname.substr(0, 6), ".debug") << "a debug section is left";
            // The section begins with the debug file's name as a terminated string, so the
            // conversion stops before the checksum behind it.
            if (sname == ".gnu_debuglink" &&
                section->PointerToRawData < image.size())
                link = reinterpret_cast<const char *>(image.data() +
                                                      section->PointerToRawData);
        }
        // If no such section was found, link is still empty and this fails.
        EXPECT_EQ(link, std::string(dll.filename) + ".debug")
            << "the link to the debug file";
    }
}

} // namespace
