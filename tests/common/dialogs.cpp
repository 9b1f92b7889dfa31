// The shared dialogs on the headless backend, driven by control id: the
// Q-factor dialog in both programs' forms (kinds, quality boxes, slider
// steps, typed numbers, OK/Cancel/Enter/Esc/close) and the file options
// dialogs (types and bits, bounded names, replace question, close as
// Cancel). Each dialog is also drawn and kept as a screenshot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imagelib/imagelib.h"
#include "platform/testapi.h"
#include "platform/testui.h"
#include "tests/platform/idlescript.h"
#include "tests/support/keepscreen.h"
#include "tests/support/livecount.h"
#include "tests/support/register.h"
#include "tests/support/testutil.h"
#include "utilities/common/dlgdata.h"
#include "utilities/common/filedlg.h"
#include "utilities/common/qfactordlg.h"
#include "utilities/common/settings.h"

namespace {

// Runs during static initialisation, before main, so the backend is chosen before a test can open
// a window. The 1 lets setenv replace a value inherited from the shell, and SetUp asserts that the
// call succeeded.
const bool kHeadless = [] { return setenv("VORN_BACKEND", "headless", 1) == 0; }();
// Both programs name their dialog "QFactor", so the templates are registered under two different
// instance values. DialogBoxParam picks the form by instance and name together.
constexpr HINSTANCE kUtility = 21, kViewer = 22;

// Kept apart from the block GetWorkingQFactor returns, so that a test can show the viewer's form
// writes here and leaves the other one unchanged.
QFactorBlock g_viewerBlock;
// DialogBoxParam calls a procedure with four arguments, so the id table and the block that
// QFactorDialog also needs are bound here.
BOOL ViewerQFactor(HWND h, UINT m, WPARAM w, LPARAM l) {
    return QFactorDialog(&kViewerQFactorIds, &g_viewerBlock, h, m, w, l);
}

using Steps = std::vector<idlescript::Step>;

// Each test starts from default settings and a default working block, because both outlive a
// single test and an earlier one may have changed them. RunQ and RunFile open a modal dialog and
// return its result, while a script of steps plays the user.
class DialogsTest : public ::testing::Test {
protected:
    // The baseline for the leak check. SetUp assigns it last, after the resources are registered
    // and the defaults set, so that what those leave alive is not counted against the test.
    testutil::LiveCounts live;
    void SetUp() override {
        ASSERT_TRUE(kHeadless);
        idlescript::Fresh();
        testutil::RegisterResourcesOnce(kUtility, kUtilityCommonResources, kUtilityCommonResourceCount);
        testutil::RegisterResourcesOnce(kViewer, kViewerCommonResources, kViewerCommonResourceCount);
        SetDefaultSettings();
        SetDefaultQFactor(GetWorkingQFactor());
        live = testutil::LiveCounts{};
    }
    void TearDown() override {
        // The script is ended before the counts are compared with the baseline.
        idlescript::End();
        testutil::ExpectNoneLeft(live);
    }
    // The steps must be queued first, since DialogBoxParam returns only once the dialog has ended.
    // They run from inside its message loop, and one of them has to close the dialog or the call
    // would not come back. The result is 1 for OK or Enter and 0 for Cancel, Esc or close.
    int RunQ(Steps steps) {
        idlescript::Start(std::move(steps));
        return DialogBoxParam(kUtility, "QFactor", 0, UtilityQFactorDlg, 0);
    }
    // The title travels as a pointer in the init parameter and becomes the dialog's caption. The
    // string has to stay valid during the modal call, which a literal does.
    int RunFile(const char* tmpl, DLGPROC proc, Steps steps, const char* title = "Title") {
        idlescript::Start(std::move(steps));
        return DialogBoxParam(kUtility, tmpl, 0, proc, PtrToLParam(title));
    }
};

// Text longer than 299 characters comes back cut, as GetDlgItemText keeps room for the terminator.
std::string Text(HWND dialog, int id) {
    char t[300];
    GetDlgItemText(dialog, id, t, sizeof t);
    return t;
}
bool Visible(HWND dialog, int id) { return IsWindowVisible(GetDlgItem(dialog, id)) != 0; }
// Four bytes hold the longest texts expected here, three characters such as "PQ1" or "255", and
// the terminator.
std::string Preset(const QFactorBlock* b) {
    char t[4];
    GetPresetText(b, t);
    return t;
}
// Sends the message a scroll bar would send its parent: the code in wParam, the position in the
// low word of lParam and the slider's handle in the high word. It is sent, not posted, so the
// dialog has handled it on return.
void Scroll(HWND dialog, int slider, WORD code, int pos = 0) {
    SendMessage(dialog, WM_HSCROLL, code, MAKELPARAM(WORD(pos), GetDlgItem(dialog, slider)));
}
// Relies on the eight quality boxes having consecutive ids, so 203 covers 203 to 210. Returns the
// lowest checked id, or 0 when none is on.
int CheckedBox(HWND dialog, int first) {
    for (int i = 0; i < 8; ++i)
        if (IsDlgButtonChecked(dialog, first + i)) return first + i;
    return 0;
}

// ---- the Q-factor dialog ----------------------------------------------------------------------------------
TEST_F(DialogsTest, OpeningShowsTheBlock) {
    // The first two fields go into the block, the others are what the dialog must show for them. A
    // box of 0 means that no quality box is on.
    struct Case { int16_t q; uint16_t kinds; int radio; int box; const char* box203; bool lastShown; int slider; };
    // Negative values are the VORN presets, counted from box 203: -4 gives 203 + 3 = 206. -9 lies
    // past the eighth preset and 77 matches none, so neither turns a box on. A negative value puts
    // the slider at its minimum of 2, a positive one at the value itself.
    const Case cases[] = {
        {-4, QF_VORN, 200, 206, "Perfect quality (Option 1)", true, 2},
        {-1, QF_VORN, 200, 203, "Perfect quality (Option 1)", true, 2},
        {-9, QF_VORN, 200, 0, "Perfect quality (Option 1)", true, 2},
        {120, QF_JTIF, 202, 206, "Perfect quality compression", false, 120},
        {77, QF_V2_JTIF, 219, 0, "Perfect quality compression", false, 77},
        {255, QF_V1_JFIF | QF_V2_JFIF, 216, 208, "Perfect quality compression", false, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.q);
        QFactorBlock* b = GetWorkingQFactor();
        b->qFactor = c.q;
        b->formatFlags = c.kinds;
        // The same index goes in for each row although the expected radio buttons differ, so the
        // button shown has to follow formatFlags.
        b->radioIndex = 40;
        HWND seen = 0;
        // box starts at -1 because CheckedBox returns 0 for "none", which is a valid expectation.
        // A step that never ran therefore can't pass for an empty row of boxes.
        int radio = 0, box = -1, slider = 0;
        std::string text203, edit, text206;
        bool lastShown = false;
        int r = RunQ({[&](HWND d) {
            // The last checked button wins. In the row with both JFIF versions set, 218 comes
            // after 216 in this list, so the expected 216 also shows that 218 is off.
            seen = d;
            for (int id : {200, 201, 202, 216, 217, 218, 219})
                if (IsDlgButtonChecked(d, id)) radio = id;
            box = CheckedBox(d, 203);
            slider = GetScrollPos(GetDlgItem(d, 212), SB_CTL);
            text203 = Text(d, 203);
            edit = Text(d, 215);
            // Boxes 209 and 210 belong to the VORN kind, which has eight presets. The other kinds
            // have six and hide these two.
            lastShown = Visible(d, 209) && Visible(d, 210);
            // One picture is kept for each form of the labels: the VORN one and the one the other
            // kinds share.
            if (c.q == -4) testutil::KeepScreen("qfactor-own");
            if (c.q == 120) testutil::KeepScreen("qfactor-jpeg");
            TestKey(VK_ESCAPE);
        }});
        EXPECT_EQ(r, 0);
        EXPECT_NE(seen, 0);
        EXPECT_EQ(radio, c.radio);
        EXPECT_EQ(box, c.box);
        EXPECT_EQ(slider, c.slider);
        EXPECT_EQ(text203, c.box203);
        // A preset stored as a negative number leaves the edit field blank. A positive one is
        // shown even when it matches a box: 120 turns on box 206 and is also written out.
        EXPECT_EQ(edit, c.q > 0 ? std::to_string(c.q) : "");
        EXPECT_EQ(lastShown, c.lastShown);
    }
}

TEST_F(DialogsTest, SliderSteps) {
    struct Case { int from; WORD code; int pos; int want; };
    // A line moves by 1 and a page by 25, and the result is held within 2 to 255. From 30 a page
    // left gives 5, but from 20 it would give -5 and stops at 2. From 229 a page right gives 254,
    // and from 230 it just reaches 255.
    const Case cases[] = {
        {30, SB_PAGELEFT, 0, 5},      {20, SB_PAGELEFT, 0, 2},     {2, SB_LINELEFT, 0, 2},
        {3, SB_LINELEFT, 0, 2},       {254, SB_LINERIGHT, 0, 255}, {255, SB_LINERIGHT, 0, 255},
        {229, SB_PAGERIGHT, 0, 254},  {230, SB_PAGERIGHT, 0, 255}, {100, SB_PAGERIGHT, 0, 125},
        {100, SB_THUMBTRACK, 0, 180}, {100, SB_THUMBPOSITION, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " code " + std::to_string(c.code));
        QFactorBlock* b = GetWorkingQFactor();
        b->qFactor = int16_t(c.from);
        b->formatFlags = QF_JFIF;
        int thumb = 0, box = -1;
        std::string edit;
        // The two thumb codes carry their position in the message, so here the slider must land on
        // 180 or 7 whatever it showed before. The line and page codes carry 0.
        int pos = c.code == SB_THUMBTRACK ? 180 : c.code == SB_THUMBPOSITION ? 7 : 0;
        int r = RunQ({[&](HWND d) {
                          // CheckDlgButton sets the box without a click notification, so qFactor
                          // stays at the row's value. It gives the scroll a checked box to clear,
                          // which the expected box of 0 verifies afterwards.
                          CheckDlgButton(d, 205, 1);
                          Scroll(d, 212, c.code, pos);
                      },
                      [&](HWND d) {
                          // Read in a second step, after the scroll and before Enter closes the
                          // dialog and its controls are gone.
                          thumb = GetScrollPos(GetDlgItem(d, 212), SB_CTL);
                          edit = Text(d, 215);
                          box = CheckedBox(d, 203);
                          TestKey(VK_RETURN);
                      }});
        EXPECT_EQ(r, 1);
        EXPECT_EQ(thumb, c.want);
        EXPECT_EQ(edit, std::to_string(c.want));
        EXPECT_EQ(box, 0);
        EXPECT_EQ(b->qFactor, c.want);
        // OK stores a plain number in three places that must agree: qFactor, sliderPosition and
        // the preset text, which then holds the decimal digits.
        EXPECT_EQ(b->sliderPosition, c.want);
        EXPECT_EQ(Preset(b), std::to_string(c.want));
        EXPECT_EQ(b->confirmed, 1);
    }
    // A press on the slider's right arrow, as a person does it.
    GetWorkingQFactor()->qFactor = 40;
    int r = RunQ({[&](HWND d) {
                      RECT sr;
                      GetWindowRect(GetDlgItem(d, 212), &sr);
                      // Two pixels in from the right edge at half height falls on the arrow
                      // button, not on the track. That is one line step, so 40 becomes 41.
                      TestClick(int16_t(sr.right - 2), int16_t((sr.top + sr.bottom) / 2));
                  },
                  [&](HWND d) { TestClickControl(d, 301); }});
    EXPECT_EQ(r, 1);
    EXPECT_EQ(GetWorkingQFactor()->qFactor, 41);
}

TEST_F(DialogsTest, QualityBoxesGiveTheirPresetsOnSet) {
    struct Case { int kindRadio; int box; int16_t q; const char* name; uint16_t kinds; };
    // Under VORN, boxes 203 to 210 store -1 to -8. Under the other kinds a box stores the quality
    // number itself, and the names are shifted: 205 is "QFS" under VORN but "QMS" under JFIF,
    // where 203 is plain "PQ".
    const Case cases[] = {
        {200, 203, -1, "PQ1", QF_VORN}, {200, 204, -2, "PQ2", QF_VORN}, {200, 205, -3, "QFS", QF_VORN},
        {200, 206, -4, "QMS", QF_VORN}, {200, 207, -5, "QS", QF_VORN},  {200, 208, -6, "SQS", QF_VORN},
        {200, 209, -7, "SQT", QF_VORN}, {200, 210, -8, "MCQ", QF_VORN},
        {201, 203, 2, "PQ", QF_JFIF},   {202, 204, 25, "QFS", QF_JTIF}, {216, 205, 60, "QMS", QF_V1_JFIF},
        {217, 206, 120, "QS", QF_V1_JTIF}, {218, 207, 200, "SQS", QF_V2_JFIF}, {219, 208, 255, "SQT", QF_V2_JTIF},
    };
    // Slider positions by box, counted from 203. Under VORN, boxes 207 and 208 both show 100, so
    // the position alone can't tell them apart; the stored -5 and -6 do.
    const int clickQ[] = {2, 25, 60, 80, 100, 100, 220, 255};
    // For these kinds the slider position and the stored qFactor are the same number: box 206 is
    // index 3, which is 120 in both.
    const int jpegQ[] = {2, 25, 60, 120, 200, 255};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetDefaultQFactor(GetWorkingQFactor());
        GetWorkingQFactor()->qFactor = 50;   // no box on at the start
        int slider = 0;
        // The edit field is expected to be empty, so it starts as something else. Otherwise a
        // script that stopped early would look like success.
        std::string edit = "x";
        // The kind is clicked before the box, because the same box has another meaning under
        // another kind: 206 stores -4 under VORN and 120 under V1 JTIF.
        int r = RunQ({[&](HWND d) { TestClickControl(d, c.kindRadio); },
                      [&](HWND d) { TestClickControl(d, c.box); },
                      [&](HWND d) {
                          slider = GetScrollPos(GetDlgItem(d, 212), SB_CTL);
                          edit = Text(d, 215);
                          TestClickControl(d, 301);
                      }});
        QFactorBlock* b = GetWorkingQFactor();
        EXPECT_EQ(r, 1);
        // The kind decides the table. jpegQ has six entries, which is enough because the rows of
        // those kinds stop at box 208.
        EXPECT_EQ(slider, c.kinds == QF_VORN ? clickQ[c.box - 203] : jpegQ[c.box - 203]);
        EXPECT_EQ(edit, "");
        EXPECT_EQ(b->qFactor, c.q);
        EXPECT_EQ(Preset(b), c.name);
        EXPECT_EQ(b->terminator, 0);
        EXPECT_EQ(b->formatFlags, c.kinds);
        EXPECT_EQ(b->confirmed, 1);
    }
}

TEST_F(DialogsTest, TypedNumbers) {
    struct Case { uint16_t kinds; const char* typed; int16_t q; const char* name; };
    // A number out of range falls back to 2 and is not clamped to the nearer end: "300" gives 2,
    // not 255. Under VORN, zero or an empty field is stored as -1 with the name "0". Leading
    // blanks, a plus sign and trailing letters are tolerated, so " +12x" gives 12, and a number
    // too large for 32 bits gives 2.
    const Case cases[] = {
        {QF_JFIF, "300", 2, "2"}, {QF_JFIF, "75", 75, "75"},  {QF_JFIF, "-5", 2, "2"},
        {QF_JFIF, "0", 2, "2"},   {QF_JFIF, "", 2, "2"},      {QF_JTIF, "abc", 2, "2"},
        {QF_VORN, "0", -1, "0"},  {QF_VORN, "", -1, "0"},     {QF_VORN, "255", 255, "255"},
        {QF_VORN, " +12x", 12, "12"}, {QF_VORN, "99999999999", 2, "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " kinds " + std::to_string(c.kinds));
        QFactorBlock* b = GetWorkingQFactor();
        SetDefaultQFactor(b);
        b->qFactor = 50;
        b->formatFlags = c.kinds;
        int r = RunQ({[&](HWND d) {
            // The field opens with the block's 50 in it, so it is emptied before typing; otherwise
            // the digits would mix. For the empty rows the clearing is the whole input.
            SetDlgItemText(d, 215, "");
            if (c.typed[0] != 0) TestTypeToControl(d, 215, c.typed);
        },
                      [&](HWND d) { TestKey(VK_RETURN); }});
        EXPECT_EQ(r, 1);
        EXPECT_EQ(b->qFactor, c.q);
        EXPECT_EQ(Preset(b), c.name);
        EXPECT_EQ(b->formatFlags, c.kinds);
    }
}

TEST_F(DialogsTest, KindSwitches) {
    QFactorBlock* b = GetWorkingQFactor();
    SetDefaultQFactor(b);
    bool hidden = false;
    int box = 0;
    std::string text203;
    // The choice follows the preset's name, not the box id. "SQT" is box 209 under VORN, which the
    // next click on JFIF hides, so the check moves to 208, the "SQT" of that kind. Through VORN
    // and on to V1 JTIF it is still "SQT", which ends as 255.
    int r = RunQ({[&](HWND d) { TestClickControl(d, 209); },
                  [&](HWND d) { TestClickControl(d, 201); },
                  [&](HWND d) {
                      hidden = !Visible(d, 209) && !Visible(d, 210);
                      box = CheckedBox(d, 203);
                      text203 = Text(d, 203);
                      TestClickControl(d, 200);
                  },
                  [&](HWND d) {
                      // Returning to VORN has to bring back both the hidden boxes and the labels
                      // that belong to that kind.
                      EXPECT_TRUE(Visible(d, 209));
                      EXPECT_EQ(Text(d, 210), "Give maximum compression (HIGH QUALITY)");
                      TestClickControl(d, 217);
                  },
                  [&](HWND d) { TestClickControl(d, 301); }});
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(hidden);
    EXPECT_EQ(box, 208);
    EXPECT_EQ(text203, "Perfect quality compression");
    EXPECT_EQ(b->formatFlags, QF_V1_JTIF);   // exactly one kind
    EXPECT_EQ(b->qFactor, 255);
    EXPECT_EQ(Preset(b), "SQT");
}

TEST_F(DialogsTest, CancelEscAndCloseKeepTheBlockAsItWas) {
    // The last step of the script is the row's own way of ending the dialog. The two steps before
    // it are the same for each row, so the kind and the slider have been changed by then.
    struct Case { const char* name; std::function<void(HWND)> end; int result; };
    const Case cases[] = {
        {"Cancel", [](HWND d) { TestClickControl(d, 300); }, 0},
        {"Esc", [](HWND) { TestKey(VK_ESCAPE); }, 0},
        {"close", [](HWND d) { PostMessage(d, WM_CLOSE, 0, 0); }, 0},
        {"Enter", [](HWND) { TestKey(VK_RETURN); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFactorBlock* b = GetWorkingQFactor();
        SetDefaultQFactor(b);
        b->confirmed = 1;   // an earlier OK
        // Copied after confirmed is set. On a cancelled dialog that flag is the one field allowed
        // to differ, so it is cleared in the copy before the byte comparison.
        QFactorBlock before = *b;
        int r = RunQ({[&](HWND d) { TestClickControl(d, 201); },
                      [&](HWND d) { Scroll(d, 212, SB_PAGERIGHT); }, c.end});
        EXPECT_EQ(r, c.result);
        if (c.result == 0) {
            before.confirmed = 0;
            EXPECT_EQ(std::memcmp(b, &before, sizeof before), 0);
        } else {
            EXPECT_EQ(b->formatFlags, QF_JFIF);
            // The default first preset becomes 2 when the kind changes to JFIF, and one page right
            // adds 25.
            EXPECT_EQ(b->qFactor, 27);
            EXPECT_EQ(b->confirmed, 1);
        }
    }
}

TEST_F(DialogsTest, TheViewersFormUsesItsOwnIdsAndBlock) {
    SetDefaultQFactor(&g_viewerBlock);
    // A copy of the other program's block, compared byte for byte at the end to show that the
    // viewer's form did not touch it.
    QFactorBlock working = *GetWorkingQFactor();
    std::vector<int> ids;
    idlescript::Start({[&](HWND d) {
                           // Collects the ids that really have a control, for comparison with the
                           // expected list once the dialog has closed.
                           for (int id = 133; id <= 151; ++id)
                               if (GetDlgItem(d, id) != 0) ids.push_back(id);
                           EXPECT_EQ(Text(d, 150), "&QFactor:");
                           EXPECT_EQ(Text(d, 223), "&Set");
                           EXPECT_EQ(Text(d, 140), "Perfect quality (Option 1)");
                           EXPECT_EQ(IsDlgButtonChecked(d, 133), 1u);
                           EXPECT_EQ(IsDlgButtonChecked(d, 140), 1u);
                           // 139 is the JTIF button of this form. After it the seventh and eighth
                           // boxes, 146 and 147, have to be hidden, as 209 and 210 are in the
                           // other form.
                           TestClickControl(d, 139);
                       },
                       [&](HWND d) {
                           EXPECT_FALSE(Visible(d, 146));
                           EXPECT_FALSE(Visible(d, 147));
                           // The boxes start at 140 here, so 143 is the fourth, which is "QS" with
                           // 120 for JTIF.
                           TestClickControl(d, 143);
                       },
                       [&](HWND) { TestKey(VK_RETURN); }});
    // The name is the same as in RunQ; the instance selects the viewer's template. The script was
    // started directly because RunQ is tied to the other instance and procedure.
    int r = DialogBoxParam(kViewer, "QFactor", 0, ViewerQFactor, 0);
    EXPECT_EQ(r, 1);
    std::vector<int> want;
    for (int id = 133; id <= 151; ++id)
        if (id != 148) want.push_back(id);   // the ninth box has no control
    EXPECT_EQ(ids, want);
    EXPECT_EQ(g_viewerBlock.formatFlags, QF_JTIF);
    EXPECT_EQ(g_viewerBlock.qFactor, 120);
    EXPECT_EQ(Preset(&g_viewerBlock), "QS");
    EXPECT_EQ(std::memcmp(&working, GetWorkingQFactor(), sizeof working), 0);
    // Same layout, other ids.
    ASSERT_EQ(kViewerQFactorTemplate.count, kQFactorTemplate.count);
    // The loop indexes both templates with one counter, so equal counts are asserted first; with a
    // shorter viewer template it would read past the end.
    for (int i = 0; i < kQFactorTemplate.count; ++i) {
        const DialogItemTemplate& a = kQFactorTemplate.items[i];
        const DialogItemTemplate& v = kViewerQFactorTemplate.items[i];
        EXPECT_EQ(std::string(a.text), std::string(v.text));
        EXPECT_EQ(a.style, v.style);
        // Packs position and width into one number, so a single check compares three fields. The
        // parts stay separate as long as x and y are below 1000: x 10, y 20 and width 50 give
        // 50020010.
        EXPECT_EQ(a.x + a.y * 1000 + a.cx * 1000000, v.x + v.y * 1000 + v.cx * 1000000);
    }
}

// ---- the templates' layout ----------------------------------------------------------------------------------
TEST(DialogLayout, EveryControlFitsAndNoneOverlaps) {
    for (int i = 0; i < kUtilityCommonResourceCount; ++i) {
        const ResourceEntry& e = kUtilityCommonResources[i];
        // The resource table can hold other types, and the cast below is valid just for dialog
        // entries.
        if (e.type != RT_DIALOG) continue;
        const auto* t = static_cast<const DialogTemplate*>(e.data);
        SCOPED_TRACE(e.name);
        for (int a = 0; a < t->count; ++a) {
            const DialogItemTemplate& p = t->items[a];
            // Controls keep at least two dialog units free on each side of the dialog.
            EXPECT_GE(p.x, 2) << p.id;
            EXPECT_GE(p.y, 2) << p.id;
            EXPECT_LE(p.x + p.cx, t->cx - 2) << p.id;
            EXPECT_LE(p.y + p.cy, t->cy - 2) << p.id;
            // The low four style bits hold the button type, but only for the Button class. Other
            // classes use the same bits for their own styles, hence the check of the class name.
            bool groupA = (p.style & 0x0F) == BS_GROUPBOX && std::strcmp(p.class_name, "Button") == 0;
            // A group box's frame passes by its controls, never through one.
            for (int b = 0; b < t->count && groupA; ++b) {
                const DialogItemTemplate& q = t->items[b];
                // The comparisons are strict, so controls that merely touch do not overlap: one at
                // x 10 with width 20 ends at 30, and a neighbour may start at 30.
                bool overlap = p.x < q.x + q.cx && q.x < p.x + p.cx && p.y < q.y + q.cy && q.y < p.y + p.cy;
                // A control inside the frame keeps 4 units from the left edge, 9 from the top,
                // where the title is drawn, and 2 from the right and bottom.
                bool inside = q.x >= p.x + 4 && q.x + q.cx <= p.x + p.cx - 2 && q.y >= p.y + 9 &&
                              q.y + q.cy <= p.y + p.cy - 2;
                if (b != a) {
                    EXPECT_TRUE(!overlap || inside) << "group at " << p.y << " and " << q.id;
                }
            }
            // Starting at a + 1 compares each pair of plain controls once. Group boxes are skipped
            // here because the loop above checks them by other rules.
            for (int b = a + 1; b < t->count && !groupA; ++b) {
                const DialogItemTemplate& q = t->items[b];
                bool groupB = (q.style & 0x0F) == BS_GROUPBOX && std::strcmp(q.class_name, "Button") == 0;
                if (groupB) continue;
                bool overlap = p.x < q.x + q.cx && q.x < p.x + p.cx && p.y < q.y + q.cy && q.y < p.y + p.cy;
                EXPECT_FALSE(overlap) << p.id << " and " << q.id;
            }
        }
    }
}

// ---- the file options dialogs --------------------------------------------------------------------------------
class FileDialogsTest : public DialogsTest {
protected:
    // As a member it exists before SetUp and is removed after TearDown, so the directory is still
    // there when the current directory is compared.
    testutil::ScratchDir dir;
    std::string dos;
    char cwd[260] = "";
    void SetUp() override {
        DialogsTest::SetUp();
        char d[260];
        ASSERT_GT(HostToDosPath(dir.path().c_str(), d, sizeof d), 0);
        dos = d;
        // Remembered before a dialog can open, for the comparison in TearDown.
        DosGetCurrentDirectory(cwd, sizeof cwd);
        SaveOptions* o = GetSaveOptions();
        // The record is shared by the tests in this process, so it is cleared and filled anew: a
        // 24-bit TGA named PHOTO.TGA in the scratch directory.
        std::memset(o, 0, sizeof *o);
        std::strcpy(o->directory, dos.c_str());
        std::strcpy(o->name, "PHOTO.TGA");
        o->type = FORMAT_TARGA;
        o->bits = 24;
        o->batch = 1;
    }
    void TearDown() override {
        char now[260];
        DosGetCurrentDirectory(now, sizeof now);
        EXPECT_STREQ(now, cwd);   // every dialog puts the current directory back
        DialogsTest::TearDown();
    }
};

TEST_F(FileDialogsTest, SaveBitmapTypesAndBits) {
    struct Case { const char* name; std::vector<int> clicks; bool os2; uint8_t type; uint8_t bits; const char* shown; };
    // The clicks run in order and the last one decides: 229 alone means BMP with 24 bits, and 245
    // after it makes that 8. The extension of the proposed name follows the type, and with no
    // clicks the record comes back as it went in.
    const Case cases[] = {
        {"BMP 8 with OS/2", {229, 245}, true, FORMAT_BMP_OS2, 8, "PHOTO.BMP"},
        {"WMF from TGA", {247}, false, FORMAT_WMF, 24, "PHOTO.WMF"},
        {"TIF 1", {237}, false, FORMAT_TIFF, 1, "PHOTO.TIF"},
        {"GIF", {228}, false, FORMAT_GIF, 8, "PHOTO.GIF"},
        {"PCX 24", {226}, false, FORMAT_PCX, 24, "PHOTO.PCX"},
        {"EPS 8", {252}, false, FORMAT_EPS, 8, "PHOTO.EPS"},
        {"TGA 32", {236}, false, FORMAT_TARGA, 32, "PHOTO.TGA"},
        {"nothing clicked", {}, false, FORMAT_TARGA, 24, "PHOTO.TGA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaveOptions* o = GetSaveOptions();
        o->type = FORMAT_TARGA;
        o->bits = 24;
        std::strcpy(o->name, "PHOTO.TGA");
        std::string shown, caption;
        bool tga24 = false;
        Steps steps = {[&](HWND d) {
            char t[64];
            GetWindowText(d, t, sizeof t);
            caption = t;
            // Checked before any click, so it shows that the dialog took type and bits from the
            // record.
            tga24 = IsDlgButtonChecked(d, 220) && IsDlgButtonChecked(d, 235);
            if (c.clicks.empty()) testutil::KeepScreen("saveasbit");
        }};
        // The id is captured by value, because the loop variable no longer exists when the step
        // runs. The steps that capture by reference use variables that live until RunFile has
        // returned.
        for (int id : c.clicks) steps.push_back([id](HWND d) { TestClickControl(d, id); });
        steps.push_back([&](HWND d) {
            // OS/2 is a separate box on top of the BMP choice, so it is clicked after the row's
            // other clicks and before the name is read.
            if (c.os2) TestClickControl(d, 264);
            shown = Text(d, 201);
            SetDlgItemText(d, 254, "640");
            SetDlgItemText(d, 255, "12345");
        });
        steps.push_back([](HWND d) { TestClickControl(d, 301); });
        EXPECT_EQ(RunFile("SaveAsBit", SAVEASDLG, steps, "Convert Selected Files"), 1);
        EXPECT_EQ(caption, "Convert Selected Files");
        EXPECT_TRUE(tga24);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(o->type, c.type);
        EXPECT_EQ(o->bits, c.bits);
        EXPECT_EQ(o->width, 640);
        EXPECT_EQ(o->height, 0);   // 12345 is outside 0-9999
        EXPECT_EQ(o->resultFlags, SAVE_RESULT_OK);
        EXPECT_STREQ(o->name, c.shown);
        // The directory is returned with a closing backslash although it went in without one, so a
        // name can be appended directly.
        EXPECT_EQ(std::string(o->directory), dos + "\\");
    }
}

TEST_F(FileDialogsTest, TypedNamesAreBoundedBeforeTheyReachTheRecord) {
    struct Case { std::string typed; bool accepted; };
    const std::string good = dos + "\\PHOTO.TGA";
    // Too long for the eight characters before the dot, with and without an extension, then an
    // overlong directory, then a wildcard. The last row is a full path, which has to be split into
    // directory and name.
    const Case cases[] = {
        {std::string(13, 'A'), false},
        {std::string(9, 'A') + ".TGA", false},
        {std::string(255, 'A') + "\\X.TGA", false},
        {"A?.TGA", false},
        {good, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.substr(0, 20));
        TestMessageBoxReset();
        SaveOptions* o = GetSaveOptions();
        // Fields get values that differ from what the dialog would produce, so that even a partial
        // write after a refused name shows in the byte comparison.
        std::strcpy(o->name, "OLD.TGA");
        o->type = FORMAT_GIF;
        o->bits = 8;
        o->width = 11;
        o->height = 22;
        o->resultFlags = 0;
        SaveOptions before = *o;
        // A refused name leaves the dialog open after the message, so the Esc step is needed to
        // end it with 0. The accepted name ends it at OK, before that step.
        int r = RunFile("SaveAsBit", SAVEASDLG,
                        {[&](HWND d) { SetDlgItemText(d, 201, c.typed.c_str()); },
                         [](HWND d) { TestClickControl(d, 301); },
                         [](HWND d) { TestKey(VK_ESCAPE); }});
        if (c.accepted) {
            EXPECT_EQ(r, 1);
            EXPECT_STREQ(o->name, "PHOTO.TGA");
            EXPECT_TRUE(TestMessageBoxLog().empty());
        } else {
            EXPECT_EQ(r, 0);
            ASSERT_EQ(TestMessageBoxLog().size(), 1u);
            EXPECT_EQ(TestMessageBoxLog()[0].text, "Invalid filename");
            EXPECT_EQ(TestMessageBoxLog()[0].caption, "Message");
            before.resultFlags = 0;
            EXPECT_EQ(std::memcmp(o, &before, sizeof before), 0);
        }
    }
}

TEST_F(FileDialogsTest, TheDirectoryListNavigatesAndAHostPathIsTaken) {
    std::filesystem::create_directories(dir.path() + "/SUB");
    std::string listed, during;
    int r = RunFile("CopyFile", SAVEASDLG,
                    {[&](HWND d) {
                         // Directories are listed in brackets, and -1 makes the search start at
                         // the top. Selecting does not navigate by itself, so the double-click
                         // notification is sent by hand, with the list's handle and the code in
                         // lParam.
                         SendDlgItemMessage(d, 206, LB_SELECTSTRING, WPARAM(-1), PtrToLParam("[SUB]"));
                         SendMessage(d, WM_COMMAND, 206, MAKELPARAM(GetDlgItem(d, 206), LBN_DBLCLK));
                     },
                     [&](HWND d) {
                         listed = Text(d, 204);
                         char now[260];
                         // The dialog really changes the current directory while it is open.
                         // TearDown then checks that it was put back.
                         DosGetCurrentDirectory(now, sizeof now);
                         during = now;
                         // A bare name is joined with the directory reached in the list, not with
                         // the one in the record.
                         SetDlgItemText(d, 201, "NEW.TGA");
                         TestClickControl(d, 301);
                     }});
    EXPECT_EQ(r, 1);
    EXPECT_EQ(during, dos + "\\SUB");
    EXPECT_EQ(listed.substr(listed.size() - 4), "\\sub");
    EXPECT_EQ(std::string(GetSaveOptions()->directory), dos + "\\SUB\\");
    EXPECT_STREQ(GetSaveOptions()->name, "NEW.TGA");
    // A host path typed into the name field.
    const std::string host = dir.path() + "/SUB/HOST.TGA";
    r = RunFile("CopyFile", SAVEASDLG,
                {[&](HWND d) { SetDlgItemText(d, 201, host.c_str()); }, [](HWND d) { TestClickControl(d, 301); }});
    EXPECT_EQ(r, 1);
    EXPECT_EQ(std::string(GetSaveOptions()->directory), dos + "\\SUB\\");
    EXPECT_STREQ(GetSaveOptions()->name, "HOST.TGA");
}

TEST_F(FileDialogsTest, AnExistingTargetAsksFirst) {
    // The question is asked only for a target that exists, so the file has to be on disk before
    // OK.
    ASSERT_TRUE(testutil::WriteFile(dir.file("PHOTO.TGA"), {1, 2, 3}));
    // The answers are used in the order given: No for the first question, Yes for the second. They
    // are matched by the beginning of the text, which goes on with "Replace?".
    TestMessageBoxAnswer("Question", "File Exists", IDNO);
    TestMessageBoxAnswer("Question", "File Exists", IDYES);
    int r = RunFile("CopyFile", SAVEASDLG,
                    {[](HWND d) { TestClickControl(d, 301); },   // No: stays open
                     [](HWND d) { TestClickControl(d, 301); }});
    EXPECT_EQ(r, 1);
    ASSERT_EQ(TestMessageBoxLog().size(), 2u);
    EXPECT_EQ(TestMessageBoxLog()[0].text, "File Exists, Replace? (y/n)");
    EXPECT_EQ(GetSaveOptions()->resultFlags, SAVE_RESULT_OK);
}

TEST_F(FileDialogsTest, CloseAndEscAreCancel) {
    struct Case { const char* tmpl; DLGPROC proc; std::function<void(HWND)> end; };
    // One procedure serves several templates, so the rows pair template and procedure and vary the
    // way of leaving.
    const Case cases[] = {
        {"RenameFile", SAVEASDLG, [](HWND d) { PostMessage(d, WM_CLOSE, 0, 0); }},
        {"SaveAsComp", SAVEASDLG, [](HWND) { TestKey(VK_ESCAPE); }},
        {"BitComp", SAVEASBIT, [](HWND d) { PostMessage(d, WM_CLOSE, 0, 0); }},
        {"SaveDecomp", SAVEDECOMPDLG, [](HWND d) { PostMessage(d, WM_CLOSE, 0, 0); }},
        {"CaptureVGA", SAVEDECOMPDLG, [](HWND d) { TestClickControl(d, 300); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpl);
        GetSaveOptions()->resultFlags = SAVE_RESULT_OK | SAVE_RESULT_FILE;   // an earlier command's OK
        int r = RunFile(c.tmpl, c.proc,
                        {[&](HWND d) {
                             testutil::KeepScreen(std::string("dialog-") + c.tmpl);
                             // Wander off into another directory first.
                             ASSERT_TRUE(std::filesystem::create_directories(dir.path() + "/SUB") ||
                                         std::filesystem::is_directory(dir.path() + "/SUB"));
                             // DlgDirList may write to the path it is given, so it gets a buffer
                             // and not a constant string. It also moves the current directory,
                             // which the cancelled dialog has to undo.
                             char listing[300];
                             std::strcpy(listing, (dos + "\\SUB\\*.*").c_str());
                             DlgDirList(d, listing, 206, 204, DDL_DIRECTORY | DDL_DRIVES | DDL_EXCLUSIVE);
                         },
                         c.end});
        EXPECT_EQ(r, 0);
        EXPECT_EQ(GetSaveOptions()->resultFlags, 0);
    }
}

TEST_F(FileDialogsTest, CaptureOutputs) {
    SaveOptions* o = GetSaveOptions();
    // A single capture and not a batch, which is why the pattern further down is refused.
    o->batch = 0;
    std::strcpy(o->name, "SHOT.BMP");
    // Clipboard only: no file, whatever the previous capture chose.
    o->resultFlags = SAVE_RESULT_SCREEN | SAVE_RESULT_FILE;
    int r = RunFile("CaptureVGA", SAVEDECOMPDLG,
                    {[](HWND d) {
                         EXPECT_EQ(IsDlgButtonChecked(d, 261), 1u);
                         // 261 is the file output, which is on when the dialog opens, and 260 the
                         // clipboard. One click on each leaves the clipboard alone selected.
                         TestClickControl(d, 261);
                         TestClickControl(d, 260);
                         TestClickControl(d, 229);
                     },
                     [](HWND d) { TestClickControl(d, 301); }});
    EXPECT_EQ(r, 1);
    EXPECT_EQ(o->resultFlags, SAVE_RESULT_SCREEN);
    EXPECT_EQ(o->type, FORMAT_BMP);
    EXPECT_EQ(o->bits, 24);
    // A pattern names no single file: refused with a message while the file output is on.
    TestMessageBoxReset();
    // The first OK is refused and the dialog stays open. With the file output turned off the name
    // no longer matters, so the second OK succeeds with the pattern still in the field and the
    // record keeps SHOT.BMP.
    r = RunFile("CaptureVGA", SAVEDECOMPDLG,
                {[](HWND d) { SetDlgItemText(d, 201, "*.BMP"); },
                 [](HWND d) { TestClickControl(d, 301); },
                 [](HWND d) { TestClickControl(d, 261); },
                 [](HWND d) { TestClickControl(d, 260); },
                 [](HWND d) { TestClickControl(d, 301); }});
    EXPECT_EQ(r, 1);
    ASSERT_EQ(TestMessageBoxLog().size(), 1u);
    EXPECT_EQ(TestMessageBoxLog()[0].text, "Invalid filename");
    EXPECT_EQ(o->resultFlags, SAVE_RESULT_SCREEN);
    EXPECT_STREQ(o->name, "SHOT.BMP");
}

TEST_F(FileDialogsTest, DecompressToFileTakesTypeAndBits) {
    SaveOptions* o = GetSaveOptions();
    // In a batch a pattern is a valid name. Choosing TIFF changes its extension and keeps the
    // star.
    std::strcpy(o->name, "*.TGA");
    int r = RunFile("SaveDecomp", SAVEDECOMPDLG,
                    {[](HWND d) { TestClickControl(d, 239); }, [](HWND d) { TestKey(VK_RETURN); }});
    EXPECT_EQ(r, 1);
    EXPECT_EQ(o->resultFlags, SAVE_RESULT_FILE);
    EXPECT_EQ(o->type, FORMAT_TIFF);
    EXPECT_EQ(o->bits, 16);
    EXPECT_STREQ(o->name, "*.TIF");
}

TEST_F(FileDialogsTest, CompressKindButtons) {
    SaveOptions* o = GetSaveOptions();
    o->bits = 24;
    std::strcpy(o->name, "*.CMP");
    std::string before, after;
    // Clicking 304 opens the Q-factor dialog on top, and the script continues inside that nested
    // loop. The steps with q therefore receive the inner dialog, until 301 closes it and the outer
    // one is back.
    int r = RunFile("SaveAsComp", SAVEASDLG,
                    {[&](HWND d) {
                         before = Text(d, 304);
                         TestClickControl(d, 304);
                     },
                     [](HWND q) { TestClickControl(q, 202); },   // in "QFactor": JTIF
                     [](HWND q) { TestClickControl(q, 207); },
                     [](HWND q) { TestClickControl(q, 301); },
                     [&](HWND d) {
                         // The button's caption reports the kind and preset chosen in the inner
                         // dialog, and the name pattern takes the extension of the new kind.
                         after = Text(d, 304);
                         EXPECT_EQ(Text(d, 201), "*.JTF");
                         TestClickControl(d, 301);
                     }});
    EXPECT_EQ(r, 1);
    EXPECT_EQ(before, "QFactor: VORN PQ1");
    EXPECT_EQ(after, "&QFactor: JTIF SQS");
    // A 1-bit source's QFactor button: "BitComp" under the Q-factor procedure,
    // whose ids there are an edit and a list as well as the kinds.
    o->bits = 1;
    std::strcpy(o->name, "*.CMP");
    // The two start values differ, so the comparison at the end fails if the inner steps never
    // ran.
    int listed = -1, listedAfter = -2;
    r = RunFile("SaveAsComp", SAVEASDLG,
                {[](HWND d) { TestClickControl(d, 304); },
                 [&](HWND q) {
                     listed = int(SendDlgItemMessage(q, 206, LB_GETCOUNT, 0, 0));
                     // The list's focus notification and a selected name must not read as boxes and kinds.
                     SendMessage(q, WM_COMMAND, 206, MAKELPARAM(GetDlgItem(q, 206), LBN_KILLFOCUS));
                     SetFocus(GetDlgItem(q, 201));
                     SetDlgItemText(q, 201, "ABCDE");
                     SendDlgItemMessage(q, 201, EM_SETSEL, 0, MAKELPARAM(0, 5));
                     // EM_GETSEL returns the start in the low word and the end in the high word,
                     // so a selection from 0 to 5 is not zero.
                     EXPECT_NE(SendDlgItemMessage(q, 201, EM_GETSEL, 0, 0), 0);
                     TestClickControl(q, 202);
                 },
                 [&](HWND q) {
                     // Taken after the kind was clicked: the list must keep its entries although
                     // its id, 206, is that of a quality box in the other template.
                     listedAfter = int(SendDlgItemMessage(q, 206, LB_GETCOUNT, 0, 0));
                     TestClickControl(q, 301);
                 },
                 [&](HWND d) {
                     after = Text(d, 304);
                     EXPECT_EQ(Text(d, 201), "*.TIF");
                     TestClickControl(d, 301);
                 }});
    EXPECT_EQ(r, 1);
    EXPECT_EQ(after, "&QFactor: TIF CCITT");
    EXPECT_EQ(listedAfter, listed);
    EXPECT_EQ(GetWorkingQFactor()->formatFlags, QF_BIT_CCITT);
    // 1-bit sources: the kinds of "BitComp".
    o->bits = 1;
    // The same template under its own procedure. 202 proposes *.TIF for CCITT, and 218 brings back
    // *.CMP for a VORN kind.
    r = RunFile("BitComp", SAVEASBIT,
                {[](HWND d) { TestClickControl(d, 202); },
                 [&](HWND d) {
                     EXPECT_EQ(Text(d, 201), "*.TIF");
                     TestClickControl(d, 218);
                 },
                 [&](HWND d) {
                     EXPECT_EQ(Text(d, 201), "*.CMP");
                     TestClickControl(d, 301);
                 }});
    EXPECT_EQ(r, 1);
    // The mask covers the four kind bits, so equality shows that the CCITT bit chosen first was
    // cleared and one kind remains.
    EXPECT_EQ(GetWorkingQFactor()->formatFlags & (QF_BIT_VORN_0 | QF_BIT_CCITT | QF_BIT_VORN_1 | QF_BIT_VORN_2),
              QF_BIT_VORN_2);
}

}  // namespace
