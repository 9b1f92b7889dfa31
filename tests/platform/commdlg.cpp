// The common file dialog on the headless backend: a program template with a
// hook, filters, the type combo rewritten by the hook, modal dialogs nested
// three deep over it, validation boxes, the result fields and the current directory.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/commdlg.h"
#include "platform/help.h"
#include "platform/testapi.h"
#include "platform/testui.h"
#include "tests/platform/opendlg.h"
#include "tests/platform/idlescript.h"
#include "tests/support/register.h"
#include "tests/support/testutil.h"

namespace {

// The tests run the modal file dialog by queueing steps that act as the user, then calling the
// dialog function, which returns only once a step has closed the dialog. Each step receives the
// window it is to act on, so steps and open dialogs must match in order. A hook procedure records
// its messages, opens further modal dialogs and rewrites the name field, while the fixture
// supplies a scratch directory with two files as the current directory. The backend is selected
// during static initialisation, before any test body runs.
const bool kHeadless = [] { return setenv("VORN_BACKEND", "headless", 1) == 0; }();

using opendlg::kOpen;

// The first button is the default one, so the Return key closes the dialog; the second opens
// another copy on top.
const DialogItemTemplate kInnerItems[] = {
    {"Button", 223, "Ok", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 10, 40, 14},
    {"Button", 304, "&More", WS_VISIBLE | WS_TABSTOP, 60, 10, 40, 14},
};
const DialogTemplate kInner{WS_POPUP | WS_CAPTION | DS_MODALFRAME, 10, 10, 120, 40, "Information", "MS Sans Serif", 8,
                            kInnerItems, 2};
// Both templates are registered for module 5, the number that the hook and the fixture also pass;
// a different number there would not match this registration.
const ResourceEntry kResources[] = {{RT_DIALOG, "FileOpenDlg", &kOpen}, {RT_DIALOG, "Information", &kInner}};

// The first counter is the number of inner dialogs now open, the second the highest number
// reached. Opening adds one and closing takes one away, so the first must be back at 0 when all
// are closed.
int g_depth = 0, g_max_depth = 0;
// The procedure opens its own template again on 304. That call returns only when the upper dialog
// has ended, so two presses' worth of dialogs unwind from the top down.
BOOL CALLBACK_Inner(HWND h, UINT m, WPARAM w, LPARAM) {
    if (m == WM_INITDIALOG) {
        g_max_depth = std::max(g_max_depth, ++g_depth);
        return TRUE;
    }
    if (m == WM_COMMAND && w == 304) {
        DialogBoxParam(5, "Information", h, CALLBACK_Inner, 0);
        return TRUE;
    }
    if (m == WM_COMMAND && (w == 223 || w == IDCANCEL)) {
        --g_depth;
        EndDialog(h, 1);
        return TRUE;
    }
    return FALSE;
}

std::vector<UINT> g_hook_seen;
// Returning 1 tells the dialog that the message was dealt with; returning 0 lets it carry on with
// its own handling.
UINT CALLBACK_Hook(HWND h, UINT m, WPARAM w, LPARAM l) {
    g_hook_seen.push_back(m);
    if (m == WM_INITDIALOG) {
        // At initialisation the message parameter carries the address of the caller's
        // OPENFILENAME, converted back here to a pointer.
        auto* ofn = static_cast<OPENFILENAME*>(LParamToPtr(l));
        EXPECT_NE(ofn, nullptr);
        return 1;
    }
    if (m == WM_COMMAND && w == 220) {
        DialogBoxParam(5, "Information", h, CALLBACK_Inner, 0);
        return 1;
    }
    // In the 16-bit message layout the notification code is in the high word of the last parameter
    // and the control's id is in the other one.
    if (m == WM_COMMAND && w == 1136 && HIWORD(DWORD(l)) == CBN_SELCHANGE) {
        int i = int(SendDlgItemMessage(h, 1136, CB_GETCURSEL, 0, 0));
        // Index 1 is the second filter, (BMP).
        SetDlgItemText(h, 1152, i == 1 ? "HOOK.BMP" : "HOOK.TGA");
        SetDlgItemText(h, 132, "absent");
        // The dialog still has to handle the new type itself, or its file list would not be
        // filtered again.
        return 0;
    }
    return 0;
}


// The text message has no size argument, so names must fit the buffer of 64 characters including
// the terminator. An error count is negative and gives an empty list.
std::vector<std::string> ListItems(HWND dlg, int id) {
    std::vector<std::string> out;
    int n = int(SendDlgItemMessage(dlg, id, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        char t[64];
        SendDlgItemMessage(dlg, id, LB_GETTEXT, WPARAM(i), PtrToLParam(t));
        out.push_back(t);
    }
    return out;
}

class CommDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kHeadless);
        TestReset();
        TestMessageBoxReset();
        testutil::RegisterResourcesOnce(5, kResources, 2);
        g_hook_seen.clear();
        idlescript::Clear();
        testutil::WriteFile(dir.file("ONE.TGA"), {1});
        testutil::WriteFile(dir.file("TWO.BMP"), {1});
        // The dialog works with DOS paths, so the host path of the scratch directory is converted
        // before it becomes the current directory. The old one is saved first for TearDown to
        // restore.
        ASSERT_GT(HostToDosPath(dir.path().c_str(), dos, sizeof dos), 0);
        ASSERT_GT(DosGetCurrentDirectory(saved, sizeof saved), 0);
        ASSERT_EQ(DosChangeDirectory(dos), 0);
        // The filter is a list of description and pattern pairs. It ends with two zeros: the
        // written one and the one that closes the literal.
        opendlg::Prepare(&ofn, 5, "(TGA)\0*.TGA\0(BMP)\0*.BMP\0", file, title, CALLBACK_Hook);
    }
    void TearDown() override {
        TestSetIdleHook(nullptr);
        // The scratch directory is removed only when the fixture's members are destroyed, so it is
        // no longer the current one by then.
        DosChangeDirectory(saved);
        TestReset();
    }
    // The steps have to be queued first, since the call below does not return while the dialog is
    // open.
    BOOL Run(std::vector<std::function<void(HWND)>> steps) {
        idlescript::Start(std::move(steps));
        return GetOpenFileName(&ofn);
    }
    testutil::ScratchDir dir;
    // The dialog writes its results into these buffers, so they are members and stay valid as long
    // as the structure set up with them.
    char dos[300], saved[300], file[256], title[256];
    OPENFILENAME ofn;
};

TEST_F(CommDlgTest, HookTypeChangeNestedDialogsAndTheChosenFile) {
    std::vector<std::string> tga, bmp;
    std::string name_after_type;
    BOOL ok = Run({
        [&](HWND dlg) {
            tga = ListItems(dlg, 1120);
            SetFocus(GetDlgItem(dlg, 1136));
            // The key moves the combo from its first entry to the second, which also sends the
            // hook the selection change.
            TestKey(VK_DOWN);   // (BMP)
        },
        [&](HWND dlg) {
            bmp = ListItems(dlg, 1120);
            char t[64];
            GetDlgItemText(dlg, 1152, t, sizeof t);
            name_after_type = t;
            TestClickControl(dlg, 220);   // a modal dialog over the common dialog ...
        },
        [&](HWND inner) { TestClickControl(inner, 304); },   // ... and another over that
        [&](HWND) { TestKey(VK_RETURN); },
        [&](HWND) { TestKey(VK_RETURN); },
        [&](HWND dlg) {
            // The name typed by the hook is replaced with that of a file that exists, so that
            // Return can end the dialog.
            SetDlgItemText(dlg, 1152, "TWO.BMP");
            TestKey(VK_RETURN);
        },
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(tga, (std::vector<std::string>{"ONE.TGA"}));
    EXPECT_EQ(bmp, (std::vector<std::string>{"TWO.BMP"}));
    EXPECT_EQ(name_after_type, "HOOK.BMP");   // the hook's text survives the refilter
    EXPECT_EQ(g_max_depth, 2);
    EXPECT_EQ(g_depth, 0);
    std::string want = std::string(dos) + "\\two.bmp";
    // The whole path is expected in lower case, directory included, although the file was created
    // as TWO.BMP.
    for (char& c : want) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(std::string(file), want);
    EXPECT_STREQ(title, "two.bmp");
    // The offset points at the first character of the name; "two.bmp" has 7 characters, so it is
    // the length less 7.
    EXPECT_EQ(ofn.nFileOffset, WORD(want.size() - 7));
    ASSERT_FALSE(g_hook_seen.empty());
    EXPECT_EQ(g_hook_seen[0], UINT(WM_INITDIALOG));
    char cwd[300];
    DosGetCurrentDirectory(cwd, sizeof cwd);
    // Choosing a file must leave the current directory as it was.
    EXPECT_STREQ(cwd, dos);
}

// The refused name leaves the dialog open, so the second step still has a dialog to cancel. The
// message box is logged and uses up no step.
TEST_F(CommDlgTest, MissingFileIsRefusedByTheDialogAndCancelReportsNoError) {
    BOOL ok = Run({
        [&](HWND dlg) {
            SetDlgItemText(dlg, 1152, "NONE.TGA");
            TestKey(VK_RETURN);
        },
        [&](HWND) { TestKey(VK_ESCAPE); },
    });
    EXPECT_FALSE(ok);
    // Zero tells a cancelled dialog apart from one that failed, as both return false.
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    ASSERT_EQ(TestMessageBoxLog().size(), 1u);
    EXPECT_NE(TestMessageBoxLog()[0].text.find("NONE.TGA"), std::string::npos);
    EXPECT_EQ(TestMessageBoxLog()[0].caption, "Open");
    // Save mode: patterns without an asterisk list nothing, and no file need exist.
    ofn.lpstrFilter = "(TGA)\0.TGA\0";
    ofn.Flags = 0x0874;
    // The list starts with a dummy entry, so finding it empty proves that the step ran and
    // replaced it.
    std::vector<std::string> listed{"x"};
    ok = Run({[&](HWND dlg) {
        listed = ListItems(dlg, 1120);
        SetDlgItemText(dlg, 1152, "NEW.TGA");
        TestKey(VK_RETURN);
    }});
    EXPECT_TRUE(ok);
    EXPECT_TRUE(listed.empty());
    EXPECT_STREQ(title, "new.tga");
}

// The calls return false but are still logged in order, with the command, the data and the file
// name as passed.
TEST(HelpTest, CallsAreRecordedAndFail) {
    TestHelpReset();
    EXPECT_FALSE(WinHelp(0, "C:\\VORN\\VORNHELP.HLP", HELP_CONTEXT, 25));
    EXPECT_FALSE(WinHelp(0, "C:\\VORN\\VORNHELP.HLP", HELP_QUIT, 0));
    ASSERT_EQ(TestHelpLog().size(), 2u);
    EXPECT_EQ(TestHelpLog()[0].command, UINT(HELP_CONTEXT));
    EXPECT_EQ(TestHelpLog()[0].data, 25u);
    EXPECT_EQ(TestHelpLog()[1].file, "C:\\VORN\\VORNHELP.HLP");
}

}  // namespace
