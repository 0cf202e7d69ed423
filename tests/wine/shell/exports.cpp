// The export table: 38 functions by undecorated name at fixed ordinals,
// and nothing else.
#include <string.h>

#include <algorithm>
#include <map>
#include <set>

#include "winetest.h"

namespace {

// The host's table, from valdorix_exports.h: p_getinfo and x_open first,
// the rest in ascending byte order of name.
const std::map<int, std::string> expectedexports = {
#define VX_ENTRY(ordinal, name, result, args) {ordinal, #name},
    VX_EXPORTS(VX_ENTRY)
#undef VX_ENTRY
};

// The export directory of a loaded module, read from its PE headers.
struct exporttable {
    DWORD base = 0, functions = 0;
    std::map<std::string, int> ordinals; // by name
};

exporttable readexports(HMODULE module) {
    const BYTE *image = reinterpret_cast<const BYTE *>(module);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(image);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(image + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    auto ex = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(
        image + dir.VirtualAddress);
    auto names = reinterpret_cast<const DWORD *>(image + ex->AddressOfNames);
    auto indices =
        reinterpret_cast<const WORD *>(image + ex->AddressOfNameOrdinals);
    exporttable t;
    t.base = ex->Base;
    t.functions = ex->NumberOfFunctions;
    for (DWORD i = 0; i < ex->NumberOfNames; i++)
        t.ordinals[reinterpret_cast<const char *>(image + names[i])] =
            (int)(ex->Base + indices[i]);
    return t;
}

TEST(exports, table_orders_the_rest_by_name_bytes) {
    // The table itself follows the rule it states: ordinals 3..38 ascend
    // in byte order of name.
    for (int i = 3; i < 38; i++)
        EXPECT_LT(strcmp(expectedexports.at(i).c_str(),
                         expectedexports.at(i + 1).c_str()),
                  0)
            << i;
}

TEST(exports, loadlibrary_loads_the_dll) {
    HMODULE module = vx::loadplugin();
    ASSERT_NE(module, nullptr)
        << vx::dllpath() << ": error " << GetLastError();
    EXPECT_EQ(vx::theplugin().module, module) << "a second load, same module";
    FreeLibrary(module);
}

TEST(exports, every_export_resolves_by_name_and_by_ordinal_to_the_same_address) {
    HMODULE module = vx::theplugin().module;
    for (const auto &e : expectedexports) {
        FARPROC byname = GetProcAddress(module, e.second.c_str());
        FARPROC byordinal = GetProcAddress(module, MAKEINTRESOURCEA(e.first));
        EXPECT_NE(byname, nullptr) << e.second;
        EXPECT_EQ(byname, byordinal) << e.second << " at ordinal " << e.first;
    }
}

TEST(exports, the_supports_tables_resolve_the_same) {
    // The harness's own lists must agree with the host's table, or every
    // other test would call the wrong function.
    HMODULE module = vx::theplugin().module;
    vx::plugin byname = vx::resolve_by_name(module);
    vx::plugin byordinal = vx::resolve_by_ordinal(module);
    for (int i = 0; i < vx::exportcount; i++)
        EXPECT_EQ(expectedexports.at(i + 1), vx::export_names[i]);
    EXPECT_EQ((void *)byname.x_open, (void *)byordinal.x_open);
    EXPECT_EQ((void *)byname.x_zrange, (void *)byordinal.x_zrange);
    EXPECT_EQ((void *)byname.p_getinfo, (void *)byordinal.p_getinfo);
    EXPECT_NE((void *)byname.x_vx, nullptr);
}

TEST(exports, the_directory_holds_exactly_the_38_names_and_nothing_else) {
    exporttable t = readexports(vx::theplugin().module);
    EXPECT_EQ(1u, t.base);
    EXPECT_EQ(38u, t.functions) << "no export by ordinal only";
    std::map<std::string, int> expected;
    for (const auto &e : expectedexports)
        expected[e.second] = e.first;
    for (const auto &e : t.ordinals) {
        auto it = expected.find(e.first);
        if (it == expected.end())
            ADD_FAILURE() << "unexpected export " << e.first;
        else
            EXPECT_EQ(it->second, e.second) << e.first;
    }
    for (const auto &e : expected)
        EXPECT_TRUE(t.ordinals.count(e.first)) << "missing export " << e.first;
    EXPECT_EQ(38u, t.ordinals.size());
}

TEST(exports, nothing_beyond_ordinal_38) {
    HMODULE module = vx::theplugin().module;
    EXPECT_EQ(nullptr, GetProcAddress(module, MAKEINTRESOURCEA(39)));
    EXPECT_EQ(nullptr, GetProcAddress(module, "configurebox"));
    EXPECT_EQ(nullptr, GetProcAddress(module, "aboutbox"));
    EXPECT_EQ(nullptr, GetProcAddress(module, "DllMain"));
}

} // namespace
