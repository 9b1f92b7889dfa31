// The utilities program: start routine, main window, file list, the batch
// commands and their dialogs. Program-wide state lives in one record reached
// through UtilityFromWindow, which checks the window is still the main window.
#pragma once

#include <cstdint>

#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/menu.h"
#include "platform/user.h"

// Child controls of the main window.
enum : int {
    IDC_LABEL = 200, IDC_CURDIR = 202, IDC_FILELIST = 203, IDC_PATHEDIT = 204, IDC_MATCHEDIT = 205,
    IDC_DIRLIST = 206, IDC_OTHER = 207, IDC_BOX_TGA = 208, IDC_BOX_PCX = 209, IDC_BOX_TIF = 210,
    IDC_BOX_GIF = 211, IDC_BOX_BMP = 212, IDC_BOX_CMP = 213, IDC_BOX_JFIF = 214, IDC_BOX_JTIF = 215,
    IDC_STATUS = 216,
};

// Menu commands.
enum : WORD {
    CMD_NOP_L = 102, CMD_CONVERT = 104, CMD_COMPRESS = 105, CMD_DECOMPRESS = 106, CMD_VIDEO = 108,
    CMD_QFACTOR = 109, CMD_EXIT = 113, CMD_HELP_CONTENTS = 115, CMD_HELP_COMMANDS = 116, CMD_HELP_INDEX = 117,
    CMD_HELP_HELP = 118, CMD_HELP_KEYBOARD = 119, CMD_INFORMATION = 120, CMD_CAPTURE = 121, CMD_RENAME = 123,
    CMD_COPY = 124, CMD_DELETE = 125, CMD_PROFILE = 128, CMD_NOP_U = 131, CMD_NOP_T = 133, CMD_NOP_O = 134,
    CMD_MAIN_WINDOW = 138,
};

// Messages the main window posts or sends to itself.
enum : UINT { UM_GOTO_TYPED_PATH = 0x401, UM_OPEN_DIRECTORY_ITEM = 0x402 };

// Dialog controls of the information, result, video and profile dialogs.
enum : int {
    IDC_DLG_OK = 301, IDC_DLG_CANCEL = 300, IDC_PROFILE_QFACTOR = 304,
    IDC_VIDEO_BITS = 201, IDC_VIDEO_RGB = 203, IDC_VIDEO_BGR = 204,
};

// One listed file.
struct FileEntry {
    char name[12];   // blank-padded, no terminator
    int16_t typeIndex;
    int32_t size;
    uint8_t month, day, year;   // year: two digits, year mod 100
    int16_t hour, minute;
};

constexpr int kMaxFileEntries = 500;

// Shown by "CompData" after a single-file compression.
struct CompressionResult {
    int32_t originalSize;
    int32_t compressedSize;
    int16_t ratioTimes10;   // -1: no ratio (nothing written)
    uint8_t kind;
    int16_t qFactor;
    uint32_t elapsedHundredths;
    char fileName[13];
};

struct UtilityState {
    HWND main;
    HWND fileList, dirList, pathEdit, matchEdit, other, status, curDir;
    HWND typeBox[8];   // by settings key order: TGA, CMP, TIF, GIF, PCX, BMP, JFIF, JTIF
    HINSTANCE instance;
    int16_t notActivated;
    uint16_t videoFlags;   // VIDEO_RGB or VIDEO_BGR
    int16_t captureBits;
    int16_t screenWidth, screenHeight;
    HCURSOR waitCursor, crossCursor, savedCursor;
    char helpPath[120];
    HGLOBAL fixedTable;
    HGLOBAL entries;   // FileEntry block, moveable
    int16_t entryCount;
    int16_t commandRunning;   // a command is inside WM_COMMAND (its dialogs dispatch messages)
    int16_t closePending;     // a WM_CLOSE came while it ran
    int16_t rescanPending;    // a link message asked for a rescan while it ran
};

enum : uint16_t { VIDEO_RGB = 0x0004, VIDEO_BGR = 0x0008 };

// ---- start and main window ----
int UtilityMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);
// Whether this run got as far as its main window (main's exit code).
BOOL UtilityWindowWasCreated();
BOOL RegisterUtilityClass(HINSTANCE instance);
HWND CreateUtilityWindow(HINSTANCE instance, int show);
BOOL HandleFocusKeys(HWND main, const MSG* msg);
void BuildHelpFilePath(char* buffer);
LRESULT DEMOWNDPROC(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The program's record when window is its live main window, else null.
UtilityState* UtilityFromWindow(HWND window);
UtilityState* GetUtilityState();
void SetStatusText(UtilityState* u, const char* text);

// ---- file list ----
void ScanFileList(HWND main);
int16_t CountMatchingFiles(HWND main);
void SortFileEntries(FileEntry* entries, int16_t middle, int16_t count);
int CompareFileEntries(const FileEntry* a, const FileEntry* b);
void GetFileEntryName(HWND main, int16_t index, char* buffer);
void DrawFileListItem(HWND main, const DRAWITEMSTRUCT* item);
void FormatFileListRow(const FileEntry* entry, char* out);
// The Match Files text as a bare name pattern (drive and directory parts dropped).
void GetMatchPattern(HWND main, char* out, int size);
void FillDirectoryList(UtilityState* u);
void OnTypeBox(UtilityState* u, int id);
void OnOpenDirectoryItem(UtilityState* u);
void OnGotoTypedPath(UtilityState* u);
// From a DOS date: the two-digit year shown (year mod 100).
uint8_t DosDateYear(uint16_t dosDate);

// ---- the batch frame (batch.cpp) ----
// The selected files' names, taken before the first file is worked on.
struct BatchSelection {
    char (*names)[13];
    int16_t count;
};
// False when nothing is selected, after "Please select image(s)" and the
// deselection that ends every command; a selection that cannot be held gives no files.
bool TakeBatchSelection(UtilityState* u, BatchSelection* s);
void ReleaseBatchSelection(BatchSelection* s);
// The options record for a new batch: batch flag set, no target directory, no
// result yet (a closed or skipped dialog then runs nothing).
struct SaveOptions* FreshBatchOptions();
// Status line cleared, the list rescanned (when asked), deselected, focused.
void EndBatch(UtilityState* u, bool rescan);
// The listed (current) directory and the name, with no "\" after "\" or ":".
bool BatchSourcePath(const char* name, char* out, int size);
// True when target does not exist or the user agrees to replace it.
bool ConfirmReplace(UtilityState* u, const char* target);
// One file of a batch that asks its options once, after its path and probe.
struct BatchFile {
    const char* name;                  // as listed
    const char* path;                  // in the listed directory
    const struct ImageFileInfo* info;
    int16_t count;                     // files in the batch
};
// Each returns false to end the batch.
typedef bool (*BatchOptionsDialog)(UtilityState* u, const BatchFile& f);
typedef bool (*BatchFileStep)(UtilityState* u, const BatchFile& f);
// The selected files under fresh options: a file whose path or probe fails is passed over
// (after the message unreadable, when given); the first that passes opens dialog; every
// one that passes goes to step. Ends the batch with the list rescanned.
void RunOptionsBatch(UtilityState* u, const char* unreadable, BatchOptionsDialog dialog, BatchFileStep step);

// ---- Convert and Decompress ----
void CmdConvert(UtilityState* u, WORD id);
void CmdDecompress(UtilityState* u, WORD id);
// The front end's output type for a compressed source written as type at bits;
// -1 when no front end writes that type.
int16_t DecompressOutputTypeFor(uint8_t type, uint8_t bits);
// The window class of the "Screen" output.
extern const char kBitmapClass[];

// ---- commands ----
void CmdCompress(UtilityState* u, WORD id);
void CmdProfile(UtilityState* u, WORD id);
void CmdVideo(UtilityState* u, WORD id);
// The ratio in tenths, rounded; -1 when nothing was written; at most 32767.
int16_t CompressionRatioTimes10(int32_t originalSize, int32_t compressedSize);

// ---- file commands (fileops.cpp): copy, rename, delete, information ----
void CmdCopy(UtilityState* u, WORD id);
void CmdRename(UtilityState* u, WORD id);
void CmdDelete(UtilityState* u, WORD id);
void CmdInformation(UtilityState* u, WORD id);
// The image size in bytes that "FileInfo" shows, by the bits per pixel.
int32_t InformationImageSize(int16_t width, int16_t height, int16_t bits);

// ---- screen capture ----
// Program-wide, between the command's OK and the button going up.
struct CaptureState {
    int16_t armed;      // from the dialog's OK until the button is released
    int16_t dragging;   // between button down and button up
    POINT start;        // client coordinates of the main window
    POINT current;      // the corner the band was last drawn to
    POINT end;          // the latest mouse position
    uint8_t clipboardOutput;
    uint8_t fileOutput;
};
void CmdCapture(UtilityState* u, WORD id);
// The main window's button and move messages: 0 not the capture's, 1 taken,
// 2 taken with the button up, the outputs then due (CaptureOutputs).
int16_t OnCaptureMouse(UtilityState* u, UINT message, LPARAM lParam);
// The outputs of the rectangle just dragged, clipboard first; a command handler.
void CaptureOutputs(UtilityState* u, WORD id);
const CaptureState* GetCaptureState();

// ---- dialogs ----
BOOL FILEINFODLG(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL COMPDATADLG(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL VIDEODLG(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PROFILEDLG(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The Q-factor text of "CompData" split into its two lines.
void FormatCompDataQFactor(HINSTANCE instance, int16_t qFactor, uint8_t kind, char* line1, char* line2);
void FormatElapsed(uint32_t hundredths, char* out);

// ---- resources ----
void RegisterUtilityResources(HINSTANCE instance);
