// Global memory blocks behind 16-bit handles, DOS-style file handles with
// sharing modes, and the DOS helpers the library needs.
#include "platform/kernel.h"

#include "platform/internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// ---- fault injection -------------------------------------------------------
int s_fault_countdown[FAULT_COUNT];

// Counts calls down to the one that is to fail. Armed with 3, the first two calls pass, the third
// fails, and the counter then rests at 0, where calls pass again.
bool kernel_fault(KernelFault kind) {
    int& n = s_fault_countdown[kind];
    if (n <= 0) return false;
    return --n == 0;
}

// ---- blocks -------------------------------------------------------------------
struct Block {
    void* data;
    // The size asked for; a block of size 0 still has one byte behind it.
    DWORD size;
    UINT flags;
    int locks;
    bool live;
    bool zombie;  // freed while locked: released by the last unlock
};

constexpr uint64_t kDefaultBlockLimit = uint64_t(1) << 30;
// The limit applies to each block by itself, not to the sum of them.
uint64_t s_block_limit = kDefaultBlockLimit;
std::vector<Block> s_blocks(1);  // indexed by handle; 0 means none
HGLOBAL s_last_handle = 0;
// The way back from an address to its handle, for live blocks only. It must follow each change of
// a block's data pointer.
std::unordered_map<const void*, HGLOBAL> s_block_by_address;
int s_live_blocks = 0;

// The result points into s_blocks, so it is good only until GlobalAlloc enlarges that vector.
// Blocks freed while locked count as absent here.
Block* kernel_block(HGLOBAL h) {
    if (h == 0 || h >= s_blocks.size() || !s_blocks[h].live) return nullptr;
    return &s_blocks[h];
}

HGLOBAL kernel_next_handle() {
    return PlatformNextHandle(&s_last_handle, [](HGLOBAL h) {
        // A zombie's handle stays taken, because its last unlock still has to find the entry.
        return h < s_blocks.size() && (s_blocks[h].live || s_blocks[h].zombie);
    });
}

void* kernel_raw_alloc(DWORD size, UINT flags) {
    // One byte at least, so a null result can only mean that the allocation failed.
    size_t n = size ? size : 1;
    return (flags & GMEM_ZEROINIT) ? std::calloc(1, n) : std::malloc(n);
}

// ---- files ---------------------------------------------------------------------
struct OpenEntry {
    // Device and inode identify the file, so two different paths to it still meet in the sharing
    // check.
    dev_t dev;
    ino_t ino;
    UINT share;   // OF_SHARE_* bits
    bool writes;  // opened with write access
    bool reads;
};
// Keyed by the host descriptor, which is also the handle the program holds. The file calls check
// this table, so they refuse descriptors not opened here.
std::unordered_map<int, OpenEntry> s_open_files;

UINT kernel_share(UINT style) { return style & 0x0070; }

// Whether a new open with this access and sharing may join those already open.
bool kernel_share_allows(const struct stat& st, bool reads, bool writes, UINT share) {
    // The check runs both ways: what the open handles deny to the newcomer, and what the newcomer
    // denies to them. If a file is open for writing, a new open with OF_SHARE_DENY_WRITE fails
    // even though the first handle denied nothing.
    for (auto& [fd, e] : s_open_files) {
        if (e.dev != st.st_dev || e.ino != st.st_ino) continue;
        if (e.share == OF_SHARE_EXCLUSIVE || share == OF_SHARE_EXCLUSIVE) return false;
        if (e.share == OF_SHARE_DENY_WRITE && writes) return false;
        if (e.share == OF_SHARE_DENY_READ && reads) return false;
        if (share == OF_SHARE_DENY_WRITE && e.writes) return false;
        if (share == OF_SHARE_DENY_READ && e.reads) return false;
    }
    return true;
}

// Opens path; returns the handle or HFILE_ERROR with a DOS error code in *err.
HFILE kernel_open(const char* path, int access, bool create, UINT share, WORD* err, bool fresh = false) {
    *err = 0;
    // The DOS codes used here are 2 for not found, 4 for too many open files, 5 for access denied,
    // 32 for a sharing violation and 80 for a file that exists.
    if (path == nullptr || *path == 0) { *err = 2; return HFILE_ERROR; }
    if (kernel_fault(FAULT_OPEN)) { *err = 5; return HFILE_ERROR; }
    std::string host;
    int dos_err = DosResolve(path, &host);
    if (dos_err != 0) { *err = WORD(dos_err); return HFILE_ERROR; }
    path = host.c_str();
    bool reads = access != WRITE;
    bool writes = access != READ || create;
    struct stat st;
    // Sharing has to be settled before the open, since O_TRUNC would already have emptied a file
    // that another handle protects. A file that does not exist yet has nothing to conflict with.
    if (::stat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) { *err = 5; return HFILE_ERROR; }
        if (!kernel_share_allows(st, reads, writes, share)) { *err = 32; return HFILE_ERROR; }
    }
    int oflags = O_CLOEXEC;
    oflags |= access == READ ? O_RDONLY : access == WRITE ? O_WRONLY : O_RDWR;
    if (create) {
        oflags |= O_CREAT | (fresh ? O_EXCL : O_TRUNC);
        // Creating needs write access for the truncation, so a create for reading is opened for
        // both.
        if (access == READ) oflags = (oflags & ~O_RDONLY) | O_RDWR;
    }
    int fd = ::open(path, oflags, 0666);
    if (fd < 0) {
        *err = (errno == ENOENT || errno == ENOTDIR) ? 2 : (errno == EMFILE ? 4 : errno == EEXIST ? 80 : 5);
        return HFILE_ERROR;
    }
    // A handle must fit a positive 16-bit integer.
    if (fd > 32767) { ::close(fd); *err = 4; return HFILE_ERROR; }
    // Taken again from the descriptor: a file just created had no inode at the first stat.
    if (::fstat(fd, &st) != 0) { ::close(fd); *err = 5; return HFILE_ERROR; }
    s_open_files[fd] = OpenEntry{st.st_dev, st.st_ino, share, writes, reads};
    return fd;
}

bool kernel_is_open(HFILE f) { return s_open_files.count(f) != 0; }

}  // namespace

// ---- global memory ----------------------------------------------------------------
// Handles are handed out round-robin over the whole 16-bit range, so a freed
// handle is not seen again until every other value has been used: a stale
// handle fails instead of reaching someone else's block.
HGLOBAL GlobalAlloc(UINT flags, DWORD size) {
    // The fault check comes first, so every call here counts towards the one that is to fail, even
    // one over the size limit.
    if (kernel_fault(FAULT_GLOBAL_ALLOC) || size > s_block_limit) return 0;
    HGLOBAL h = kernel_next_handle();
    if (h == 0) return 0;
    void* data = kernel_raw_alloc(size, flags);
    if (data == nullptr) return 0;
    if (h >= s_blocks.size()) s_blocks.resize(size_t(h) + 1);
    s_blocks[h] = Block{data, size, flags, 0, true, false};
    s_block_by_address[data] = h;
    ++s_live_blocks;
    return h;
}

HGLOBAL GlobalReAlloc(HGLOBAL block, DWORD size, UINT flags) {
    Block* b = kernel_block(block);
    if (b == nullptr || size > s_block_limit || kernel_fault(FAULT_GLOBAL_ALLOC)) return 0;
    // On failure realloc leaves the old block alone, and so the handle and its contents stay
    // valid. On success the data may have moved, which makes addresses from earlier locks stale.
    void* data = std::realloc(b->data, size ? size : 1);
    if (data == nullptr) return 0;
    // Must run before b->size changes. Growing from 100 to 160 bytes clears the 60 bytes from
    // offset 100.
    if ((flags & GMEM_ZEROINIT) && size > b->size) std::memset(static_cast<char*>(data) + b->size, 0, size - b->size);
    // Erase before insert: when realloc returns the same address, the other order would remove the
    // new entry.
    s_block_by_address.erase(b->data);
    b->data = data;
    b->size = size;
    s_block_by_address[data] = block;
    return block;
}

// A block freed while still locked (a window destroyed while a caller further
// up holds its record) stays allocated until its last unlock, so no live
// pointer dangles; the handle itself is dead at once.
HGLOBAL GlobalFree(HGLOBAL block) {
    Block* b = kernel_block(block);
    // As in Windows, the handle itself comes back on failure and 0 on success.
    if (b == nullptr) return block;
    s_block_by_address.erase(b->data);
    b->live = false;
    --s_live_blocks;
    if (b->locks > 0) {
        b->zombie = true;
        return 0;
    }
    std::free(b->data);
    *b = Block{};
    return 0;
}

void* GlobalLock(HGLOBAL block) {
    Block* b = kernel_block(block);
    if (b == nullptr) return nullptr;
    ++b->locks;
    return b->data;
}

BOOL GlobalUnlock(HGLOBAL block) {
    // Zombies are looked at first because kernel_block no longer finds them. The last unlock frees
    // the memory and gives the handle value back.
    if (block != 0 && block < s_blocks.size() && s_blocks[block].zombie) {
        Block* z = &s_blocks[block];
        if (--z->locks <= 0) {
            std::free(z->data);
            *z = Block{};
        }
        return FALSE;
    }
    Block* b = kernel_block(block);
    if (b == nullptr || b->locks == 0) return FALSE;
    // True while locks remain: going from 2 to 1 gives TRUE, from 1 to 0 FALSE. FALSE therefore
    // does not tell a last unlock from a bad handle.
    return --b->locks > 0;
}

DWORD GlobalSize(HGLOBAL block) {
    Block* b = kernel_block(block);
    return b ? b->size : 0;
}

// Only the exact start address of a block is found; a pointer into its middle gives 0.
HGLOBAL GlobalHandle(const void* address) {
    auto it = s_block_by_address.find(address);
    return it == s_block_by_address.end() ? 0 : it->second;
}

UINT GlobalFlags(HGLOBAL block) {
    Block* b = kernel_block(block);
    return b ? UINT(b->locks & 0xFF) : 0;
}

HLOCAL LocalAlloc(UINT flags, UINT size) { return GlobalAlloc(flags, size); }
HLOCAL LocalFree(HLOCAL block) { return GlobalFree(block); }
void* LocalLock(HLOCAL block) { return GlobalLock(block); }
BOOL LocalUnlock(HLOCAL block) { return GlobalUnlock(block); }

// The default host service; the programs supply the same behaviour.
void* AllocFar(uint32_t size) {
    // The block keeps this one lock for its whole life, and FreeFar takes it off again.
    HGLOBAL h = GlobalAlloc(GMEM_FIXED, size);
    if (h == 0) return nullptr;
    void* p = GlobalLock(h);
    if (p == nullptr) GlobalFree(h);
    return p;
}

int16_t FreeFar(void* pointer) {
    if (pointer == nullptr) return 0;
    HGLOBAL h = GlobalHandle(pointer);
    if (h != 0) {
        // Without this unlock GlobalFree would see a locked block and keep its memory for an
        // unlock that never comes.
        GlobalUnlock(h);
        GlobalFree(h);
    }
    return 0;
}

// ---- files ---------------------------------------------------------------------------
HFILE OpenFile(LPCSTR path, OFSTRUCT* info, UINT style) {
    OFSTRUCT scratch;
    if (info == nullptr) info = &scratch;
    std::memset(info, 0, sizeof(*info));
    info->cBytes = sizeof(OFSTRUCT) > 255 ? 255 : BYTE(sizeof(OFSTRUCT));
    info->fFixedDisk = 1;
    // The buffer was zeroed and its last byte is left out of the copy, so a long path is cut but
    // still terminated.
    if (path) std::strncpy(info->szPathName, path, OFS_MAXPATHNAME - 1);
    if (style & OF_PARSE) return 0;
    if (style & OF_DELETE) {
        // Every failed delete is reported as 2, whatever its cause.
        if (path == nullptr || kernel_fault(FAULT_OPEN) || DosDelete(path) != 0) {
            info->nErrCode = 2;
            return HFILE_ERROR;
        }
        return 1;
    }
    int access = (style & OF_READWRITE) ? READ_WRITE : (style & OF_WRITE) ? WRITE : READ;
    bool create = (style & OF_CREATE) != 0;
    WORD err;
    HFILE f = kernel_open(path, access, create, kernel_share(style), &err);
    info->nErrCode = err;
    if (f == HFILE_ERROR) return f;
    // The test is a real open and close, so sharing conflicts and injected faults make it fail
    // too. The 1 returned means success and is not a handle.
    if (style & OF_EXIST) {
        _lclose(f);
        return 1;
    }
    return f;
}

HFILE _lopen(LPCSTR path, int mode) {
    WORD err;
    return kernel_open(path, mode & 3, false, kernel_share(UINT(mode)), &err);
}

// Opens for reading and writing and empties an existing file; the attribute has no effect.
HFILE _lcreat(LPCSTR path, int attribute) {
    WORD err;
    return kernel_open(path, READ_WRITE, true, OF_SHARE_COMPAT, &err);
}

UINT _lread(HFILE file, void* buffer, UINT count) {
    if (!kernel_is_open(file)) return UINT(HFILE_ERROR);
    // An injected fault looks like the end of the file, not like an error.
    if (kernel_fault(FAULT_READ)) return 0;
    UINT done = 0;
    char* p = static_cast<char*>(buffer);
    while (done < count) {
        ssize_t n = ::read(file, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        // Bytes already read are reported in preference to the error.
        if (n < 0) return done ? done : UINT(HFILE_ERROR);
        if (n == 0) break;
        done += UINT(n);
    }
    return done;
}

UINT _lwrite(HFILE file, const void* buffer, UINT count) {
    if (!kernel_is_open(file)) return UINT(HFILE_ERROR);
    if (count == 0) {
        // As DOS: a zero-length write sets the file's length to the position.
        if (kernel_fault(FAULT_EXTEND)) return UINT(HFILE_ERROR);
        off_t pos = ::lseek(file, 0, SEEK_CUR);
        if (pos < 0 || ::ftruncate(file, pos) != 0) return UINT(HFILE_ERROR);
        return 0;
    }
    // Returns 0 as a full disk would: callers notice a failed write by a count lower than they
    // asked for.
    if (kernel_fault(FAULT_WRITE)) return 0;
    UINT done = 0;
    const char* p = static_cast<const char*>(buffer);
    while (done < count) {
        ssize_t n = ::write(file, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += UINT(n);
    }
    return done;
}

LONG _llseek(HFILE file, LONG offset, int origin) {
    if (!kernel_is_open(file)) return -1;
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    off_t pos = ::lseek(file, off_t(offset), whence);
    if (pos < 0 || pos > INT32_MAX) return -1;
    return LONG(pos);
}

HFILE _lclose(HFILE file) {
    auto it = s_open_files.find(file);
    if (it == s_open_files.end()) return HFILE_ERROR;
    // The entry goes before the close, so the handle is dead even if closing fails, and the next
    // open may get the same number.
    s_open_files.erase(it);
    const bool closed = ::close(file) == 0;
    // The fault is asked for only after the real close, so an injected failure does not leak the
    // descriptor.
    return closed && !kernel_fault(FAULT_CLOSE) ? 0 : HFILE_ERROR;
}

// ---- DOS helpers -----------------------------------------------------------------------
char* _tempnam(const char* dir, const char* prefix) {
    if (kernel_fault(FAULT_TEMP_NAME)) return nullptr;
    std::string base;
    struct stat st;
    const char* tmp = std::getenv("TMP");
    // Order of choice: TMP if it is a directory, the caller's dir, TMPDIR if it is a directory,
    // then /tmp.
    if (tmp && *tmp && ::stat(tmp, &st) == 0 && S_ISDIR(st.st_mode)) {
        base = tmp;
    } else if (dir && *dir) {
        base = dir;
        for (char& c : base) if (c == '\\') c = '/';
    } else if (const char* sys = std::getenv("TMPDIR"); sys && *sys && ::stat(sys, &st) == 0 && S_ISDIR(st.st_mode)) {
        base = sys;
    } else {
        base = "/tmp";
    }
    if (base.back() != '/') base += '/';
    if (prefix == nullptr) prefix = "";
    static uint32_t s_temp_counter = 0;
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    uint32_t seed = uint32_t(::getpid()) * 2654435761u;
    for (int attempt = 0; attempt < 100000; ++attempt) {
        // The process id spreads the names between programs and the counter between calls;
        // overflow of the products only wraps.
        uint32_t v = seed + s_temp_counter++ * 7919u;
        std::string name = base + prefix;
        // Six base-36 digits, lowest first: a v of 37 gives "110000".
        for (int i = 0; i < 6; ++i) {
            name += digits[v % 36];
            v /= 36;
        }
        // The name is only found free, not reserved; DosCreateNewFile is the call that fails if
        // somebody else has made the file. The caller releases the string with free.
        if (::access(name.c_str(), F_OK) != 0) return ::strdup(name.c_str());
    }
    return nullptr;
}

int DosDelete(const char* path) {
    std::string host;
    if (path == nullptr || DosResolve(path, &host) != 0) return -1;
    return ::unlink(host.c_str()) == 0 ? 0 : -1;
}

int32_t DosFileLength(HFILE file) {
    struct stat st;
    if (!kernel_is_open(file) || ::fstat(file, &st) != 0 || st.st_size > INT32_MAX) return -1;
    return int32_t(st.st_size);
}

// Growing this way may leave a hole without disk blocks; DosReserveFileLength is the call that
// takes the space.
int DosSetFileLength(HFILE file, int32_t length) {
    if (!kernel_is_open(file) || length < 0 || kernel_fault(FAULT_EXTEND)) return -1;
    return ::ftruncate(file, length) == 0 ? 0 : -1;
}

int DosReserveFileLength(HFILE file, int32_t length) {
    if (!kernel_is_open(file) || length < 0 || kernel_fault(FAULT_EXTEND)) return -1;
    struct stat st;
    if (::fstat(file, &st) != 0) return -1;
    // The error comes back as the result, not in errno. The call never shortens a file, so one
    // that was longer is cut on the next line.
    int err = ::posix_fallocate(file, 0, off_t(length));
    if (err == 0) return st.st_size > length && ::ftruncate(file, length) != 0 ? -1 : 0;
    // A length of 0 also arrives here as EINVAL; the loop below then does nothing and the final
    // ftruncate empties the file.
    if (err != EOPNOTSUPP && err != EINVAL) return -1;
    // No allocation call on this file system: write the zeros, which takes the blocks too.
    static const char zeros[65536] = {};
    off_t at = 0;
    while (at < off_t(length)) {
        // Full buffers until the rest is smaller: 100000 bytes go out as 65536 and 34464. pwrite
        // leaves the handle's file position where it was.
        size_t n = size_t(off_t(length) - at) < sizeof zeros ? size_t(off_t(length) - at) : sizeof zeros;
        ssize_t w = ::pwrite(file, zeros, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return -1;
        at += w;
    }
    return ::ftruncate(file, length) == 0 ? 0 : -1;
}

HFILE DosCreateNewFile(LPCSTR path) {
    WORD err;
    // The last argument asks for O_EXCL, so an existing file fails instead of being emptied, and
    // the exclusive share keeps out later opens through this library.
    return kernel_open(path, READ_WRITE, true, OF_SHARE_EXCLUSIVE, &err, true);
}

bool PlatformFailCall(KernelFault kind) { return kernel_fault(kind); }

// ---- test hooks ------------------------------------------------------------------------------
void KernelFailCall(KernelFault kind, int nth) {
    // An nth of 1 fails the very next call of the kind, and 0 disarms it. A kind out of range is
    // ignored.
    if (kind >= 0 && kind < FAULT_COUNT) s_fault_countdown[kind] = nth;
}

void KernelSetBlockLimit(uint64_t bytes) { s_block_limit = bytes ? bytes : kDefaultBlockLimit; }
// Blocks freed while locked are no longer counted, even though their memory remains until the last
// unlock.
int KernelLiveBlocks() { return s_live_blocks; }
int KernelOpenFiles() { return int(s_open_files.size()); }
