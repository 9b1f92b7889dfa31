// The dialog manager and its controls: dialogs built from the programs'
// templates in dialog units, modal and modeless, keyboard navigation, the
// default push button and Enter/Esc, the predefined control classes
// ("Button", "Static", "Edit", "ListBox", "ComboBox", "ScrollBar"),
// directory lists, and message boxes.
#pragma once

#include "platform/gdi.h"
#include "platform/user.h"

// Declares the interface through which programs build dialogs and talk to the controls in them. A
// template, found by name or passed directly, gives the frame and a list of controls. The create
// and box functions turn it into windows and route messages to the program's DLGPROC, and
// EndDialog supplies the result of a modal one. Controls are driven by messages numbered from
// WM_USER and report back with notification codes. Both number ranges are reused between classes,
// so a number has meaning only together with the class of the window it concerns.
typedef BOOL (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);

// ---- templates ------------------------------------------------------------------------------
inline constexpr DWORD DS_ABSALIGN = 0x01, DS_SYSMODAL = 0x02, DS_LOCALEDIT = 0x20, DS_SETFONT = 0x40,
               DS_MODALFRAME = 0x80, DS_NOIDLEMSG = 0x100;
struct DialogItemTemplate {
    LPCSTR class_name;   // "Button", "Edit", ... or a registered class
    WORD id;
    LPCSTR text;
    DWORD style;         // WS_CHILD and WS_VISIBLE are the caller's to give, as in a template
    // Dialog units scale with the dialog's font: four make one average character width across,
    // eight one character height down. With an 8 by 16 pixel font, a cx of 40 is 80 pixels and a
    // cy of 14 is 28.
    int16_t x, y, cx, cy;   // dialog units
};
struct DialogTemplate {
    DWORD style;
    int16_t x, y, cx, cy;   // dialog units
    LPCSTR caption;
    LPCSTR face;            // null: the system font
    WORD points;
    // A bare pointer to an array with no end marker: count alone says where it stops, so the two
    // must change together.
    const DialogItemTemplate* items;
    int count;
};

// ---- dialogs --------------------------------------------------------------------------------
inline constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;
inline constexpr UINT DM_GETDEFID = WM_USER + 0, DM_SETDEFID = WM_USER + 1;
// Goes in the high word of the DM_GETDEFID answer, with the id in the low word, so that "no
// default button" (0) can be told from a real id. Default id 1 reads as 0x534B0001.
constexpr WORD DC_HASDEFID = 0x534B;
// Bits a control combines in its answer to WM_GETDLGCODE, telling the dialog keyboard code which
// keys to leave to it. DLGC_WANTALLKEYS and DLGC_WANTMESSAGE are the same bit.
inline constexpr UINT
    DLGC_WANTARROWS = 0x0001, DLGC_WANTTAB = 0x0002, DLGC_WANTALLKEYS = 0x0004, DLGC_WANTMESSAGE = 0x0004,
    DLGC_HASSETSEL = 0x0008, DLGC_DEFPUSHBUTTON = 0x0010, DLGC_UNDEFPUSHBUTTON = 0x0020,
    DLGC_RADIOBUTTON = 0x0040, DLGC_WANTCHARS = 0x0080, DLGC_STATIC = 0x0100, DLGC_BUTTON = 0x2000;

// A missing template gives 0 (modeless) or -1 (modal).
HWND CreateDialog(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc);
// param reaches the dialog procedure as the lParam of WM_INITDIALOG, which lets one procedure
// serve several callers without globals.
HWND CreateDialogParam(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param);
HWND CreateDialogIndirectParam(HINSTANCE instance, const DialogTemplate* tmpl, HWND owner, DLGPROC proc, LPARAM param);
int DialogBox(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc);
int DialogBoxParam(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param);
// Returns the value given to EndDialog. Since -1 also reports a missing template, a dialog should
// not end with -1 as an ordinary result.
int DialogBoxIndirectParam(HINSTANCE instance, const DialogTemplate* tmpl, HWND owner, DLGPROC proc, LPARAM param);
void EndDialog(HWND dialog, int result);
// TRUE means the message has been dealt with, so the calling loop must not translate or dispatch
// it again.
BOOL IsDialogMessage(HWND dialog, MSG* msg);
LRESULT DefDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Converts in place: the rectangle goes in as dialog units and comes out as pixels, so mapping it
// twice scales it twice.
void MapDialogRect(HWND dialog, RECT* rect);
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);

// Operations on ids the dialog lacks do nothing (and read as empty or 0).
LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
void SetDlgItemText(HWND dialog, int id, LPCSTR text);
int GetDlgItemText(HWND dialog, int id, LPSTR buffer, int size);
// is_signed decides how the bits of value are read: with all bits set it shows as -1 when TRUE,
// and as the largest UINT when FALSE.
void SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed);
// A field holding 0 and a field that is no number both return 0; only ok tells them apart.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* ok, BOOL is_signed);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
// Checks one button and clears the others from first to last inclusive, so a group needs
// consecutive ids with no unrelated button among them.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);

// ---- buttons ----------------------------------------------------------------------------------
inline constexpr DWORD
    BS_PUSHBUTTON = 0x00, BS_DEFPUSHBUTTON = 0x01, BS_CHECKBOX = 0x02, BS_AUTOCHECKBOX = 0x03,
    BS_RADIOBUTTON = 0x04, BS_3STATE = 0x05, BS_AUTO3STATE = 0x06, BS_GROUPBOX = 0x07, BS_USERBUTTON = 0x08,
    BS_AUTORADIOBUTTON = 0x09, BS_OWNERDRAW = 0x0B, BS_LEFTTEXT = 0x20;
inline constexpr UINT BM_GETCHECK = WM_USER + 0, BM_SETCHECK = WM_USER + 1, BM_GETSTATE = WM_USER + 2,
              BM_SETSTATE = WM_USER + 3, BM_SETSTYLE = WM_USER + 4;
inline constexpr WORD BN_CLICKED = 0, BN_PAINT = 1, BN_HILITE = 2, BN_UNHILITE = 3, BN_DISABLE = 4, BN_DOUBLECLICKED = 5;
// Three states, so a nonzero test also accepts BST_INDETERMINATE; compare with BST_CHECKED when
// only a full check counts.
inline constexpr UINT BST_UNCHECKED = 0, BST_CHECKED = 1, BST_INDETERMINATE = 2;

// ---- statics -----------------------------------------------------------------------------------
inline constexpr DWORD SS_LEFT = 0x00, SS_CENTER = 0x01, SS_RIGHT = 0x02, SS_ICON = 0x03, SS_BLACKRECT = 0x04,
               SS_GRAYRECT = 0x05, SS_WHITERECT = 0x06, SS_BLACKFRAME = 0x07, SS_GRAYFRAME = 0x08,
               SS_WHITEFRAME = 0x09, SS_SIMPLE = 0x0B, SS_LEFTNOWORDWRAP = 0x0C, SS_NOPREFIX = 0x80;

// ---- edits ---------------------------------------------------------------------------------------
inline constexpr DWORD ES_LEFT = 0x0000, ES_CENTER = 0x0001, ES_RIGHT = 0x0002, ES_MULTILINE = 0x0004,
               ES_UPPERCASE = 0x0008, ES_LOWERCASE = 0x0010, ES_PASSWORD = 0x0020, ES_AUTOVSCROLL = 0x0040,
               ES_AUTOHSCROLL = 0x0080, ES_NOHIDESEL = 0x0100, ES_OEMCONVERT = 0x0400, ES_READONLY = 0x0800;
inline constexpr UINT EM_GETSEL = WM_USER + 0, EM_SETSEL = WM_USER + 1, EM_GETMODIFY = WM_USER + 8,
              EM_SETMODIFY = WM_USER + 9, EM_REPLACESEL = WM_USER + 18, EM_LIMITTEXT = WM_USER + 21;
inline constexpr WORD EN_SETFOCUS = 0x0100, EN_KILLFOCUS = 0x0200, EN_CHANGE = 0x0300, EN_UPDATE = 0x0400,
              EN_ERRSPACE = 0x0500, EN_MAXTEXT = 0x0501;

// ---- list boxes ------------------------------------------------------------------------------------
inline constexpr DWORD LBS_NOTIFY = 0x0001, LBS_SORT = 0x0002, LBS_NOREDRAW = 0x0004, LBS_MULTIPLESEL = 0x0008,
               LBS_OWNERDRAWFIXED = 0x0010, LBS_OWNERDRAWVARIABLE = 0x0020, LBS_HASSTRINGS = 0x0040,
               LBS_USETABSTOPS = 0x0080, LBS_NOINTEGRALHEIGHT = 0x0100, LBS_MULTICOLUMN = 0x0200,
               LBS_WANTKEYBOARDINPUT = 0x0400, LBS_EXTENDEDSEL = 0x0800,
               LBS_STANDARD = LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER;
// These offsets differ from the CB_ ones for the same operation, and some collide: WM_USER + 3
// deletes a string here but is CB_ADDSTRING for a combo box.
inline constexpr UINT
    LB_ADDSTRING = WM_USER + 1, LB_INSERTSTRING = WM_USER + 2, LB_DELETESTRING = WM_USER + 3,
    LB_RESETCONTENT = WM_USER + 5, LB_SETSEL = WM_USER + 6, LB_SETCURSEL = WM_USER + 7, LB_GETSEL = WM_USER + 8,
    LB_GETCURSEL = WM_USER + 9, LB_GETTEXT = WM_USER + 10, LB_GETTEXTLEN = WM_USER + 11,
    LB_GETCOUNT = WM_USER + 12, LB_SELECTSTRING = WM_USER + 13, LB_DIR = WM_USER + 14,
    LB_GETTOPINDEX = WM_USER + 15, LB_FINDSTRING = WM_USER + 16, LB_GETSELCOUNT = WM_USER + 17,
    LB_GETSELITEMS = WM_USER + 18, LB_SETTOPINDEX = WM_USER + 24, LB_GETITEMRECT = WM_USER + 25,
    LB_GETITEMDATA = WM_USER + 26, LB_SETITEMDATA = WM_USER + 27, LB_SELITEMRANGE = WM_USER + 28,
    LB_SETCARETINDEX = WM_USER + 31, LB_GETCARETINDEX = WM_USER + 32;
// Both errors are negative and indexes start at 0, so a test for less than zero catches either.
// LB_OKAY equals index 0 and cannot be told from it.
constexpr LRESULT LB_OKAY = 0, LB_ERR = -1, LB_ERRSPACE = -2;
inline constexpr WORD LBN_SELCHANGE = 1, LBN_DBLCLK = 2, LBN_SELCANCEL = 3, LBN_SETFOCUS = 4, LBN_KILLFOCUS = 5;
// LB_GETSELITEMS fills 16-bit indexes.

// ---- combo boxes ------------------------------------------------------------------------------------
inline constexpr DWORD CBS_SIMPLE = 0x0001, CBS_DROPDOWN = 0x0002, CBS_DROPDOWNLIST = 0x0003, CBS_OWNERDRAWFIXED = 0x0010,
               CBS_AUTOHSCROLL = 0x0040, CBS_SORT = 0x0100, CBS_HASSTRINGS = 0x0200;
inline constexpr UINT
    CB_LIMITTEXT = WM_USER + 1, CB_ADDSTRING = WM_USER + 3, CB_DELETESTRING = WM_USER + 4, CB_DIR = WM_USER + 5,
    CB_GETCOUNT = WM_USER + 6, CB_GETCURSEL = WM_USER + 7, CB_GETLBTEXT = WM_USER + 8, CB_GETLBTEXTLEN = WM_USER + 9,
    CB_INSERTSTRING = WM_USER + 10, CB_RESETCONTENT = WM_USER + 11, CB_FINDSTRING = WM_USER + 12,
    CB_SELECTSTRING = WM_USER + 13, CB_SETCURSEL = WM_USER + 14, CB_GETITEMDATA = WM_USER + 16,
    CB_SETITEMDATA = WM_USER + 17;
constexpr LRESULT CB_OKAY = 0, CB_ERR = -1;
// Not interchangeable with the LBN_ codes: 4 is CBN_KILLFOCUS here but LBN_SETFOCUS for a list
// box.
inline constexpr WORD CBN_SELCHANGE = 1, CBN_DBLCLK = 2, CBN_SETFOCUS = 3, CBN_KILLFOCUS = 4, CBN_EDITCHANGE = 5;

// ---- scroll-bar controls --------------------------------------------------------------------------------
inline constexpr DWORD SBS_HORZ = 0x0000, SBS_VERT = 0x0001;

// ---- owner drawing and colours -------------------------------------------------------------------------
inline constexpr UINT ODT_MENU = 1, ODT_LISTBOX = 2, ODT_COMBOBOX = 3, ODT_BUTTON = 4;
inline constexpr UINT ODA_DRAWENTIRE = 1, ODA_SELECT = 2, ODA_FOCUS = 4;
// State bits, separate from the ODA_ action bits although values coincide: 4 is ODS_DISABLED in
// itemState but ODA_FOCUS in itemAction. A selected item with the focus has itemState 0x11.
inline constexpr UINT ODS_SELECTED = 1, ODS_GRAYED = 2, ODS_DISABLED = 4, ODS_CHECKED = 8, ODS_FOCUS = 0x10;
struct DRAWITEMSTRUCT {
    UINT CtlType, CtlID, itemID, itemAction, itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    DWORD itemData;
};
// The owner fills in itemWidth and itemHeight before returning from WM_MEASUREITEM; the other
// fields tell it which item is being asked about.
struct MEASUREITEMSTRUCT {
    UINT CtlType, CtlID, itemID, itemWidth, itemHeight;
    DWORD itemData;
};
inline constexpr WORD CTLCOLOR_MSGBOX = 0, CTLCOLOR_EDIT = 1, CTLCOLOR_LISTBOX = 2, CTLCOLOR_BTN = 3, CTLCOLOR_DLG = 4,
              CTLCOLOR_SCROLLBAR = 5, CTLCOLOR_STATIC = 6;

// ---- directory lists --------------------------------------------------------------------------------------
inline constexpr UINT DDL_READWRITE = 0x0000, DDL_READONLY = 0x0001, DDL_HIDDEN = 0x0002, DDL_SYSTEM = 0x0004,
              DDL_DIRECTORY = 0x0010, DDL_ARCHIVE = 0x0020, DDL_POSTMSGS = 0x2000, DDL_DRIVES = 0x4000,
              DDL_EXCLUSIVE = 0x8000;
// spec may name a drive or directory, which becomes current; the list gets
// the matching entries, the static the current directory (lower case), and
// spec keeps its file part. FALSE for an invalid spec, with nothing changed.
int DlgDirList(HWND dialog, LPSTR spec, int list_id, int static_id, UINT attributes);
int DlgDirListComboBox(HWND dialog, LPSTR spec, int combo_id, int static_id, UINT attributes);
// The selected entry of a directory list: "c:" for "[-c-]", "NAME\" for
// "[NAME]", else the file name; TRUE for a drive or directory.
BOOL DlgDirSelect(HWND dialog, LPSTR out, int list_id);
// No buffer size is passed, so out must hold the longest result: an 8.3 directory name with its
// backslash, such as "ABCDEFGH.IJK\", takes 13 characters plus the terminator.
BOOL DlgDirSelectComboBox(HWND dialog, LPSTR out, int combo_id);

// ---- message boxes ------------------------------------------------------------------------------------------
inline constexpr UINT MB_OK = 0x0000, MB_OKCANCEL = 0x0001, MB_ABORTRETRYIGNORE = 0x0002, MB_YESNOCANCEL = 0x0003,
              MB_YESNO = 0x0004, MB_RETRYCANCEL = 0x0005, MB_TYPEMASK = 0x000F, MB_ICONHAND = 0x0010,
              MB_ICONQUESTION = 0x0020, MB_ICONEXCLAMATION = 0x0030, MB_ICONASTERISK = 0x0040,
              MB_DEFBUTTON1 = 0x0000, MB_DEFBUTTON2 = 0x0100, MB_DEFBUTTON3 = 0x0200, MB_APPLMODAL = 0x0000,
              MB_SYSTEMMODAL = 0x1000, MB_TASKMODAL = 0x2000;
// flags packs separate fields: MB_YESNO, MB_ICONQUESTION and MB_DEFBUTTON2 together make 0x0124,
// and MB_TYPEMASK takes the 4 back out. The icon is a number, not a set of bits:
// MB_ICONEXCLAMATION (0x30) contains the bits of both the hand and the question mark, so compare
// the whole field. The result is the id of the chosen button, such as IDYES or IDNO.
int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT flags);

// ---- the platform's own hooks ---------------------------------------------------------------------------------
// Registers the predefined classes (once); CreateWindow calls it.
void ControlsRegisterClasses();
