// The classic three-dimensional look drawn into our software surfaces: the
// system colours, bevels, frames, arrows, check marks, radio dots and the
// faces of caption buttons. Every call draws in DC coordinates through the
// DC's clip and takes its colours from GetSysColor.
#pragma once

#include "platform/gdi.h"

// Fills r with a colour, leaving the DC's brush alone.
void LookFill(HDC dc, const RECT& r, COLORREF colour);
// A frame of `thickness` pixels just inside r.
void LookFrame(HDC dc, const RECT& r, COLORREF colour, int thickness);
// Highlight on the top and left, shadow on the bottom and right (swapped when
// sunken), depth 1 or 2 pixels, just inside r; the inside is left alone.
void LookBevel(HDC dc, const RECT& r, int depth, bool sunken);
// A button face: COLOR_BTNFACE inside a bevel. The inside is returned.
RECT LookFace(HDC dc, const RECT& r, int depth, bool sunken);
// The 1-pixel black frame of a push button with its corners left out.
void LookButtonFrame(HDC dc, const RECT& r);
// The dotted focus rectangle (inverting: drawn twice it is gone).
void LookFocus(HDC dc, const RECT& r);

inline constexpr int LOOK_UP = 0, LOOK_DOWN = 1, LOOK_LEFT = 2, LOOK_RIGHT = 3;
// A solid triangle pointing `direction`, centred in r, `size` pixels from base
// to tip (0: from the size of r); grey draws it as a disabled arrow.
void LookArrow(HDC dc, const RECT& r, int direction, bool grey, int size = 0);
// A menu's check mark (a tick) centred in r in the given colour.
void LookCheckMark(HDC dc, const RECT& r, COLORREF colour);
// A check box square (13 x 13 at r's top left): check 0 empty, 1 crossed,
// 2 crossed in grey (indeterminate); pressed greys the inside.
void LookCheckBox(HDC dc, const RECT& r, int check, bool pressed, bool disabled);
// A radio button circle (12 x 12 at r's top left) with its dot when checked.
void LookRadio(HDC dc, const RECT& r, bool checked, bool pressed, bool disabled);

inline constexpr int LOOK_SYSMENU = 0, LOOK_CHILDMENU = 1, LOOK_MINIMIZE = 2, LOOK_MAXIMIZE = 3, LOOK_RESTORE = 4;
// A caption button filling r: the system-menu box (an MDI child's has the
// shorter bar) or a minimise, maximise or restore button, pressed or not.
void LookCaptionButton(HDC dc, const RECT& r, int kind, bool pressed);
