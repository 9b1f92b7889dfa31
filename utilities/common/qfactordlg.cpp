// The Q-factor dialog, shared by both programs through a table of control ids.
#include "utilities/common/qfactordlg.h"

#include <cstring>
#include <initializer_list>

#include "utilities/common/dlgdata.h"
#include "utilities/common/interface.h"

// Runs a dialog that edits one QFactorBlock: a format kind, a quality number and the preset name
// that goes with it. The caller's id table says which control plays which part, so the same code
// serves two templates. Opening saves a copy of the block in s_opened, and clicks on kinds, boxes
// and the slider then write into the live block. OK works out the final values again from the
// controls, while Cancel and the close box restore the copy. FormatQFactorLabel turns a block into
// display text.
const QFactorDialogIds kUtilityQFactorIds = {{200, 201, 202, 216, 217, 218, 219}, 203, 212, 215, 301, 300, 1};
const QFactorDialogIds kViewerQFactorIds = {{133, 138, 139, 134, 135, 136, 137}, 140, 149, 151, 223, 224, 1};

namespace {

constexpr int kBoxes = 8;
constexpr int kJpegBoxes = 6;
constexpr int16_t kSliderMin = 2, kSliderMax = 255;

// Own format: Q on the click, and the preset that OK stores, for boxes 0-7 (and the absent ninth).
const int16_t kOwnClickQ[kBoxes] = {2, 25, 60, 80, 100, 100, 220, 255};
const char* const kOwnPresetNames[9] = {"PQ1", "PQ2", "QFS", "QMS", "QS", "SQS", "SQT", "MCQ", "MC"};
// JPEG kinds: Q on the click and on OK, and the label OK stores.
const int16_t kJpegQ[kJpegBoxes] = {2, 25, 60, 120, 200, 255};
const char* const kJpegNames[kJpegBoxes] = {"PQ", "QFS", "QMS", "QS", "SQS", "SQT"};

// The block as it was when the dialog opened; Cancel puts it back. One
// modal Q-factor dialog runs at a time.
QFactorBlock s_opened;

// The button messages share their numbers with other classes' (BM_GETCHECK
// is EM_GETSEL), and "BitComp" runs this procedure with an edit and a list
// under ids that are boxes here: only buttons are read and set.
bool is_button(HWND dialog, int id) {
    char name[16];
    HWND control = GetDlgItem(dialog, id);
    return control != 0 && GetClassName(control, name, sizeof name) > 0 && lstrcmpi(name, "Button") == 0;
}
bool checked(HWND dialog, int id) { return is_button(dialog, id) && IsDlgButtonChecked(dialog, id) != 0; }
void set_check(HWND dialog, int id, UINT on) {
    if (is_button(dialog, id)) CheckDlgButton(dialog, id, on);
}

bool is_jpeg(const QFactorBlock* block) { return (block->formatFlags & QF_JPEG_MASK) != 0; }

int16_t clamp_slider(int v) { return int16_t(v < kSliderMin ? kSliderMin : v > kSliderMax ? kSliderMax : v); }

void set_preset_name(QFactorBlock* block, const char* text) {
    // Clearing the field first keeps the tail of a longer old name from surviving behind a shorter
    // one. Three characters are enough for the preset names and for numbers up to 255.
    std::memset(block->presetName, 0, sizeof block->presetName);
    for (int i = 0; i < 3 && text[i] != 0; ++i) block->presetName[i] = text[i];
    block->terminator = 0;
}

void load_box_texts(const QFactorDialogIds* ids, HWND dialog, bool jpeg) {
    HINSTANCE instance = GetWindowWord(dialog, GWW_HINSTANCE);
    int count = jpeg ? kJpegBoxes : kBoxes;
    // String numbers count from 1 and kQFactorStrings from 0, hence the - 1 below. The JPEG labels
    // begin at number 10, so their box 0 uses index 9 and box 5 index 14.
    int first = jpeg ? 10 : 1;
    for (int i = 0; i < count; ++i) {
        char text[100];
        // A string missing from the program's resources is replaced by the built-in text at the
        // same index.
        if (LoadString(instance, ids->stringBase + UINT(first + i - 1), text, sizeof text) == 0)
            lstrcpy(text, kQFactorStrings[first + i - 1]);
        if (is_button(dialog, ids->firstBox + i)) SetDlgItemText(dialog, ids->firstBox + i, text);
    }
}

// Boxes 6 and 7 belong to the own format alone, which has eight choices where the JPEG kinds have
// six.
void show_last_boxes(const QFactorDialogIds* ids, HWND dialog, bool show) {
    for (int id : {ids->firstBox + 6, ids->firstBox + 7})
        if (is_button(dialog, id)) ShowWindow(GetDlgItem(dialog, id), show ? SW_SHOW : SW_HIDE);
}

void set_slider(const QFactorDialogIds* ids, HWND dialog, QFactorBlock* block, int position) {
    block->sliderPosition = clamp_slider(position);
    SetScrollPos(GetDlgItem(dialog, ids->slider), SB_CTL, block->sliderPosition, TRUE);
}

void show_number(const QFactorDialogIds* ids, HWND dialog, int value) {
    char text[8];
    wsprintf(text, "%d", value);
    SetDlgItemText(dialog, ids->edit, text);
}

int kind_of_radio(const QFactorDialogIds* ids, WPARAM id) {
    for (int k = 0; k < 7; ++k)
        if (ids->kind[k] == id) return k;
    return -1;
}

// The box that is on, 0-7, or -1.
int box_on(const QFactorDialogIds* ids, HWND dialog) {
    for (int i = 0; i < kBoxes; ++i)
        if (checked(dialog, ids->firstBox + i)) return i;
    return -1;
}

// A typed number: blanks and tabs skipped, an optional sign, digits up to
// the first other character; no digits give 0. Large values saturate.
int parse_number(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    int v = 0;
    // The limit is tested before multiplying, so v never passes 999999 and can't overflow, however
    // many digits are typed.
    for (; *text >= '0' && *text <= '9'; ++text)
        if (v < 100000) v = v * 10 + (*text - '0');
    return negative ? -v : v;
}

void init_dialog(const QFactorDialogIds* ids, QFactorBlock* block, HWND dialog) {
    // The copy has to be taken first: set_slider and the radioIndex corrections below already
    // change the block, and Cancel must undo them.
    s_opened = *block;
    HWND slider = GetDlgItem(dialog, ids->slider);
    SetScrollRange(slider, SB_CTL, kSliderMin, kSliderMax, FALSE);
    int q = block->qFactor;
    // A preset is stored as a negative Q and has no place on the slider, which then rests at its
    // minimum of 2.
    set_slider(ids, dialog, block, (q < kSliderMin || q > kSliderMax) ? kSliderMin : q);
    if (q > 0) show_number(ids, dialog, q);
    bool jpeg = is_jpeg(block);
    if (jpeg) {
        show_last_boxes(ids, dialog, false);
        load_box_texts(ids, dialog, true);
        if (block->radioIndex < 0 || block->radioIndex > 5) block->radioIndex = 0;
        int k = QFactorKindIndex(block->formatFlags & QF_JPEG_MASK);
        set_check(dialog, ids->kind[k], 1);
    } else {
        load_box_texts(ids, dialog, false);
        if (block->radioIndex < 0 || block->radioIndex > 7) block->radioIndex = 0;
        set_check(dialog, ids->kind[0], 1);
    }
    // The own format stores a preset as -1 minus the box index, so a Q of -3 gives -(-3) - 1 = 2
    // and turns on the third box.
    if (!jpeg && q <= -1 && q >= -kBoxes) set_check(dialog, ids->firstBox + (-q - 1), 1);
    // JPEG kinds store the plain value instead, so 60 turns on box 2 whether it was chosen there
    // or typed.
    if (jpeg)
        for (int i = 0; i < kJpegBoxes; ++i)
            if (q == kJpegQ[i]) set_check(dialog, ids->firstBox + i, 1);
}

void kind_clicked(const QFactorDialogIds* ids, QFactorBlock* block, HWND dialog, int kind) {
    if (kind == 0) {
        show_last_boxes(ids, dialog, true);
        load_box_texts(ids, dialog, false);
        block->formatFlags = uint16_t((block->formatFlags & ~QF_KIND_MASK) | QF_VORN);
        return;
    }
    // A choice in box 6 or 7 has no JPEG counterpart and moves to box 5, the last one left.
    // qFactor is not changed here; OK takes it from the box that is on.
    bool lastOn = checked(dialog, ids->firstBox + 6) || checked(dialog, ids->firstBox + 7);
    show_last_boxes(ids, dialog, false);
    load_box_texts(ids, dialog, true);
    block->formatFlags = uint16_t(block->formatFlags & ~QF_KIND_MASK);
    if (lastOn) {
        UncheckRadioRange(dialog, ids->firstBox, ids->firstBox + kBoxes - 1);
        set_check(dialog, ids->firstBox + 5, 1);
    }
    // The kind's index is also its bit: kind 2 sets 4, and bits outside QF_KIND_MASK are kept. The
    // flags must be current after each click because box_clicked asks is_jpeg which table to use.
    block->formatFlags = uint16_t(block->formatFlags | (1u << kind));
}

void box_clicked(const QFactorDialogIds* ids, QFactorBlock* block, HWND dialog, int box) {
    // The state is read before all eight boxes are cleared. Turning the box on again afterwards
    // leaves one box on at most, and a box that was switched off leaves none.
    bool on = checked(dialog, ids->firstBox + box);
    UncheckRadioRange(dialog, ids->firstBox, ids->firstBox + kBoxes - 1);
    if (on) {
        set_check(dialog, ids->firstBox + box, 1);
        // For the own format this is only the value that the slider shows. Box 2 puts 60 here,
        // while OK stores -3 for the same box.
        if (!is_jpeg(block))
            block->qFactor = kOwnClickQ[box];
        else if (box < kJpegBoxes)
            block->qFactor = kJpegQ[box];
        SetDlgItemText(dialog, ids->edit, "");
    } else {
        show_number(ids, dialog, block->qFactor);
    }
    set_slider(ids, dialog, block, block->qFactor);
}

void slider_moved(const QFactorDialogIds* ids, QFactorBlock* block, HWND dialog, WORD code, int position) {
    int p = block->sliderPosition;
    switch (code) {
    case SB_LINELEFT: if (p > kSliderMin) --p; break;
    case SB_LINERIGHT: if (p < kSliderMax) ++p; break;
    // Page steps stop at the ends: from 20 a page left would give -5 and becomes 2, and from 230
    // upward a page right gives 255.
    case SB_PAGELEFT: p = p - 25 < kSliderMin ? kSliderMin : p - 25; break;
    case SB_PAGERIGHT: p = p >= 230 ? kSliderMax : p + 25; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: p = position; break;
    // Other scroll codes, such as SB_ENDSCROLL, must leave the boxes and the number alone.
    default: return;
    }
    set_slider(ids, dialog, block, p);
    block->qFactor = block->sliderPosition;
    show_number(ids, dialog, block->qFactor);
    // The boxes are cleared because OK looks at them before the edit; one left on would override
    // the number just set.
    UncheckRadioRange(dialog, ids->firstBox, ids->firstBox + kBoxes - 1);
}

void set_clicked(const QFactorDialogIds* ids, QFactorBlock* block, HWND dialog) {
    // The kind is read from the radio buttons once more and replaces the one in the flags. With
    // none of them on, the flags stay as they are.
    for (int k = 0; k < 7; ++k)
        if (checked(dialog, ids->kind[k])) {
            block->formatFlags = uint16_t((block->formatFlags & ~QF_KIND_MASK) | (1u << k));
            break;
        }
    bool jpeg = is_jpeg(block);
    set_preset_name(block, "");
    block->qFactor = 1;
    // A box that is on wins over the edit, whose text is then not read at all.
    int box = box_on(ids, dialog);
    if (box >= 0 && !jpeg) {
        // The negative value tells a preset from a typed number: box 2 stores -3 with the name
        // "QFS", a typed 3 stores 3 with the name "3".
        block->qFactor = int16_t(-1 - box);
        set_preset_name(block, kOwnPresetNames[box]);
    } else if (box >= 0 && box < kJpegBoxes) {
        block->qFactor = kJpegQ[box];
        set_preset_name(block, kJpegNames[box]);
    } else {
        char text[32];
        GetDlgItemText(dialog, ids->edit, text, sizeof text);
        int q = parse_number(text);
        // Numbers outside 0 to 255 are replaced by 2, not moved to the nearest end, so both 300
        // and -5 give 2.
        if (q > 255 || q < 0) q = 2;
        // A JPEG kind has no presets: 0 or no number is out of range too,
        // where the own format's -1 is its first preset.
        if (q == 0 && jpeg) q = 2;
        char name[8];
        wsprintf(name, "%d", q);
        set_preset_name(block, name);
        block->qFactor = int16_t(q == 0 ? -1 : q);
    }
    block->confirmed = 1;
    EndDialog(dialog, 1);
}

void cancelled(QFactorBlock* block, HWND dialog) {
    *block = s_opened;
    // This has to follow the restore, since the saved copy may still hold a 1 from an earlier OK.
    block->confirmed = 0;
    EndDialog(dialog, 0);
}

}  // namespace

BOOL QFactorDialog(const QFactorDialogIds* ids, QFactorBlock* block, HWND dialog, UINT message, WPARAM wParam,
                   LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        init_dialog(ids, block, dialog);
        return TRUE;
    case WM_CHAR:
        return PostEnterEsc(dialog, wParam, ids->ok, ids->cancel);
    case WM_HSCROLL:
        // The high word of lParam holds the scroll bar's handle and the low word the thumb
        // position. Messages from another scroll bar are ignored, while a zero handle is accepted.
        if (HIWORD(DWORD(lParam)) == 0 || HWND(HIWORD(DWORD(lParam))) == GetDlgItem(dialog, ids->slider))
            slider_moved(ids, block, dialog, WORD(wParam), int16_t(LOWORD(DWORD(lParam))));
        return TRUE;
    case WM_CLOSE:
        cancelled(block, dialog);
        return TRUE;
    case WM_COMMAND: {
        WORD code = HIWORD(DWORD(lParam));
        if (wParam == ids->ok) {
            set_clicked(ids, block, dialog);
        } else if (wParam == ids->cancel) {
            cancelled(block, dialog);
        } else if (int kind = kind_of_radio(ids, wParam); kind >= 0) {
            // Checking the state again keeps a button that is not on from changing the kind.
            if (code == BN_CLICKED && checked(dialog, WORD(wParam))) kind_clicked(ids, block, dialog, kind);
        } else if (wParam >= ids->firstBox && wParam < ids->firstBox + kBoxes) {
            // A double click counts as a click, so that the second of two quick clicks on a box is
            // not lost.
            if (code == BN_CLICKED || code == BN_DOUBLECLICKED) box_clicked(ids, block, dialog, int(wParam - ids->firstBox));
        } else {
            // FALSE tells a dialog procedure that calls this one that the id is not in the table,
            // so it can handle the command itself.
            return FALSE;
        }
        return TRUE;
    }
    }
    return FALSE;
}

BOOL UtilityQFactorDlg(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    return QFactorDialog(&kUtilityQFactorIds, GetWorkingQFactor(), dialog, message, wParam, lParam);
}

void FormatQFactorLabel(const QFactorBlock* block, const char* prefix, const char* noKind, char* out,
                        uint16_t outSize) {
    static const char* const kKinds[7] = {"VORN", "JFIF", "JTIF", "V1_JFIF", "V1_JTIF", "V2_JFIF", "V2_JTIF"};
    char text[128], preset[4];
    GetPresetText(block, preset);
    int k = QFactorKindIndex(block->formatFlags);
    // noKind serves as the format string itself, so it must hold exactly one conversion, for an
    // int. A kind index of 0 or more picks the name from kKinds, whose order has to match the kind
    // bits.
    if (k < 0)
        wsprintf(text, noKind, int(block->qFactor));
    else
        wsprintf(text, "%.40s%s %s", prefix, kKinds[k], preset);
    lstrcpy(out, "");
    if (outSize > 0) {
        size_t n = std::strlen(text);
        // Text that is too long is cut to outSize - 1 characters, which leaves room for the NUL.
        if (n >= outSize) n = outSize - 1u;
        std::memcpy(out, text, n);
        out[n] = 0;
    }
}
