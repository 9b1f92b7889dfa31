// Kernel services of our Windows-3.x-shaped layer: global memory blocks,
// files through OpenFile and the _l* calls, DOS-level helpers and the
// program-supplied far-memory hooks.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef int BOOL;
typedef uint16_t HGLOBAL;   // index into the block table; 0 is no block
typedef uint16_t HLOCAL;
typedef int HFILE;          // DOS-style file handle; HFILE_ERROR on failure
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// ---- global memory ----------------------------------------------------
inline constexpr UINT
    GMEM_FIXED = 0x0000,
    GMEM_MOVEABLE = 0x0002,
    GMEM_ZEROINIT = 0x0040,
    GMEM_DISCARDABLE = 0x0100,
    GMEM_SHARE = 0x2000,
    GMEM_DDESHARE = 0x2000,
    GHND = GMEM_MOVEABLE | GMEM_ZEROINIT,
    GPTR = GMEM_FIXED | GMEM_ZEROINIT;

HGLOBAL GlobalAlloc(UINT flags, DWORD size);
HGLOBAL GlobalReAlloc(HGLOBAL block, DWORD size, UINT flags);
HGLOBAL GlobalFree(HGLOBAL block);       // 0 on success, the block otherwise
void* GlobalLock(HGLOBAL block);         // null for a block that is not live
BOOL GlobalUnlock(HGLOBAL block);        // TRUE while the block stays locked
DWORD GlobalSize(HGLOBAL block);         // 0 for a block that is not live
HGLOBAL GlobalHandle(const void* address);  // block whose data starts at address, or 0
UINT GlobalFlags(HGLOBAL block);         // lock count in the low byte

// Local heap: the same blocks; kept for the calls that name them.
inline constexpr UINT LMEM_FIXED = 0x0000, LMEM_MOVEABLE = 0x0002, LMEM_ZEROINIT = 0x0040,
              LHND = LMEM_MOVEABLE | LMEM_ZEROINIT, LPTR = LMEM_FIXED | LMEM_ZEROINIT;
HLOCAL LocalAlloc(UINT flags, UINT size);
HLOCAL LocalFree(HLOCAL block);
void* LocalLock(HLOCAL block);
BOOL LocalUnlock(HLOCAL block);

// Far memory as each program supplies it: a fixed block, locked.
void* AllocFar(uint32_t size);
int16_t FreeFar(void* pointer);

// ---- files --------------------------------------------------------------
constexpr HFILE HFILE_ERROR = -1;

inline constexpr UINT
    OF_READ = 0x0000,
    OF_WRITE = 0x0001,
    OF_READWRITE = 0x0002,
    OF_SHARE_COMPAT = 0x0000,
    OF_SHARE_EXCLUSIVE = 0x0010,
    OF_SHARE_DENY_WRITE = 0x0020,
    OF_SHARE_DENY_READ = 0x0030,
    OF_SHARE_DENY_NONE = 0x0040,
    OF_PARSE = 0x0100,
    OF_DELETE = 0x0200,
    OF_VERIFY = 0x0400,
    OF_CANCEL = 0x0800,
    OF_CREATE = 0x1000,
    OF_PROMPT = 0x2000,
    OF_EXIST = 0x4000,
    OF_REOPEN = 0x8000;

constexpr int OFS_MAXPATHNAME = 260;
struct OFSTRUCT {
    BYTE cBytes;
    BYTE fFixedDisk;
    WORD nErrCode;
    BYTE reserved[4];
    char szPathName[OFS_MAXPATHNAME];
};

// _lopen access modes
inline constexpr int READ = 0, WRITE = 1, READ_WRITE = 2;

HFILE OpenFile(LPCSTR path, OFSTRUCT* info, UINT style);
HFILE _lopen(LPCSTR path, int mode);
HFILE _lcreat(LPCSTR path, int attribute);
UINT _lread(HFILE file, void* buffer, UINT count);          // bytes read, or HFILE_ERROR as UINT
UINT _lwrite(HFILE file, const void* buffer, UINT count);   // count 0 sets the file's length here
LONG _llseek(HFILE file, LONG offset, int origin);          // new position, or -1
HFILE _lclose(HFILE file);                                  // 0, or HFILE_ERROR

// ---- DOS-level helpers ---------------------------------------------------
// Unique temporary name as the runtime makes it: the directory in TMP when it
// exists, else dir, else the system's (TMPDIR, else /tmp); never the current
// directory unless asked for. The name starts with prefix. A malloc'd string or null.
char* _tempnam(const char* dir, const char* prefix);
int DosDelete(const char* path);                    // 0, or -1
int32_t DosFileLength(HFILE file);                  // length in bytes, or -1
int DosSetFileLength(HFILE file, int32_t length);  // 0, or -1
// Sets the length with every block reserved on the disk, so that a full disk
// refuses it now rather than a later write. 0, or -1.
int DosReserveFileLength(HFILE file, int32_t length);
// Creates a file that must not exist yet, read-write and exclusive; HFILE_ERROR
// when the name is taken or cannot be created.
HFILE DosCreateNewFile(LPCSTR path);

// ---- DOS view of the file system ------------------------------------------
// Drive C: is the host's root, "\" separates directories, names are upper
// case and matched case-insensitively; host names that are not valid 8.3
// names (or clash once upper-cased) appear under stable aliases such as
// HOLIDA~1.JPG. Every file call also takes host paths.
inline constexpr BYTE
    _A_NORMAL = 0x00,
    _A_RDONLY = 0x01,
    _A_HIDDEN = 0x02,
    _A_SYSTEM = 0x04,
    _A_VOLID = 0x08,
    _A_SUBDIR = 0x10,
    _A_ARCH = 0x20;

// DOS error codes the calls return.
inline constexpr int
    DOSERR_FILE_NOT_FOUND = 2,
    DOSERR_PATH_NOT_FOUND = 3,
    DOSERR_ACCESS_DENIED = 5,
    DOSERR_INVALID_DRIVE = 15,
    DOSERR_NO_MORE_FILES = 18;

// One find-first/find-next search. The search state lives in the record.
struct DosFindData {
    char search_dir[OFS_MAXPATHNAME];   // host directory being searched
    char search_pattern[16];            // name part of the pattern
    BYTE search_attrib;
    int32_t search_next;                // next entry to look at
    int32_t search_id;                  // the listing kept for this search, 0 for none
    BYTE attrib;
    WORD wr_time;                       // DOS time: hour 11-15, minute 5-10, seconds/2 0-4
    WORD wr_date;                       // DOS date: years since 1980 9-15, month 5-8, day 0-4
    DWORD size;
    char name[13];                      // 8.3, upper case
};

// Normal files always match; hidden, system and directory entries only when
// their bits are asked for. 0, or a DOS error code.
int DosFindFirst(LPCSTR pattern, UINT attributes, DosFindData* data);
int DosFindNext(DosFindData* data);
// DOS wildcard match of an 8.3 name: "*" fills the rest of its field, "?" any one.
BOOL DosMatchName(LPCSTR pattern, LPCSTR name);
BOOL DosIsValidName(LPCSTR name);   // a valid 8.3 name (any case)

// Renames; fails (DOSERR_ACCESS_DENIED) when the target exists. 0, or a DOS error code.
int DosRename(LPCSTR from, LPCSTR to);
// Renames over an existing target in one step (the target is never missing in
// between), keeping the target's permission bits; a target that is read-only or
// not a file is refused (DOSERR_ACCESS_DENIED). 0, or a DOS error code.
int DosReplaceFile(LPCSTR from, LPCSTR to);
int32_t DosFileSizeByName(LPCSTR path);   // size of a closed file, or -1
// DOS date and time of a file's modification in local time; 0, or a DOS error code.
int DosGetFileDateTime(LPCSTR path, WORD* date, WORD* time);
WORD DosPackDate(int year, int month, int day);   // years outside 1980-2107 clamp
WORD DosPackTime(int hour, int minute, int second);

struct DosTime {
    BYTE hour, minute, second, hsecond;
};
void DosGetTime(DosTime* t);   // time of day (headless: from the virtual clock)

// Current drive: 1 = A: ... 26 = Z:; only C: exists.
int DosGetDrive();
int DosSetDrive(int drive);   // number of drives (26); the drive stays when invalid
// "C:\DIR\SUB" (root "C:\") into buffer; length, or 0 when it does not fit.
int DosGetCurrentDirectory(LPSTR buffer, int size);
int DosChangeDirectory(LPCSTR path);   // 0, or a DOS error code
int DosMakeDirectory(LPCSTR path);
int DosRemoveDirectory(LPCSTR path);
// Path conversions; length written, or 0 on failure.
int DosToHostPath(LPCSTR dos, LPSTR host, int size);
int HostToDosPath(LPCSTR host, LPSTR dos, int size);

// ---- profile strings (WIN.INI) ---------------------------------------------
// The file is VORN_WININI, else $XDG_CONFIG_HOME/vorn/WIN.INI (~/.config/vorn/).
// Section and key names are case-insensitive; a null key lists the section's
// keys, each NUL-terminated, with a final NUL (empty when the section is absent).
int GetProfileString(LPCSTR section, LPCSTR key, LPCSTR fallback, LPSTR buffer, int size);
UINT GetProfileInt(LPCSTR section, LPCSTR key, int fallback);
// A null value removes the key, a null key the whole section.
BOOL WriteProfileString(LPCSTR section, LPCSTR key, LPCSTR value);

// ---- program and module ------------------------------------------------------
typedef uint16_t HINSTANCE;
typedef HINSTANCE HMODULE;
// DOS path of the running program; length copied.
int GetModuleFileName(HINSTANCE instance, LPSTR buffer, int size);
typedef int (*WinMainProc)(HINSTANCE instance, HINSTANCE previous, LPSTR cmd_line, int show);
// Runs a program's entry with the command-line tail (arguments after the
// program name joined by blanks, leading blanks removed) and hPrevInstance 0.
// When the display cannot be opened the entry is not run: -1, after a line
// on stderr naming the display.
int PlatformRunProgram(int argc, char** argv, WinMainProc entry);
// Thunks are identities here.
template <class F>
F MakeProcInstance(F proc, HINSTANCE) { return proc; }
template <class F>
void FreeProcInstance(F) {}
typedef uint16_t HTASK;
HTASK GetCurrentTask();
DWORD GetTickCount();
DWORD GetCurrentTime();

// ---- strings ---------------------------------------------------------------------
// lstrcmp and lstrcmpi compare in byte order (lstrcmpi after upper-casing ASCII).
int lstrcmp(LPCSTR a, LPCSTR b);
int lstrcmpi(LPCSTR a, LPCSTR b);
LPSTR lstrcpy(LPSTR to, LPCSTR from);
LPSTR lstrcat(LPSTR to, LPCSTR from);
int lstrlen(LPCSTR s);
// %d %i %u %x %X take 16-bit values (passed as int); %ld %lu %lx take a LONG;
// %s %c, flags "-" and "0", width and precision. At most 1024 bytes with the NUL.
int wsprintf(LPSTR buffer, LPCSTR format, ...);

// ---- test hooks ------------------------------------------------------------
// Deterministic faults for tests: the n-th next call of the named kind fails
// (n = 1 is the next call); 0 clears it.
enum KernelFault {
    FAULT_GLOBAL_ALLOC,   // GlobalAlloc / LocalAlloc / AllocFar
    FAULT_OPEN,           // OpenFile and _lopen / _lcreat
    FAULT_EXTEND,         // zero-length _lwrite, DosSetFileLength, DosReserveFileLength
    FAULT_WRITE,          // _lwrite of a nonzero count writes nothing
    FAULT_READ,           // _lread reads nothing
    FAULT_TEMP_NAME,      // _tempnam
    FAULT_CLOSE,          // _lclose closes the file but reports HFILE_ERROR
    FAULT_RENAME,         // DosReplaceFile
    FAULT_COUNT
};
void KernelFailCall(KernelFault kind, int nth);
// Largest single global block (bytes); larger requests fail. 0 restores the default.
void KernelSetBlockLimit(uint64_t bytes);
// Live global blocks and open files, for leak checks in tests.
int KernelLiveBlocks();
int KernelOpenFiles();
