// Dialog templates and strings of the shared dialogs, as data that each
// program's resources register; and the item builders that every program's
// templates are written with.
#pragma once

#include <array>
#include <cstddef>

#include "platform/dialog.h"
#include "platform/user.h"

// "QFactor" with the utilities program's ids, and the viewer's derived from it.
extern const DialogTemplate kQFactorTemplate;
extern const DialogTemplate kViewerQFactorTemplate;
// The utilities program: the seven file templates, "QFactor" and string entries 1-15.
extern const ResourceEntry kUtilityCommonResources[];
extern const int kUtilityCommonResourceCount;
// The viewer: its "QFactor" and string entries 1-15.
extern const ResourceEntry kViewerCommonResources[];
extern const int kViewerCommonResourceCount;
// String-table texts of the quality boxes, entries 1-15 (index 0 is entry 1).
extern const char* const kQFactorStrings[15];

// ---- item builders, in dialog units -------------------------------------------------------------
constexpr WORD kDlgNoId = 0xFFFF;
constexpr DWORD kDlgChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kDlgModal = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;

constexpr DialogItemTemplate DlgLabel(const char* text, int16_t x, int16_t y, int16_t cx, int16_t cy = 8) {
    return {"Static", kDlgNoId, text, kDlgChild | SS_LEFT, x, y, cx, cy};
}
// A static filled in by the dialog: no mnemonics in what it shows.
constexpr DialogItemTemplate DlgValue(WORD id, int16_t x, int16_t y, int16_t cx, int16_t cy = 8) {
    return {"Static", id, "", kDlgChild | SS_LEFT | SS_NOPREFIX, x, y, cx, cy};
}
constexpr DialogItemTemplate DlgGroup(const char* text, int16_t x, int16_t y, int16_t cx, int16_t cy) {
    return {"Button", kDlgNoId, text, kDlgChild | BS_GROUPBOX, x, y, cx, cy};
}
constexpr DialogItemTemplate DlgRadio(WORD id, const char* text, int16_t x, int16_t y, int16_t cx, DWORD extra = 0) {
    return {"Button", id, text, kDlgChild | BS_AUTORADIOBUTTON | extra, x, y, cx, 10};
}
constexpr DialogItemTemplate DlgCheck(WORD id, const char* text, int16_t x, int16_t y, int16_t cx,
                                      DWORD extra = WS_TABSTOP) {
    return {"Button", id, text, kDlgChild | BS_AUTOCHECKBOX | extra, x, y, cx, 10};
}
constexpr DialogItemTemplate DlgEdit(WORD id, int16_t x, int16_t y, int16_t cx, DWORD extra = 0) {
    return {"Edit", id, "", kDlgChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | extra, x, y, cx, 12};
}
constexpr DialogItemTemplate DlgPush(WORD id, const char* text, int16_t x, int16_t y, int16_t cx,
                                     bool isDefault = false) {
    return {"Button", id, text, kDlgChild | WS_TABSTOP | (isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), x, y, cx, 14};
}
constexpr DialogItemTemplate DlgBar(WORD id, int16_t x, int16_t y, int16_t cx) {
    return {"ScrollBar", id, "", kDlgChild | WS_TABSTOP | SBS_HORZ, x, y, cx, 10};
}

// The items of a and then of b, in that order (the order is the tab order).
template <size_t A, size_t B>
constexpr std::array<DialogItemTemplate, A + B> DlgJoin(const std::array<DialogItemTemplate, A>& a,
                                                        const std::array<DialogItemTemplate, B>& b) {
    std::array<DialogItemTemplate, A + B> r{};
    for (size_t i = 0; i < A; ++i) r[i] = a[i];
    for (size_t i = 0; i < B; ++i) r[A + i] = b[i];
    return r;
}
template <size_t A, size_t B, size_t... Rest>
constexpr auto DlgJoin(const std::array<DialogItemTemplate, A>& a, const std::array<DialogItemTemplate, B>& b,
                       const std::array<DialogItemTemplate, Rest>&... rest) {
    return DlgJoin(DlgJoin(a, b), rest...);
}

// The items given, as a table to join.
template <typename... Items>
constexpr std::array<DialogItemTemplate, sizeof...(Items)> DlgList(const Items&... items) {
    return {{items...}};
}

// A column of radio buttons 12 units apart, the first starting their group
// and taking the tab stop.
struct DlgChoice {
    WORD id;
    const char* text;
};
template <size_t N>
constexpr std::array<DialogItemTemplate, N> DlgRadioColumn(int16_t x, int16_t y, int16_t cx,
                                                           const DlgChoice (&choices)[N]) {
    std::array<DialogItemTemplate, N> r{};
    for (size_t i = 0; i < N; ++i)
        r[i] = DlgRadio(choices[i].id, choices[i].text, x, int16_t(y + 12 * int(i)), cx,
                        i == 0 ? DWORD(WS_GROUP | WS_TABSTOP) : DWORD(0));
    return r;
}

// Rows of a label and, beside it, the static that shows its value: where the
// two columns are, the first row's top and the rows' pitch.
struct DlgRowPlace {
    int16_t labelX, labelCx, valueX, valueCx, top, pitch, cy;
};
struct DlgRow {
    const char* label;
    WORD valueId;
};
template <size_t N>
constexpr std::array<DialogItemTemplate, 2 * N> DlgRows(const DlgRowPlace& p, const DlgRow (&rows)[N]) {
    std::array<DialogItemTemplate, 2 * N> r{};
    for (size_t i = 0; i < N; ++i) {
        const int16_t y = int16_t(p.top + p.pitch * int(i));
        r[2 * i] = DlgLabel(rows[i].label, p.labelX, y, p.labelCx, p.cy);
        r[2 * i + 1] = DlgValue(rows[i].valueId, p.valueX, y, p.valueCx, p.cy);
    }
    return r;
}

// A template of the system font at (20, 20).
template <size_t N>
constexpr DialogTemplate DlgTemplate(const std::array<DialogItemTemplate, N>& items, int16_t cx, int16_t cy,
                                     const char* caption, DWORD style = kDlgModal) {
    return {style, 20, 20, cx, cy, caption, nullptr, 0, items.data(), int(N)};
}
