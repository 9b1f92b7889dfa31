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
enum : UINT {
    GMEM_FIXED = 0x0000,
    GMEM_MOVEABLE = 0x0002,
    GMEM_ZEROINIT = 0x0040,
    GMEM_DISCARDABLE = 0x0100,
    GMEM_SHARE = 0x2000,
    GMEM_DDESHARE = 0x2000,
    GHND = GMEM_MOVEABLE | GMEM_ZEROINIT,
    GPTR = GMEM_FIXED | GMEM_ZEROINIT,
};

HGLOBAL GlobalAlloc(UINT flags, DWORD size);
HGLOBAL GlobalReAlloc(HGLOBAL block, DWORD size, UINT flags);
HGLOBAL GlobalFree(HGLOBAL block);       // 0 on success, the block otherwise
void* GlobalLock(HGLOBAL block);         // null for a block that is not live
BOOL GlobalUnlock(HGLOBAL block);        // TRUE while the block stays locked
DWORD GlobalSize(HGLOBAL block);         // 0 for a block that is not live
HGLOBAL GlobalHandle(const void* address);  // block whose data starts at address, or 0
UINT GlobalFlags(HGLOBAL block);         // lock count in the low byte

// Local heap: the same blocks; kept for the calls that name them.
enum : UINT { LMEM_FIXED = 0x0000, LMEM_MOVEABLE = 0x0002, LMEM_ZEROINIT = 0x0040,
              LHND = LMEM_MOVEABLE | LMEM_ZEROINIT, LPTR = LMEM_FIXED | LMEM_ZEROINIT };
HLOCAL LocalAlloc(UINT flags, UINT size);
HLOCAL LocalFree(HLOCAL block);
void* LocalLock(HLOCAL block);
BOOL LocalUnlock(HLOCAL block);

// Far memory as each program supplies it: a fixed block, locked.
void* AllocFar(uint32_t size);
int16_t FreeFar(void* pointer);

// ---- files --------------------------------------------------------------
constexpr HFILE HFILE_ERROR = -1;

enum : UINT {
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
    OF_REOPEN = 0x8000,
};

constexpr int OFS_MAXPATHNAME = 260;
struct OFSTRUCT {
    BYTE cBytes;
    BYTE fFixedDisk;
    WORD nErrCode;
    BYTE reserved[4];
    char szPathName[OFS_MAXPATHNAME];
};

// _lopen access modes
enum : int { READ = 0, WRITE = 1, READ_WRITE = 2 };

HFILE OpenFile(LPCSTR path, OFSTRUCT* info, UINT style);
HFILE _lopen(LPCSTR path, int mode);
HFILE _lcreat(LPCSTR path, int attribute);
UINT _lread(HFILE file, void* buffer, UINT count);          // bytes read, or HFILE_ERROR as UINT
UINT _lwrite(HFILE file, const void* buffer, UINT count);   // count 0 sets the file's length here
LONG _llseek(HFILE file, LONG offset, int origin);          // new position, or -1
HFILE _lclose(HFILE file);                                  // 0, or HFILE_ERROR

// ---- DOS-level helpers ---------------------------------------------------
// Unique temporary name as the runtime makes it: the directory in TMP when it
// exists, else dir; the name starts with prefix. Returns a malloc'd string or null.
char* _tempnam(const char* dir, const char* prefix);
int DosDelete(const char* path);                    // 0, or -1
int32_t DosFileLength(HFILE file);                  // length in bytes, or -1
int DosSetFileLength(HFILE file, int32_t length);  // 0, or -1

// ---- test hooks ------------------------------------------------------------
// Deterministic faults for tests: the n-th next call of the named kind fails
// (n = 1 is the next call); 0 clears it.
enum KernelFault {
    FAULT_GLOBAL_ALLOC,   // GlobalAlloc / LocalAlloc / AllocFar
    FAULT_OPEN,           // OpenFile and _lopen / _lcreat
    FAULT_EXTEND,         // zero-length _lwrite that would set the length
    FAULT_WRITE,          // _lwrite of a nonzero count writes nothing
    FAULT_READ,           // _lread reads nothing
    FAULT_TEMP_NAME,      // _tempnam
    FAULT_COUNT
};
void KernelFailCall(KernelFault kind, int nth);
// Largest single global block (bytes); larger requests fail. 0 restores the default.
void KernelSetBlockLimit(uint64_t bytes);
// Live global blocks and open files, for leak checks in tests.
int KernelLiveBlocks();
int KernelOpenFiles();
