// The palette, brightness, rotation, dithering and confirmation dialogs of the
// utilities program on the headless backend, driven by control id: what each
// shows when opened, what its buttons, bars and typed numbers leave behind,
// Enter/Esc/close, and the palette editor's grid, bars and colour picking on
// a 256-colour display, with nothing left allocated. Each is kept as a
// screenshot for a person to look at.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imagelib/bitmap.h"
#include "platform/kernel.h"
#include "platform/testapi.h"
#include "platform/testui.h"
#include "tests/platform/idlescript.h"
#include "tests/support/palettes.h"
#include "tests/support/keepscreen.h"
#include "tests/support/livecount.h"
#include "tests/support/register.h"
#include "tests/support/testutil.h"
#include "utilities/dialogs_image.h"

namespace {

// Runs during static initialisation, before main, so the variable is already set when the first
// window call needs a backend. SetUp asserts the flag, so a failed setenv stops each test of the
// fixture at its start.
const bool kHeadless = [] { return setenv("VORN_BACKEND", "headless", 1) == 0; }();
constexpr HINSTANCE kInstance = 41;
using Steps = std::vector<idlescript::Step>;

// Reads what the control holds at this moment, cut to the 120 bytes of the buffer with its
// terminator.
std::string Text(HWND dialog, int id) {
    char t[120];
    GetDlgItemText(dialog, id, t, sizeof t);
    return t;
}
// Packs the message the 16-bit way: the code in wParam, the position in the low word of lParam and
// the bar's window in the high word, which tells the dialog which bar moved. It is sent, not
// posted, so the edit and the bar can be read on the next line. The position matters to the thumb
// codes; the line and page moves leave it 0.
void Scroll(HWND dialog, int bar, WORD code, int pos = 0) {
    SendMessage(dialog, WM_HSCROLL, code, MAKELPARAM(WORD(pos), GetDlgItem(dialog, bar)));
}
// Posted, so the step returns to the script before the dialog handles the command and perhaps
// ends.
idlescript::Step Press(int id) {
    return [id](HWND dialog) { PostMessage(dialog, WM_COMMAND, WPARAM(id), 0); };
}
// Goes to the dialog window itself and not to the control with the focus, so it exercises the
// dialog's own answer to 13 (Enter) and 27 (Esc).
idlescript::Step Char(int c) {
    return [c](HWND dialog) { SendMessage(dialog, WM_CHAR, WPARAM(c), 0); };
}
idlescript::Step Close() {
    return [](HWND dialog) { PostMessage(dialog, WM_CLOSE, 0, 0); };
}

class ImageDialogs : public ::testing::Test {
protected:
    testutil::LiveCounts live;
    // The order matters: the session is made fresh, the resources are registered, and only then is
    // the baseline in live taken again. What the registration keeps is thus part of the baseline
    // and is not reported as a leak in TearDown.
    void SetUp() override {
        ASSERT_TRUE(kHeadless);
        idlescript::Fresh();
        testutil::RegisterResourcesOnce(kInstance, kImageDialogResources, kImageDialogResourceCount);
        live = testutil::LiveCounts{};
    }
    void TearDown() override {
        idlescript::End();
        testutil::ExpectNoneLeft(live);
    }
    // DialogBoxParam returns only once the dialog has ended, so the last step has to end it or the
    // test hangs. The steps may capture the test's locals by reference, because those outlive this
    // call.
    int Run(const char* name, DLGPROC proc, Steps steps, LPARAM param = 0) {
        idlescript::Start(std::move(steps));
        return DialogBoxParam(kInstance, name, 0, proc, param);
    }
};

}  // namespace

// ---- dithering method ----------------------------------------------------------------------------------------
TEST_F(ImageDialogs, DitherShowsTheMethodAndOkTakesTheCheckedOne) {
    // Button 201 + n stands for method n: method 3 opens with 204 checked, and a click on 205
    // leaves method 4. The field after is what GetDitherMethod gives once the dialog is gone, so
    // the three leaving cases expect the starting method there although another button was
    // clicked.
    struct Case {
        const char* name;
        int16_t method;
        int click;       // a button clicked before the end, or 0
        Steps::value_type end;
        int result;
        int16_t after;
        int shown;       // the button checked at the start, 0 for none
    };
    const Case cases[] = {
        {"Burkes kept", 3, 0, Press(IDC_IMAGE_OK), 1, 3, 204},
        {"none to Floyd-Stein", 0, 202, Press(IDC_IMAGE_OK), 1, 1, 201},
        {"Sierra by Enter", 5, 205, Char(13), 1, 4, 206},
        {"Cancel keeps", 2, 206, Press(IDC_IMAGE_CANCEL), 0, 2, 203},
        {"Esc keeps", 2, 206, Char(27), 0, 2, 203},
        {"close keeps", 1, 201, Close(), 0, 1, 202},
        {"outside 0..5: none checked, Ok leaves it", 9, 0, Press(IDC_IMAGE_OK), 1, 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetDitherMethod(c.method);
        // -1 means the step did not run at all; the step sets 0 first, which means that it ran and
        // found no button checked.
        int shown = -1;
        std::string caption;
        Steps steps{[&](HWND d) {
            shown = 0;
            // Walks the whole range of buttons and not just the expected one, so method 9, which
            // has no button, is seen to check none.
            for (int id = IDC_DITHER_FIRST; id <= IDC_DITHER_LAST; ++id)
                if (IsDlgButtonChecked(d, id)) shown = id;
            char t[40];
            GetWindowText(d, t, sizeof t);
            caption = t;
            // Clicked only after the buttons were read, so shown stays the state at opening.
            if (c.click) TestClickControl(d, c.click);
        }};
        // Goes between the reading step and the end step, while the dialog is still on the screen.
        // One case is enough for the picture.
        if (std::string(c.name) == "Burkes kept") steps.push_back([](HWND) { testutil::KeepScreen("utilities-dither"); });
        steps.push_back(c.end);
        EXPECT_EQ(Run("DITHER", DITHERDLG, steps), c.result);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(caption, "Dithering");
        EXPECT_EQ(GetDitherMethod(), c.after);
    }
    // The method outlives the dialog, so it is put back to 0 for tests that run later in the same
    // process.
    SetDitherMethod(0);
}

// ---- brightness ----------------------------------------------------------------------------------------------
TEST_F(ImageDialogs, IntensityBarStepsAndTypedNumbers) {
    struct Move {
        WORD code;
        int pos;
    };
    struct Case {
        const char* name;
        std::vector<Move> moves;
        const char* typed;   // replaces the edit's text before the end, or null
        Steps::value_type end;
        int result;
        const char* shown;   // the edit after the moves
        int position;        // the bar after the moves
        int16_t change;      // what the dialog leaves
    };
    // The bar runs from 0 to 1000 with no change at 500, so the number shown is the position less
    // 500. A line is 5 and a page 20: one page left gives 480 and -20, two lines right 510 and 10,
    // the thumb at 735 gives 235. Moves stop at the ends: a page right from 995 stays at 1000,
    // which is 500. Typed numbers are held to the same range on Ok, so 900 leaves 500. Cancel and
    // Esc leave 0 although the case before them left -500 and the bar itself had moved to 520.
    const Case cases[] = {
        {"one page left", {{SB_PAGELEFT, 0}}, nullptr, Press(IDC_IMAGE_OK), 1, "-20", 480, -20},
        {"line right twice", {{SB_LINERIGHT, 0}, {SB_LINERIGHT, 0}}, nullptr, Press(IDC_IMAGE_OK), 1, "10", 510, 10},
        {"thumb", {{SB_THUMBTRACK, 730}, {SB_THUMBPOSITION, 735}}, nullptr, Char(13), 1, "235", 735, 235},
        {"typed 42", {}, "42", Press(IDC_IMAGE_OK), 1, "0", 500, 42},
        {"typed past the bar's end", {}, "900", Press(IDC_IMAGE_OK), 1, "0", 500, 500},
        {"typed a number 16 bits wrap", {}, "-70000", Press(IDC_IMAGE_OK), 1, "0", 500, -500},
        {"page right at the end stays on the bar", {{SB_THUMBPOSITION, 995}, {SB_PAGERIGHT, 0}}, nullptr,
         Press(IDC_IMAGE_OK), 1, "500", 1000, 500},
        {"line left at the start of the bar", {{SB_THUMBPOSITION, 0}, {SB_LINELEFT, 0}}, nullptr, Press(IDC_IMAGE_OK),
         1, "-500", 0, -500},
        {"Cancel", {{SB_PAGERIGHT, 0}}, nullptr, Press(IDC_IMAGE_CANCEL), 0, "20", 520, 0},
        {"Esc", {{SB_PAGERIGHT, 0}}, nullptr, Char(27), 0, "20", 520, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string start, shown, caption;
        // Starting values that the dialog does not produce, so a step that never ran fails the
        // checks below.
        int startPos = -1, position = -1, lo = -1, hi = -1;
        Steps steps{[&](HWND d) {
            start = Text(d, IDC_INTENSITY_EDIT);
            HWND bar = GetDlgItem(d, IDC_INTENSITY_SCROLL);
            startPos = GetScrollPos(bar, SB_CTL);
            GetScrollRange(bar, SB_CTL, &lo, &hi);
            char t[40];
            GetWindowText(d, t, sizeof t);
            caption = t;
            for (const Move& m : c.moves) Scroll(d, IDC_INTENSITY_SCROLL, m.code, m.pos);
            // Read after the moves but before the typed text goes in. That is why the typed cases
            // expect "0" and 500 here and their number only in the change.
            shown = Text(d, IDC_INTENSITY_EDIT);
            position = GetScrollPos(bar, SB_CTL);
            if (c.typed) SetDlgItemText(d, IDC_INTENSITY_EDIT, c.typed);
        }};
        if (std::string(c.name) == "one page left") steps.push_back([](HWND) { testutil::KeepScreen("utilities-intensity"); });
        steps.push_back(c.end);
        // 1234 is an arbitrary parameter; the last check of the loop reads it back, to show that
        // the dialog keeps what its caller passed.
        EXPECT_EQ(Run("INTENSITY", INTENSITYDLG, steps, 1234), c.result);
        EXPECT_EQ(caption, "Adjust Brightness");
        EXPECT_EQ(start, "0");
        EXPECT_EQ(startPos, 500);
        EXPECT_EQ(lo, 0);
        EXPECT_EQ(hi, 1000);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(position, c.position);
        EXPECT_EQ(GetBrightnessChange(), c.change);
        EXPECT_EQ(GetIntensityDialogParam(), 1234);
    }
}

// ---- rotation ------------------------------------------------------------------------------------------------
TEST_F(ImageDialogs, RotateTakesTheAngleAndItsDirection) {
    // Counter-clockwise angles are positive and clockwise ones negative: 90 with the clockwise
    // button leaves -90, while 45 without a click stays 45, since the dialog opens
    // counter-clockwise. 99999 does not fit the 16-bit result and ends as 32767. Cancel leaves 0,
    // not the typed 270 and not the 30 of the case before.
    struct Case {
        const char* typed;
        int click;
        Steps::value_type end;
        int result;
        int16_t angle;
    };
    const Case cases[] = {
        {"90", IDC_ROTATE_CLOCKWISE, Press(IDC_IMAGE_OK), 1, -90},
        {"45", 0, Press(IDC_IMAGE_OK), 1, 45},
        {"30", IDC_ROTATE_COUNTER, Char(13), 1, 30},
        {"270", IDC_ROTATE_CLOCKWISE, Press(IDC_IMAGE_CANCEL), 0, 0},
        {"99999", 0, Press(IDC_IMAGE_OK), 1, 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string start;
        // Both start as the opposite of what is expected, so the checks fail if the step does not
        // run.
        bool counter = false, clockwise = true;
        Steps steps{[&](HWND d) {
            start = Text(d, IDC_ROTATE_EDIT);
            counter = IsDlgButtonChecked(d, IDC_ROTATE_COUNTER) != 0;
            clockwise = IsDlgButtonChecked(d, IDC_ROTATE_CLOCKWISE) != 0;
            SetDlgItemText(d, IDC_ROTATE_EDIT, c.typed);
            // The direction is clicked after both buttons were read, so counter and clockwise
            // describe the dialog as it opened.
            if (c.click) TestClickControl(d, c.click);
        }};
        if (c.angle == -90) steps.push_back([](HWND) { testutil::KeepScreen("utilities-rotate"); });
        steps.push_back(c.end);
        EXPECT_EQ(Run("ROTATE", ROTATEDLG, steps), c.result);
        EXPECT_EQ(start, "0");
        EXPECT_TRUE(counter);
        EXPECT_FALSE(clockwise);
        EXPECT_EQ(GetRotationAngle(), c.angle);
    }
}

// ---- the empty confirmation, in a template of the caller's ------------------------------------------------------
TEST_F(ImageDialogs, ConvertEndsWithOneOnlyForOk) {
    static const DialogItemTemplate items[] = {
        {"Button", IDC_IMAGE_OK, "&Ok", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 10, 40, 14},
        {"Button", IDC_IMAGE_CANCEL, "&Cancel", WS_VISIBLE | WS_TABSTOP, 60, 10, 40, 14},
    };
    // The 2 is the length of items and has to be changed together with that array.
    static const DialogTemplate tmpl{WS_POPUP | WS_CAPTION | DS_MODALFRAME, 20, 20, 110, 34, "Convert", nullptr, 0, items, 2};
    // Ok and Enter end the dialog with 1; Cancel, Esc and the close box with 0. Each case is a
    // single step, because there is nothing to read from this dialog.
    const std::pair<Steps::value_type, int> cases[] = {
        {Press(IDC_IMAGE_OK), 1}, {Char(13), 1}, {Press(IDC_IMAGE_CANCEL), 0}, {Char(27), 0}, {Close(), 0},
    };
    for (const auto& c : cases) {
        idlescript::Start({c.first});
        EXPECT_EQ(DialogBoxIndirectParam(kInstance, &tmpl, 0, CONVERTDLG, 0), c.second);
    }
}

// ---- the palette editor on a 256-colour display ----------------------------------------------------------------
namespace {

// What the owner was told, one pair for each closing: the dialog's window and its result. It is a
// global because a window procedure has no access to the fixture.
std::vector<std::pair<WPARAM, LPARAM>> g_closed;
LRESULT OwnerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == UM_PALETTE_DIALOG_CLOSED) {
        g_closed.push_back({w, l});
        // The dialog is modeless and leaves its own destruction to the owner, so this call is what
        // removes the window. The tests rely on it when they check IsWindow afterwards.
        DestroyWindow(HWND(w));
        return 0;
    }
    return DefWindowProc(h, m, w, l);
}

// Red alone differs for each k, so no two entries are equal and a mixed-up index shows. Entry 3 is
// 3, 252, 21; entry 100 has blue 700 % 256 = 188. The flags are 0, so flags found later were set
// by the dialog.
PALETTEENTRY Entry(int k) { return PALETTEENTRY{BYTE(k), BYTE(255 - k), BYTE((k * 7) % 256), 0}; }

class PaletteDialog : public ImageDialogs {
protected:
    // The base comes first and takes the baseline, so the owner, palette and dialog made here
    // count as left over unless TearDown removes them. The display is switched to 8 bits before a
    // window or palette exists. The dialog gets the palette as its parameter, but the test still
    // owns it.
    void SetUp() override {
        ImageDialogs::SetUp();
        ASSERT_TRUE(TestSetDisplayBits(8));
        WNDCLASS wc{};
        wc.lpfnWndProc = OwnerProc;
        wc.lpszClassName = "PaletteOwner";
        wc.hbrBackground = HBRUSH(COLOR_WINDOW + 1);
        RegisterClass(&wc);
        owner = CreateWindow("PaletteOwner", "Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480, 0, 0, kInstance, nullptr);
        palette = testutil::MakePalette(256, Entry);
        g_closed.clear();
        TestRunUntilIdle();
        dialog = CreateDialogParam(kInstance, "PALETTE", owner, COLORDLG, palette);
        ASSERT_NE(dialog, 0);
        TestRunUntilIdle();
        grid = GetDlgItem(dialog, IDC_PALETTE_GRID);
    }
    // Goes from the user to the used: the dialog, its owner, then the palette they draw with. The
    // base compares the counts only after that. The dialog may already be gone, destroyed by its
    // owner. The display goes back to 24 bits for later tests.
    void TearDown() override {
        if (IsWindow(dialog)) DestroyWindow(dialog);
        DestroyWindow(owner);
        DeleteObject(palette);
        ImageDialogs::TearDown();
        TestSetDisplayBits(24);
    }
    // Gives screen coordinates, which the test mouse calls take. The default offset lies inside
    // the cell, clear of the outline at its top left edge.
    POINT Cell(int column, int row, int dx = 6, int dy = 5) {
        POINT p{int16_t(column * kPaletteCellWidth + dx), int16_t(row * kPaletteCellHeight + dy)};
        ClientToScreen(grid, &p);
        return p;
    }
    std::string Rgb() {
        return Text(dialog, IDC_PALETTE_RED) + "," + Text(dialog, IDC_PALETTE_GREEN) + "," + Text(dialog, IDC_PALETTE_BLUE);
    }
    static std::string RgbOf(int k) {
        PALETTEENTRY e = Entry(k);
        return std::to_string(e.peRed) + "," + std::to_string(e.peGreen) + "," + std::to_string(e.peBlue);
    }
    // What the display shows for entry k of the palette.
    COLORREF Shown(int k) {
        // PALETTEINDEX refers to the palette selected in the DC, so this one has to be selected
        // before the question, and the old one goes back before the DC is released.
        HDC dc = GetDC(owner);
        HPALETTE old = SelectPalette(dc, palette, TRUE);
        COLORREF c = GetNearestColor(dc, PALETTEINDEX(WORD(k)));
        SelectPalette(dc, old, TRUE);
        ReleaseDC(owner, dc);
        return c;
    }
    // Reads the logical palette with its flags, where Shown asks what the display makes of it. The
    // tests compare both, since a change may reach one and not the other.
    PALETTEENTRY Now(int k) {
        PALETTEENTRY e{};
        GetPaletteEntries(palette, UINT(k), 1, &e);
        return e;
    }
    HWND owner = 0, dialog = 0, grid = 0;
    HPALETTE palette = 0;
};

}  // namespace

TEST_F(PaletteDialog, OpensOnEntryZeroWithTheEntriesReservedAndTheGridDrawn) {
    EXPECT_EQ(GetPaletteDialogEntry(), 0);
    EXPECT_EQ(Rgb(), RgbOf(0));
    // Entry 0 is 0, 255, 0, so the green bar opens at its far end.
    EXPECT_EQ(GetScrollPos(GetDlgItem(dialog, IDC_PALETTE_GREEN_BAR), SB_CTL), 255);
    // Entries up to 235 can be animated. The last 20 are not reserved, which is as many as the
    // static colours a 256-colour display keeps for the system.
    for (int k : {0, 100, 235}) EXPECT_EQ(Now(k).peFlags, PC_RESERVED | PC_NOCOLLAPSE) << k;
    for (int k : {236, 255}) EXPECT_EQ(Now(k).peFlags, PC_NOCOLLAPSE) << k;
    RECT r;
    GetClientRect(grid, &r);
    EXPECT_EQ(r.right, 32 * kPaletteCellWidth);
    EXPECT_EQ(r.bottom, 8 * kPaletteCellHeight);
    // Every cell shows its entry; the current one has the black outline, the others white.
    int wrong = 0;
    for (int k = 0; k < 256; ++k) {
        // Entry k sits in column k % 32 and row k / 32. The sample is taken 6 right and 5 down in
        // the cell, past the outline.
        COLORREF inside = TestWindowPixel(grid, (k % 32) * kPaletteCellWidth + 6, (k / 32) * kPaletteCellHeight + 5);
        if (inside != Shown(k)) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(Shown(100), RGB(100, 155, 188));   // an entry of its own in the system palette
    EXPECT_EQ(TestWindowPixel(grid, 0, 0), RGB(0, 0, 0));
    EXPECT_EQ(TestWindowPixel(grid, kPaletteCellWidth, 0), RGB(255, 255, 255));
    // The swatch is painted with the current entry.
    RECT s;
    GetClientRect(GetDlgItem(dialog, IDC_PALETTE_SWATCH), &s);
    EXPECT_EQ(TestWindowPixel(GetDlgItem(dialog, IDC_PALETTE_SWATCH), s.right / 2, s.bottom / 2), RGB(0, 255, 0));
    testutil::KeepScreen("utilities-palette");
}

TEST_F(PaletteDialog, AClickOnACellMakesItCurrentAndClicksBesideTheCellsChangeNothing) {
    // Row 2 of 32 cells and 5 more: 2 * 32 + 5 = 69.
    POINT p = Cell(5, 2);
    TestClick(p.x, p.y);
    TestRunUntilIdle();
    EXPECT_EQ(GetPaletteDialogEntry(), 69);
    EXPECT_EQ(Rgb(), RgbOf(69));
    EXPECT_EQ(TestWindowPixel(grid, 5 * kPaletteCellWidth, 2 * kPaletteCellHeight), RGB(0, 0, 0));   // its outline
    // The outline moved: the cell that was current before is drawn white again.
    EXPECT_EQ(TestWindowPixel(grid, 0, 0), RGB(255, 255, 255));
    RECT s;
    GetClientRect(GetDlgItem(dialog, IDC_PALETTE_SWATCH), &s);
    EXPECT_EQ(TestWindowPixel(GetDlgItem(dialog, IDC_PALETTE_SWATCH), s.right / 2, s.bottom / 2), Shown(69));
    // The grid's command with the cursor left of the cells, right of column 31 or below row 7.
    struct Beside {
        const char* name;
        int x, y;   // grid client coordinates
    };
    const Beside beside[] = {
        {"left of column 0", -5, 12},
        {"right of column 31", 32 * kPaletteCellWidth + 3, 12},
        {"above row 0", 20, -4},
        {"below row 7", 20, 8 * kPaletteCellHeight + 2},
    };
    for (const Beside& b : beside) {
        SCOPED_TRACE(b.name);
        POINT q{int16_t(b.x), int16_t(b.y)};
        ClientToScreen(grid, &q);
        // The command carries no coordinates, so the dialog has to work out the cell from the
        // cursor, which must be in place first.
        TestMouseMove(q.x, q.y);
        // The 16-bit form of the command: the control in the low word of lParam and the
        // notification in the high word.
        SendMessage(dialog, WM_COMMAND, IDC_PALETTE_GRID, MAKELONG(grid, BN_CLICKED));
        EXPECT_EQ(GetPaletteDialogEntry(), 69);
        EXPECT_EQ(Rgb(), RgbOf(69));
    }
}

TEST_F(PaletteDialog, BarsChangeTheCurrentEntryAtOnce) {
    POINT p = Cell(3, 0);   // entry 3: 3, 252, 21
    TestClick(p.x, p.y);
    TestRunUntilIdle();
    ASSERT_EQ(GetPaletteDialogEntry(), 3);
    struct Move {
        int bar;
        WORD code;
        int pos;
        const char* rgb;
    };
    // The moves run on one entry, each from where the last ended. Red goes from 3 to 4, and a page
    // left stops at 0. A page right takes green from 252 to 255, and a further line changes
    // nothing. Blue follows the thumb to 200 and 180, then drops to 179.
    const Move moves[] = {
        {IDC_PALETTE_RED_BAR, SB_LINERIGHT, 0, "4,252,21"},
        {IDC_PALETTE_RED_BAR, SB_PAGELEFT, 0, "0,252,21"},
        {IDC_PALETTE_GREEN_BAR, SB_PAGERIGHT, 0, "0,255,21"},
        {IDC_PALETTE_GREEN_BAR, SB_LINERIGHT, 0, "0,255,21"},
        {IDC_PALETTE_BLUE_BAR, SB_THUMBTRACK, 200, "0,255,200"},
        {IDC_PALETTE_BLUE_BAR, SB_THUMBPOSITION, 180, "0,255,180"},
        {IDC_PALETTE_BLUE_BAR, SB_LINELEFT, 0, "0,255,179"},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(m.rgb);
        Scroll(dialog, m.bar, m.code, m.pos);
        EXPECT_EQ(Rgb(), m.rgb);
        // Read without running the message loop in between, so the palette must have changed
        // within the scroll message itself.
        PALETTEENTRY e = Now(3);
        EXPECT_EQ(std::to_string(e.peRed) + "," + std::to_string(e.peGreen) + "," + std::to_string(e.peBlue), m.rgb);
        int values[3] = {0, 0, 0};
        std::sscanf(m.rgb, "%d,%d,%d", &values[0], &values[1], &values[2]);
        // Relies on the ids of the red, green and blue bars being consecutive, in that order.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(GetScrollPos(GetDlgItem(dialog, IDC_PALETTE_RED_BAR + i), SB_CTL), values[i]);
    }
    TestRunUntilIdle();
    EXPECT_EQ(Shown(3), RGB(0, 255, 179));   // the animated entry on the screen
    EXPECT_EQ(TestWindowPixel(grid, 3 * kPaletteCellWidth + 6, 5), RGB(0, 255, 179));
}

TEST_F(PaletteDialog, PickColorTakesTheEntryUnderTheCursorOrBeeps) {
    // The owner shows entry 77's colour in one place and a colour of no entry in another.
    HDC dc = GetDC(owner);
    HPALETTE old = SelectPalette(dc, palette, TRUE);
    // The index means entry 77 of the selected palette, so the brush is used before the old
    // palette goes back.
    HBRUSH b = CreateSolidBrush(PALETTEINDEX(77));
    RECT r{560, 380, 590, 410};
    FillRect(dc, &r, b);
    DeleteObject(b);
    SelectPalette(dc, old, TRUE);
    // White is in no entry: red and green of an entry add up to 255, so they cannot both be 255.
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    RECT w{600, 380, 625, 410};
    FillRect(dc, &w, white);
    DeleteObject(white);
    ReleaseDC(owner, dc);
    TestRunUntilIdle();
    POINT at{575, 395}, none{612, 395};
    ClientToScreen(owner, &at);
    ClientToScreen(owner, &none);

    // The pick takes the mouse capture, so the next click reaches the dialog although it lands on
    // the owner's window.
    SendMessage(dialog, WM_COMMAND, IDC_PALETTE_PICK, 0);
    EXPECT_EQ(GetCapture(), dialog);
    TestMouseButton(at.x, at.y, WM_LBUTTONDOWN);
    TestMouseButton(at.x, at.y, WM_LBUTTONUP);
    TestRunUntilIdle();
    EXPECT_EQ(GetCapture(), HWND(0));
    EXPECT_EQ(GetPaletteDialogEntry(), 77);
    EXPECT_EQ(Rgb(), RgbOf(77));

    // Counted from here, so earlier beeps do not matter. A colour that matches no entry beeps
    // once, leaves entry 77 current and still ends the capture.
    int beeps = TestBeepCount();
    SendMessage(dialog, WM_COMMAND, IDC_PALETTE_PICK, 0);
    TestMouseButton(none.x, none.y, WM_LBUTTONDOWN);
    TestMouseButton(none.x, none.y, WM_LBUTTONUP);
    TestRunUntilIdle();
    EXPECT_EQ(TestBeepCount(), beeps + 1);
    EXPECT_EQ(GetPaletteDialogEntry(), 77);
    EXPECT_EQ(GetCapture(), HWND(0));
}

TEST_F(PaletteDialog, EndingTellsTheOwnerAndGivesTheReservationBack) {
    struct Case {
        const char* name;
        UINT message;
        WPARAM w;
        LPARAM result;
    };
    const Case cases[] = {
        {"Ok", WM_COMMAND, IDC_IMAGE_OK, 1},
        {"Cancel", WM_COMMAND, IDC_IMAGE_CANCEL, 0},
        {"Enter", WM_CHAR, 13, 1},
        {"Esc", WM_CHAR, 27, 0},
        {"close", WM_CLOSE, 0, 0},
    };
    int objectsBefore = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case uses the dialog SetUp opened. The owner destroyed it at the end of that
        // case, so each later case opens its own on the same palette.
        if (!IsWindow(dialog)) {
            dialog = CreateDialogParam(kInstance, "PALETTE", owner, COLORDLG, palette);
            ASSERT_NE(dialog, 0);
            TestRunUntilIdle();
            grid = GetDlgItem(dialog, IDC_PALETTE_GRID);
        }
        // Taken with the first dialog open and compared with each later one open, so an object
        // left behind by a closing shows in the next case.
        if (objectsBefore < 0) objectsBefore = TestLiveObjects();
        EXPECT_EQ(TestLiveObjects(), objectsBefore);
        g_closed.clear();
        HWND d = dialog;
        SendMessage(d, c.message, c.w, 0);
        TestRunUntilIdle();
        ASSERT_EQ(g_closed.size(), 1u);
        EXPECT_EQ(HWND(g_closed[0].first), d);
        EXPECT_EQ(g_closed[0].second, c.result);
        EXPECT_FALSE(IsWindow(d));   // the owner destroyed it
        int reserved = 0;
        // An entry still reserved would stay out of reach for colour matching by others after the
        // dialog is gone, so all 256 are checked, whichever way it ended.
        for (int k = 0; k < 256; ++k) reserved += (Now(k).peFlags & PC_RESERVED) ? 1 : 0;
        EXPECT_EQ(reserved, 0);
    }
}
