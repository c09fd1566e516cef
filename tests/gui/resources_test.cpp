// The resources of the built Tesmor.exe, read with the exe loaded as a data file:
// dialog 100 control by control, and icon 200's images.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

struct resource_file {
    HMODULE module = nullptr;
    resource_file() {
        const std::string exe = test::native_path(std::string(TESMOR_BIN_DIR) + "/Tesmor.exe");
        module = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    }
    ~resource_file() {
        if (module) FreeLibrary(module);
    }
    const unsigned char* find(LPCSTR type, int id, DWORD* size) const {
        HRSRC r = FindResourceA(module, MAKEINTRESOURCEA(id), type);
        if (!r) return nullptr;
        *size = SizeofResource(module, r);
        return static_cast<const unsigned char*>(LockResource(LoadResource(module, r)));
    }
};

// Reads a DLGTEMPLATEEX: little-endian words, texts as UTF-16, items DWORD-aligned.
class reader {
public:
    explicit reader(const unsigned char* base) : base_(base), at_(base) {}
    WORD word() {
        WORD w;
        std::memcpy(&w, at_, 2);
        at_ += 2;
        return w;
    }
    DWORD dword() {
        DWORD d;
        std::memcpy(&d, at_, 4);
        at_ += 4;
        return d;
    }
    short signed_word() { return static_cast<short>(word()); }
    // A text, or an ordinal (0xFFFF then the number) written as "#number".
    std::string text() {
        WORD c = word();
        if (c == 0xFFFF) return std::string(1, '#').append(std::to_string(word()));
        std::string s;
        for (; c != 0; c = word()) s += c < 0x80 ? static_cast<char>(c) : c == 0xBB ? '\xBB' : '?';
        return s;
    }
    void align(std::size_t n) {
        while ((at_ - base_) % n) ++at_;
    }

private:
    const unsigned char* base_;
    const unsigned char* at_;
};

struct item {
    int id;
    std::string cls;  // window class, or "#0x80" style ordinal: button, edit, static
    std::string text;
    short x, y, cx, cy;
    DWORD style, exstyle;
};

// Dialog classes by ordinal.
const std::string button = "#128", edit = "#129", static_text = "#130";

// A predefined class named in the template is the same control as its ordinal.
std::string predefined_class(std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "button") return button;
    if (name == "edit") return edit;
    if (name == "static") return static_text;
    return name;
}

constexpr DWORD push = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD field = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_LEFT | ES_READONLY | ES_AUTOHSCROLL;
constexpr DWORD check = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX | BS_FLAT;
constexpr DWORD label = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT;
constexpr DWORD group = WS_CHILD | WS_VISIBLE | BS_GROUPBOX;
constexpr DWORD edge = WS_EX_STATICEDGE;

// The template's controls in order, which is the tab order.
const item expected_items[] = {
    {1001, button, "...", 206, 11, 18, 12, push, edge},
    {1002, button, "Rescan", 4, 134, 48, 15, push | WS_DISABLED, edge},
    {1003, button, "Google", 55, 134, 48, 15, push | WS_DISABLED, edge},
    {1004, button, "About", 107, 134, 48, 15, push, edge},
    {1005, button, "Close", 158, 134, 48, 15, push, edge},
    {1006, button, "\xBB", 210, 134, 20, 15, push, edge},
    {1007, edit, "", 10, 12, 191, 10, field, edge},
    {1008, edit, "", 66, 41, 157, 10, field, edge},
    {1009, edit, "", 66, 55, 157, 10, field, edge},
    {1010, edit, "", 66, 68, 157, 10, field, edge},
    {1013, button, "Shell Extension", 75, 116, 62, 10, check, 0},
    {1014, button, "Force SFX scan", 10, 116, 63, 10, check, 0},
    {1015, button, "Load Plugins", 139, 116, 55, 10, check, 0},
    {1011, static_text, "", 10, 95, 115, 10, label, 0},
    {1012, static_text, "", 139, 95, 85, 10, label, 0},
    {-1, button, "File:", 4, 2, 226, 26, group, 0},
    {-1, button, "Information:", 4, 30, 226, 54, group, 0},
    {-1, static_text, "Archive Type:", 10, 41, 53, 10, label, 0},
    {1016, static_text, "Real Extension:", 10, 55, 53, 10, label, 0},
    {-1, static_text, "Copyright:", 10, 68, 53, 10, label, 0},
    {-1, button, "", 4, 86, 127, 22, group, 0},
    {-1, button, "", 130, 86, 100, 22, group, 0},
    {-1, button, "", 4, 108, 226, 22, group, 0},
};

}  // namespace

TEST(Resources, MainDialogMatchesItsLayout) {
    resource_file exe;
    ASSERT_TRUE(exe.module);
    DWORD size = 0;
    const unsigned char* data = exe.find(MAKEINTRESOURCEA(5) /* RT_DIALOG */, 100, &size);
    ASSERT_TRUE(data);
    reader r(data);
    ASSERT_EQ(r.word(), 1);       // dlgVer
    ASSERT_EQ(r.word(), 0xFFFF);  // signature of DLGTEMPLATEEX
    r.dword();                    // helpID
    const DWORD exstyle = r.dword();
    const DWORD style = r.dword();
    const WORD count = r.word();
    const short x = r.signed_word(), y = r.signed_word(), cx = r.signed_word(), cy = r.signed_word();
    EXPECT_EQ(style, DWORD(DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX));
    EXPECT_EQ(exstyle, DWORD(WS_EX_ACCEPTFILES));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(cx, 233);
    EXPECT_EQ(cy, 152);
    EXPECT_EQ(r.text(), "");  // no menu
    EXPECT_EQ(r.text(), "");  // the dialog class
    EXPECT_EQ(r.text(), "");  // caption: set when the window initialises
    EXPECT_EQ(r.word(), 8);   // point size
    r.word();                 // weight
    r.word();                 // italic and charset
    EXPECT_EQ(r.text(), "Tahoma");

    ASSERT_EQ(count, std::size(expected_items));
    for (const item& want : expected_items) {
        r.align(4);
        r.dword();  // helpID
        const DWORD item_exstyle = r.dword();
        const DWORD item_style = r.dword();
        item got{};
        got.x = r.signed_word();
        got.y = r.signed_word();
        got.cx = r.signed_word();
        got.cy = r.signed_word();
        got.id = static_cast<int>(r.dword());
        got.cls = predefined_class(r.text());
        got.text = r.text();
        const WORD extra = r.word();
        ASSERT_EQ(extra, 0);
        SCOPED_TRACE("control " + std::to_string(want.id) + " \"" + want.text + "\"");
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.cls, want.cls);
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.cx, want.cx);
        EXPECT_EQ(got.cy, want.cy);
        EXPECT_EQ(item_style, want.style);
        EXPECT_EQ(item_exstyle, want.exstyle);
    }
}

TEST(Resources, IconHas32And16PixelImagesIn256Colours) {
    resource_file exe;
    ASSERT_TRUE(exe.module);
    DWORD size = 0;
    const unsigned char* group = exe.find(MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */, 200, &size);
    ASSERT_TRUE(group);
    ASSERT_GE(size, 6u);
    WORD type, count;
    std::memcpy(&type, group + 2, 2);
    std::memcpy(&count, group + 4, 2);
    EXPECT_EQ(type, 1);
    ASSERT_EQ(count, 2);
    ASSERT_GE(size, 6u + 14u * count);
    std::vector<int> sizes;
    for (int i = 0; i < count; ++i) {
        const unsigned char* entry = group + 6 + 14 * i;  // GRPICONDIRENTRY
        WORD bits, id;
        std::memcpy(&bits, entry + 6, 2);
        std::memcpy(&id, entry + 12, 2);
        const int width = entry[0] ? entry[0] : 256, height = entry[1] ? entry[1] : 256;
        EXPECT_EQ(width, height);
        EXPECT_EQ(bits, 8);
        sizes.push_back(width);
        // The image itself: a DIB with a full 256-entry palette.
        DWORD image_size = 0;
        const unsigned char* image = exe.find(MAKEINTRESOURCEA(3) /* RT_ICON */, id, &image_size);
        ASSERT_TRUE(image);
        BITMAPINFOHEADER header;
        ASSERT_GE(image_size, sizeof header);
        std::memcpy(&header, image, sizeof header);
        EXPECT_EQ(header.biWidth, width);
        EXPECT_EQ(header.biHeight, 2 * height);
        EXPECT_EQ(header.biBitCount, 8);
        EXPECT_TRUE(header.biClrUsed == 0 || header.biClrUsed == 256);
    }
    EXPECT_EQ(sizes, (std::vector<int>{32, 16}));
}
