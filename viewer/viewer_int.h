// Declarations shared by the viewer's own source files.
#pragma once

#include "platform/commdlg.h"
#include "platform/dialog.h"
#include "platform/menu.h"
#include "viewer/viewer.h"

#include "utilities/common/proglink.h"

// Program entry and window procedures.
int ViewerMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);
bool ViewerFrameWasCreated();
BOOL RegisterViewerClasses();
BOOL CreateFrameWindow(int show);
LRESULT FRAMEWNDPROC(HWND, UINT, WPARAM, LPARAM);
LRESULT LOADCHILDWNDPROC(HWND, UINT, WPARAM, LPARAM);
LRESULT VIEWCHILDWNDPROC(HWND, UINT, WPARAM, LPARAM);
BOOL SEQUENCEDLGPROC(HWND, UINT, WPARAM, LPARAM);
BOOL ROTATEDLG(HWND, UINT, WPARAM, LPARAM);
BOOL INTENSITYDLG(HWND, UINT, WPARAM, LPARAM);
BOOL IMAGEINFODLG(HWND, UINT, WPARAM, LPARAM);
BOOL QFACTORDLG(HWND, UINT, WPARAM, LPARAM);
BOOL CancelDlgProc(HWND, UINT, WPARAM, LPARAM);
BOOL FileInfoDlgProc(HWND, UINT, WPARAM, LPARAM);
UINT FILEOPENHOOK(HWND, UINT, WPARAM, LPARAM);

// Resources (resources.cpp).
void RegisterViewerResources(HINSTANCE instance);
extern const char* const kOpenTypeList;   // name/pattern pairs, ending with an empty name
extern const char* const kSaveTypeList;

// Commands (commands.cpp).
void HandleFrameCommand(HWND frame, WPARAM id, LPARAM lParam);
void UpdateMenuStates(HMENU popup);
// The record of the running load, so that its window's destruction can mark it.
LoadWindowRecord* GetRunningLoadRecord();

// Load windows (loadwnd.cpp).
int16_t DrawLoadLines(BitmapHandle* bitmap, uint8_t* rows, uint16_t count, int32_t user);
LRESULT RealizeChildPalette(HWND frame, HWND child);
LRESULT SetIdentityPaletteIndices(BitmapHandle* bitmap, HWND window);
void InitDibHeader(BitmapInfoHeader* header, int16_t format, int16_t width, int16_t height, int16_t bits);
void SetLoadScrollRanges(HWND window, LoadWindowRecord* record);
// Releases what a load window's record holds (not the record block).
void ReleaseLoadRecord(LoadWindowRecord* record);
void ClearLoadStorage(BitmapHandle* bitmap, int16_t storedBits);
// After a load: the row a dithered load held back for pairing, dithered and drawn.
void FinishDitheredRows(BitmapHandle* bitmap, LoadWindowRecord* record);
// After a load: the stored rows past the last line delivered (a stop) made white or 0.
void ClearUnreachedRows(BitmapHandle* bitmap, const LoadWindowRecord* record);
// The colour table as FIXED_PALETTE (blue, green, red, 0 entries).
void SetFixedColorTable(BitmapHandle* bitmap);
// WM_CLOSE of a child: true when it is refused (a wait ended, a stop asked).
bool ChildCloseRefused(HWND window);
// Two logical palettes of a bitmap: its own colours and the fixed colours.
void MakeBitmapPalettes(BitmapHandle* bitmap);
HPALETTE MakeLogicalPalette(const uint8_t* rgb, int count, BYTE flags);

// View windows (viewwnd.cpp).
HWND CreateViewWindow(HWND frame, const char* title, const ImageFileInfo* info);
int16_t LoadIntoViewWindow(HWND window, const char* path, const ImageFileInfo* info, int16_t resize, int16_t fit,
                           int16_t white, int16_t showErrors, int16_t keepCopy);
int16_t DrawViewLines(BitmapHandle* bitmap, uint8_t* rows, uint16_t count, int32_t user);
BOOL IsWindowInsideFrame(HWND frame, HWND child);
void DestroyMdiChild(HWND window);

// File dialogs (filedlg.cpp).
int16_t RunFileDialog(HWND owner, OPENFILENAME* record, LPOFNHOOKPROC hook, int16_t mode);
void ShowQFactorLabel(HWND dialog, int id);
int16_t SetExtensionForSaveType(char* name, int16_t saveType, uint16_t size);
int16_t GetFileTypeIndex();
void SetFileTypeIndex(int16_t index);

// Sequence (sequence.cpp).
bool SequenceRunActive();
void GetFileTypePattern(int16_t index, char* buffer);
void FillTypeCombo(HWND dialog, int id, const char* list, int names);
void ListFilesByPatterns(HWND dialog, int id, const char* patterns, UINT attributes);

// Dialogs (dialogs.cpp).
int16_t RunProgressDialog(HWND owner, int16_t mode, int32_t* const* record);
int16_t ReadSignedNumber(const char* text);
void InitViewerQFactor();

// Messages to every window of a class: top-level windows when parent is 0,
// else the children of parent; post (1) or send (0).
void ViewerBroadcastToClass(const char* className, int16_t post, HWND parent, UINT message, WPARAM wParam,
                            LPARAM lParam);
// "Error %d with %s" (or "Not supported in this version") owned by owner.
void ShowLoadError(HWND owner, int16_t code, const char* path);
// The viewer's probe: 1 with a format code, else a failure.
int16_t ProbeImageForViewer(const char* path, ImageFileInfo* info);
