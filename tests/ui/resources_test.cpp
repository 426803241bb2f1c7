// What PX340.exe carries besides its code, read back from the built file: version block,
// manifest, icon group, and the styles that its templates give the real controls.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include "res/resource.h"
#include "tests/support/ProgramUnderTest.h"

namespace px340::test {
namespace {

// Opens the program file as data, so none of its code runs and the file need not match the
// architecture of the tests. The object owns the module handle and frees it in the destructor,
// which is why copying is deleted: two owners would free it twice.
class ProgramImage {
  public:
    ProgramImage()
        : module_(LoadLibraryExW(ProgramPath().c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~ProgramImage() {
        if (module_) FreeLibrary(module_);
    }
    ProgramImage(const ProgramImage&) = delete;
    ProgramImage& operator=(const ProgramImage&) = delete;

    // Copies the resource's bytes out of the mapped file, so the result may outlive the object;
    // the manifest and icon tests rely on this when they call it on a temporary. A resource that
    // is not found gives an empty string, which the callers' size and content checks then report.
    std::string Resource(int id, int type) const {
        HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
        if (!found) return {};
        auto bytes = static_cast<const char*>(LockResource(LoadResource(module_, found)));
        // The length is passed explicitly because binary resources hold zero bytes, at which a
        // plain C string would stop.
        return std::string(bytes, SizeofResource(module_, found));
    }

  private:
    HMODULE module_;
};

// Loads the version resource once and answers lookups from that buffer. Pointers from Value() lead
// into data_, so they hold good only while the block lives. If the file has no version resource,
// the size is 0, the buffer stays empty and lookups return null.
class VersionBlock {
  public:
    VersionBlock() {
        DWORD size = GetFileVersionInfoSizeW(ProgramPath().c_str(), nullptr);
        data_.resize(size);
        if (size) GetFileVersionInfoW(ProgramPath().c_str(), 0, size, data_.data());
    }
    // Looks up one path in the loaded block; a lone backslash asks for the fixed part. Null means
    // there is no block or no such path, and `length` is left untouched then.
    const void* Value(const std::wstring& path, UINT* length = nullptr) const {
        void* value = nullptr;
        UINT size = 0;
        if (data_.empty() ||
            !VerQueryValueW(const_cast<char*>(data_.data()), path.c_str(), &value, &size))
            return nullptr;
        if (length) *length = size;
        return value;
    }
    // The folder name joins language and code page in hexadecimal: 0409 is US English and 04e4 is
    // 1252, the same pair that the Translation test expects. A string stored under another pair
    // therefore counts as missing, and the marker text shows up in the failed comparison instead
    // of a null pointer being read.
    std::wstring String(const wchar_t* name) const {
        UINT length = 0;
        auto text = static_cast<const wchar_t*>(
            Value(std::wstring(L"\\StringFileInfo\\040904e4\\") + name, &length));
        return text ? std::wstring(text) : std::wstring(L"<missing>");
    }

  private:
    std::vector<char> data_;
};

TEST(VersionBlock, FixedPartIsReleaseApplicationOneZeroZeroOne) {
    VersionBlock block;
    auto fixed = static_cast<const VS_FIXEDFILEINFO*>(block.Value(L"\\"));
    ASSERT_TRUE(fixed);
    // Each version is split over two DWORDs with one part per 16-bit half: 0x00010000 gives 1.0
    // and 0x00000001 gives 0.1, together 1.0.0.1.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
    // Zero flags mean that the file is marked neither as a debug build nor as a prerelease.
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST(VersionBlock, UsEnglishStringsNameTheProgram) {
    VersionBlock block;
    // The value is an array of WORD pairs, language first and code page second; the first pair is
    // the one checked.
    auto translation = static_cast<const WORD*>(block.Value(L"\\VarFileInfo\\Translation"));
    ASSERT_TRUE(translation);
    EXPECT_EQ(translation[0], 0x409);
    EXPECT_EQ(translation[1], 1252);
    const std::pair<const wchar_t*, const wchar_t*> kStrings[] = {
        {L"InternalName", L"PX340.exe"},
        {L"OriginalFilename", L"PX340.exe"},
        {L"FileVersion", L"1.0.0.1"},
        {L"ProductVersion", L"1.0.0.1"},
    };
    for (auto [name, value] : kStrings) EXPECT_EQ(block.String(name), value) << name;
    for (const wchar_t* placeholder :
         {L"CompanyName", L"FileDescription", L"LegalCopyright", L"ProductName"})
        EXPECT_NE(block.String(placeholder).find(L"TODO:"), std::wstring::npos) << placeholder;
}

// The architecture the program under test was built for: this build's, unless the test is
// pointed at another build's program (PX340_EXPECTED_ARCH).
std::string ExpectedArchitecture() {
    const char* named = std::getenv("PX340_EXPECTED_ARCH");
    // A variable that is set but empty counts as unset, so the value compiled into the tests is
    // used.
    return named && *named ? named : PX340_EXPECTED_ARCH;
}

// Searches the manifest as plain text rather than parsing it, so the attributes may stand in any
// order, but their spelling and quotes must match exactly.
TEST(Manifest, AsksForCommonControlsSixOnThisArchitecture) {
    std::string manifest = ProgramImage().Resource(1, 24);
    const std::string arch = "processorArchitecture=\"" + ExpectedArchitecture() + "\"";
    for (const std::string& part :
         {std::string("name=\"Microsoft.Windows.PX340\""), std::string("version=\"1.0.0.0\""),
          std::string("type=\"win32\""), std::string("<description>"),
          std::string("name=\"Microsoft.Windows.Common-Controls\""),
          std::string("version=\"6.0.0.0\""), std::string("publicKeyToken=\"6595b64144ccf1df\""),
          std::string("language=\"*\"")})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    // The architecture has to appear twice, for the program's own identity and for the common
    // controls dependency. The second search starts one character past the first hit, so the same
    // text is not counted again. The assertion between them matters: npos + 1 wraps to 0 and would
    // search from the start.
    std::size_t first = manifest.find(arch);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(manifest.find(arch, first + 1), std::string::npos) << "dependency's " << arch;
}

#pragma pack(push, 2)
// One entry as it is stored in the icon group. Packing to 2 bytes keeps it at 4 + 2 + 2 + 4 + 2 =
// 14 bytes; with default alignment it would grow to 16, and each further entry would be read
// another 2 bytes off.
struct GroupIconEntry {
    BYTE width, height, colourCount, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST(IconGroup, HoldsFourSizesAtFourDepths) {
    std::string group = ProgramImage().Resource(IDR_MAINFRAME, 14);
    // The group starts with a 6-byte header whose last WORD, at offset 4, is the entry count. The
    // check must come before that WORD is copied.
    ASSERT_GE(group.size(), 6u);
    WORD count = 0;
    memcpy(&count, group.data() + 4, sizeof count);
    ASSERT_EQ(count, 16);
    // With 16 entries this is 6 + 16 * 14 = 230 bytes. An exact match keeps the reads in the loop
    // inside the resource and rules out trailing data.
    ASSERT_EQ(group.size(), 6 + count * sizeof(GroupIconEntry));
    std::set<std::pair<int, int>> found;
    for (WORD i = 0; i < count; ++i) {
        GroupIconEntry entry;
        // Copied rather than cast, since the bytes of a string give no promise of alignment for
        // the struct.
        memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
        EXPECT_EQ(entry.width, entry.height);
        found.insert({entry.width, entry.bitCount});
    }
    std::set<std::pair<int, int>> expected;
    for (int size : {16, 24, 32, 48})
        for (int depth : {4, 8, 24, 32}) expected.insert({size, depth});
    // Four sizes at four depths make 16 pairs, as many as there are entries. A duplicate entry
    // would collapse in the set and leave it one pair short, so equality also proves that no pair
    // occurs twice.
    EXPECT_EQ(found, expected);
}

// A dialog template's caption and number of controls, read from its extended header.
struct TemplateHeader {
    std::wstring caption;
    int controls = -1;
};

// Walks an extended dialog template: a fixed part of 26 bytes, then menu, class and caption, each
// of varying length. Bytes that are too short or lack the extended signature give the default
// header, with an empty caption and -1 controls, so a missing dialog fails both comparisons in the
// test.
TemplateHeader ReadTemplate(const std::string& bytes) {
    TemplateHeader header;
    // Reads a WORD at a byte offset and gives 0 past the end, so a truncated template ends the
    // scans below instead of being read out of bounds.
    auto word = [&](std::size_t at) {
        WORD value = 0;
        if (at + 2 <= bytes.size()) memcpy(&value, bytes.data() + at, 2);
        return value;
    };
    if (bytes.size() < 26 || word(0) != 1 || word(2) != 0xFFFF) return header;
    // The control count sits at offset 16, after the version, signature, help id, extended style
    // and style. The position and size, four WORDs from offset 18, complete the 26 bytes.
    header.controls = word(16);
    std::size_t at = 26;
    // The menu and the class: none, an ordinal, or a string.
    for (int field = 0; field < 2; ++field) {
        if (word(at) == 0) {
            at += 2;
        } else if (word(at) == 0xFFFF) {
            // The marker 0xFFFF is followed by one WORD with the ordinal, so the field takes 4
            // bytes.
            at += 4;
        } else {
            while (at < bytes.size() && word(at) != 0) at += 2;
            // Steps over the string's closing zero, so that the next field starts at the right
            // WORD.
            at += 2;
        }
    }
    for (; at + 2 <= bytes.size() && word(at) != 0; at += 2) header.caption += wchar_t(word(at));
    return header;
}

TEST(Templates, BothDialogsAreInTheImage) {
    struct Row {
        int id;
        const wchar_t* caption;
        int controls;
    };
    const Row kRows[] = {{IDD_LINK_DIALOG, L"PX340", 12}, {IDD_ABOUTBOX, L"About PX340", 4}};
    ProgramImage image;
    for (const Row& row : kRows) {
        SCOPED_TRACE(testing::Message() << "template " << row.id);
        TemplateHeader header = ReadTemplate(image.Resource(row.id, 5));
        EXPECT_EQ(header.caption, row.caption);
        EXPECT_EQ(header.controls, row.controls);
    }
}

// What one control must show: every bit of `present` and `exPresent`, no bit of `absent`, and a
// border if `bordered` is true. A false `bordered` asks nothing.
struct StyleRow {
    int id;
    bool bordered;
    LONG present;
    LONG absent;
    LONG exPresent;
};

// Reads the styles from live windows of the running program, so it sees what the controls ended up
// with after creation, not just what the template states.
TEST(Templates, GiveTheControlsTheirStyles) {
    ProgramUnderTest program;
    ASSERT_TRUE(program.window());
    const LONG field = WS_TABSTOP | ES_AUTOHSCROLL;
    const LONG spin = UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS;
    const StyleRow kRows[] = {
        {IDC_PORT, true, field, ES_MULTILINE, 0},
        {IDC_TERMINAL_ID, true, field, ES_MULTILINE, 0},
        {IDC_PORT_SPIN, false, spin, WS_TABSTOP | UDS_WRAP | UDS_HORZ, 0},
        {IDC_TERMINAL_ID_SPIN, false, spin, WS_TABSTOP | UDS_WRAP | UDS_HORZ, 0},
        {IDC_LOG, true, WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL,
         ES_READONLY | ES_WANTRETURN | WS_HSCROLL, 0},
        {IDC_SET_TIME, false, WS_TABSTOP | BS_MULTILINE | BS_CENTER | BS_VCENTER, 0,
         WS_EX_STATICEDGE | WS_EX_RTLREADING},
    };
    for (const StyleRow& row : kRows) {
        SCOPED_TRACE(testing::Message() << "control " << row.id);
        LONG style = GetWindowLongW(program.Item(row.id), GWL_STYLE);
        // Comparing with the whole mask demands each bit. BS_CENTER, for instance, is 0x300, and a
        // left-aligned button with 0x100 would pass a test for merely non-zero.
        EXPECT_EQ(style & row.present, row.present);
        EXPECT_EQ(style & row.absent, 0);
        LONG exStyle = GetWindowLongW(program.Item(row.id), GWL_EXSTYLE);
        EXPECT_EQ(exStyle & row.exPresent, row.exPresent);
        // The edit control draws a template's border as a sunken client edge in a dialog.
        bool bordered = (style & WS_BORDER) || (exStyle & WS_EX_CLIENTEDGE);
        if (row.bordered) {
            EXPECT_TRUE(bordered);
        }
    }
    LONG style = GetWindowLongW(program.window(), GWL_STYLE);
    const LONG windowStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    EXPECT_EQ(style & windowStyle, windowStyle);
    // The frame can be neither the resizable one nor the dialog's modal one.
    EXPECT_EQ(style & (WS_THICKFRAME | DS_MODALFRAME), 0);
    EXPECT_TRUE(GetWindowLongW(program.window(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
}

}  // namespace
}  // namespace px340::test
