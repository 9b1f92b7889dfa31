// The DOS view of the host file system: drive C: over the host root, 8.3
// names with stable aliases, wildcard search, rename without overwrite,
// directories, DOS dates and the time of day.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unordered_map>
#include <unordered_set>
#include <unistd.h>
#include <vector>

#include "platform/internal.h"
#include "platform/kernel.h"

namespace {

struct DosEntry {
    std::string host;   // host name
    std::string dos;    // 8.3 name shown to programs
};

bool dos_valid_char(unsigned char c) {
    if (std::isalnum(c)) return true;
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

char dos_upper(char c) { return char(std::toupper(static_cast<unsigned char>(c))); }

std::string dos_upper(const std::string& s) {
    std::string r = s;
    for (char& c : r) c = dos_upper(c);
    return r;
}

bool dos_valid_83(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    size_t dot = name.find('.');
    std::string stem = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (stem.empty() || stem.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string::npos && ext.empty()) return false;
    for (char c : stem) if (!dos_valid_char(static_cast<unsigned char>(c))) return false;
    for (char c : ext) if (!dos_valid_char(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string dos_filtered(const std::string& s, size_t limit) {
    std::string r;
    for (char c : s) {
        if (r.size() >= limit) break;
        if (dos_valid_char(static_cast<unsigned char>(c))) r += dos_upper(c);
    }
    return r;
}

// Entries of a host directory with their DOS names. Valid 8.3 names keep
// their upper-cased form (an all-upper-case host name wins a clash); every
// other name gets BASE~N.EXT, numbered in host-name order, so the alias
// stays the same while the directory's names do.
// Takes over the open directory d.
std::vector<DosEntry> dos_list(DIR* d) {
    std::vector<DosEntry> entries;
    if (d == nullptr) return entries;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        entries.push_back(DosEntry{n, ""});
    }
    ::closedir(d);
    std::sort(entries.begin(), entries.end(), [](const DosEntry& a, const DosEntry& b) { return a.host < b.host; });
    std::unordered_set<std::string> taken;
    auto is_taken = [&](const std::string& n) { return taken.count(n) != 0; };
    std::unordered_map<std::string, int> next_number;
    for (int pass = 0; pass < 2; ++pass) {
        for (DosEntry& e : entries) {
            if (!e.dos.empty() || !dos_valid_83(e.host)) continue;
            std::string up = dos_upper(e.host);
            if (pass == 0 && up != e.host) continue;
            if (is_taken(up)) continue;
            e.dos = up;
            taken.insert(up);
        }
    }
    for (DosEntry& e : entries) {
        if (!e.dos.empty()) continue;
        std::string n = e.host;
        size_t lead = n.find_first_not_of('.');
        n = lead == std::string::npos ? "" : n.substr(lead);
        size_t dot = n.rfind('.');
        std::string base = dos_filtered(n.substr(0, dot), 8);
        std::string ext = dot == std::string::npos ? "" : dos_filtered(n.substr(dot + 1), 3);
        if (base.empty()) base = "_";
        // Every number below the one this base and extension reached is taken already.
        int& from = next_number[base + "." + ext];
        for (int k = from > 0 ? from : 1; k < 1000000; ++k) {
            std::string tail = "~" + std::to_string(k);
            std::string cand = base.substr(0, 8 - std::min<size_t>(8, tail.size())) + tail;
            if (!ext.empty()) cand += "." + ext;
            if (!is_taken(cand)) {
                e.dos = cand;
                taken.insert(cand);
                from = k + 1;
                break;
            }
        }
    }
    return entries;
}

// Aliases depend on every name in the directory, and path conversions ask
// for the same few directories over and over; a busy /tmp holds hundreds of
// names. A listing is kept while it is known to be current, on local file
// systems only (others change behind the kernel's back):
// - under a change watch, set before the listing was read: each change is
//   applied as it is reported, and a directory whose watch reports anything
//   but an upper-case 8.3 name (a temporary file, say) coming or going is
//   listed again;
// - without a watch, while the directory's device, inode, mtime and ctime
//   are unchanged, which any change to its names changes except within one
//   tick of the file system's clock: so only a listing taken well after the
//   directory's last change is kept.
using DosListing = std::shared_ptr<std::vector<DosEntry>>;

struct DosDirStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtim = {0, 0}, ctim = {0, 0};
};

struct DosCachedListing {
    std::string dir;
    DosDirStamp stamp;
    DosListing entries;
    int watch = -1;
    uint64_t used = 0;
};

constexpr int kListingSlots = 8;
constexpr long kStampSlackNs = 50L * 1000 * 1000;   // above any kernel tick
std::mutex s_listingLock;
DosCachedListing s_listings[kListingSlots];
uint64_t s_listingClock = 0;
int s_notify = -2;   // -2 not opened yet, -1 not available

bool dos_same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool dos_same_stamp(const DosDirStamp& a, const DosDirStamp& b) {
    return a.dev == b.dev && a.ino == b.ino && dos_same_time(a.mtim, b.mtim) && dos_same_time(a.ctim, b.ctim);
}

int64_t dos_ns(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000LL + t.tv_nsec; }

bool dos_local_fs(int fd) {
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:       // ext2/3/4
    case 0x01021994UL:   // tmpfs
    case 0x58465342UL:   // xfs
    case 0x9123683EUL:   // btrfs
    case 0x794C7630UL:   // overlay
    case 0xF2F52010UL:   // f2fs
        return true;
    default:
        return false;
    }
}

// Whether an unwatched listing of a directory with this stamp, read after
// `before`, is certain to see any later change as a change of stamp.
bool dos_stamp_keepable(const DosDirStamp& st, const struct timespec& before) {
    // Whole-second stamps (old ext3) can hide a change for a second.
    if (st.mtim.tv_nsec == 0 && st.ctim.tv_nsec == 0) return false;
    return std::max(dos_ns(st.mtim), dos_ns(st.ctim)) <= dos_ns(before) - kStampSlackNs;
}

// Upper-case 8.3 names without "~" are their own aliases and can be no other
// name's alias: one coming or going changes nothing else, unless a lower-case
// twin of it exists (which holds the name while the upper-case one is away).
bool dos_plain_name(const std::string& n) {
    return dos_valid_83(n) && dos_upper(n) == n && n.find('~') == std::string::npos;
}

bool dos_host_less(const DosEntry& a, const DosEntry& b) { return a.host < b.host; }

// Applies a reported name's arrival or departure; false when only a new
// listing can tell the new aliases.
bool dos_apply_change(std::vector<DosEntry>& entries, const std::string& name, bool added) {
    if (!dos_plain_name(name)) return false;
    DosEntry key{name, ""};
    auto at = std::lower_bound(entries.begin(), entries.end(), key, dos_host_less);
    bool present = at != entries.end() && at->host == name;
    if (added) {
        if (present) return true;
        for (const DosEntry& e : entries)
            if (e.dos == name) return false;   // a twin holds it
        entries.insert(at, DosEntry{name, name});
        return true;
    }
    if (!present) return true;
    for (const DosEntry& e : entries)
        if (e.host != name && dos_upper(e.host) == name && dos_valid_83(e.host)) return false;
    entries.erase(at);
    return true;
}

bool dos_watch_shared(const DosCachedListing& slot) {
    for (const DosCachedListing& c : s_listings)
        if (&c != &slot && c.entries && c.watch == slot.watch) return true;
    return false;
}

void dos_drop(DosCachedListing& slot) {
    if (slot.watch >= 0 && !dos_watch_shared(slot)) ::inotify_rm_watch(s_notify, slot.watch);
    slot.watch = -1;
    slot.entries.reset();
}

// Applies every change reported so far. Caller holds the lock.
void dos_drain_changes() {
    if (s_notify < 0) return;
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
        ssize_t n = ::read(s_notify, buf, sizeof buf);
        if (n <= 0) return;
        for (ssize_t at = 0; at + ssize_t(sizeof(struct inotify_event)) <= n;) {
            const struct inotify_event* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
            at += ssize_t(sizeof(struct inotify_event)) + ssize_t(ev->len);
            if (ev->mask & IN_Q_OVERFLOW) {
                for (DosCachedListing& c : s_listings) dos_drop(c);
                continue;
            }
            bool added = (ev->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
            bool gone = (ev->mask & (IN_DELETE | IN_MOVED_FROM)) != 0;
            std::string name = ev->len > 0 ? std::string(ev->name) : std::string();
            for (DosCachedListing& c : s_listings) {
                if (!c.entries || c.watch != ev->wd) continue;
                if (ev->mask & IN_IGNORED) {   // the kernel ended the watch
                    c.watch = -1;
                    c.entries.reset();
                    continue;
                }
                if (!(added || gone)) {
                    dos_drop(c);
                    continue;
                }
                // Callers may still walk the old table: change a copy then.
                if (c.entries.use_count() > 1) c.entries = std::make_shared<std::vector<DosEntry>>(*c.entries);
                if (!dos_apply_change(*c.entries, name, added)) dos_drop(c);
            }
        }
    }
}

DosListing dos_list_cached(const std::string& dir) {
    struct timespec before;
    ::clock_gettime(CLOCK_REALTIME, &before);
    // One open directory for the stamp, the watch and the listing, so that all
    // three are of the same directory even if its path is renamed meanwhile.
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        return std::make_shared<std::vector<DosEntry>>();
    }
    DosDirStamp stamp;
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.mtim = st.st_mtim;
    stamp.ctim = st.st_ctim;
    std::lock_guard<std::mutex> hold(s_listingLock);
    dos_drain_changes();
    for (DosCachedListing& c : s_listings) {
        if (!c.entries || c.dir != dir) continue;
        bool current = c.watch >= 0 ? c.stamp.dev == stamp.dev && c.stamp.ino == stamp.ino : dos_same_stamp(c.stamp, stamp);
        if (!current) continue;
        ::close(fd);
        c.used = ++s_listingClock;
        return c.entries;
    }
    bool local = dos_local_fs(fd);
    if (local && s_notify == -2) s_notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    int watch = -1;
    if (local && s_notify >= 0) {
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        watch = ::inotify_add_watch(s_notify, self,
                                    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                        IN_ONLYDIR);
    }
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) ::close(fd);
    DosListing fresh = std::make_shared<std::vector<DosEntry>>(dos_list(d));
    if (!local || (watch < 0 && !dos_stamp_keepable(stamp, before))) return fresh;
    DosCachedListing* slot = &s_listings[0];
    for (DosCachedListing& c : s_listings) {
        if (c.dir == dir) { slot = &c; break; }
        if (c.used < slot->used) slot = &c;
    }
    if (slot->watch == watch) slot->watch = -1;   // the same directory: the watch goes on
    dos_drop(*slot);
    slot->dir = dir;
    slot->stamp = stamp;
    slot->entries = fresh;
    slot->watch = watch;
    slot->used = ++s_listingClock;
    return fresh;
}

std::string dos_join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

bool dos_exists(const std::string& host) {
    struct stat st;
    return ::lstat(host.c_str(), &st) == 0;
}

bool dos_is_dir(const std::string& host) {
    struct stat st;
    return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Host name of one DOS component inside a host directory ("" when absent).
std::string dos_find_component(const std::string& dir, const std::string& component) {
    std::string exact = dos_join(dir, component);
    std::string up = dos_upper(component);
    // A host name that is its own 8.3 upper-case form always keeps it as its
    // alias: no listing of the directory is needed to find it.
    if (dos_valid_83(up) && dos_exists(dos_join(dir, up))) return up;
    DosListing listing = dos_list_cached(dir);
    for (const DosEntry& e : *listing)
        if (e.dos == up) return e.host;
    if (dos_exists(exact)) return component;
    return "";
}

std::string dos_cwd() {
    char buf[4096];
    if (::getcwd(buf, sizeof buf) == nullptr) return "/";
    return buf;
}

bool dos_copy_out(const std::string& s, char* buffer, int size) {
    if (buffer == nullptr || size <= 0 || s.size() + 1 > size_t(size)) return false;
    std::memcpy(buffer, s.c_str(), s.size() + 1);
    return true;
}

// FCB-style pattern: 8 + 3 characters, "*" expanded to "?".
std::string dos_fcb(const char* s) {
    std::string name(11, ' ');
    const char* dot = std::strrchr(s, '.');
    size_t stem_len = dot ? size_t(dot - s) : std::strlen(s);
    auto fill = [&](const char* from, size_t n, size_t at, size_t width) {
        for (size_t i = 0; i < n && i < width; ++i) {
            if (from[i] == '*') {
                for (size_t j = i; j < width; ++j) name[at + j] = '?';
                return;
            }
            name[at + i] = dos_upper(from[i]);
        }
    };
    fill(s, stem_len, 0, 8);
    if (dot) fill(dot + 1, std::strlen(dot + 1), 8, 3);
    return name;
}

struct tm dos_local(time_t t) {
    struct tm out;
    std::memset(&out, 0, sizeof out);
    ::localtime_r(&t, &out);
    return out;
}

// The listing a search walks is taken once, at its find-first, and kept for
// its find-nexts (a few searches at a time); a search found in none of the
// slots lists its directory again.
struct SearchListing {
    int32_t id = 0;
    std::vector<DosEntry> entries;
};
constexpr int kSearchSlots = 4;
SearchListing s_searches[kSearchSlots];
int32_t s_lastSearchId = 0;
int s_nextSlot = 0;

const std::vector<DosEntry>& dos_search_listing(DosFindData* data) {
    if (data->search_id != 0)
        for (const SearchListing& l : s_searches)
            if (l.id == data->search_id) return l.entries;
    SearchListing& slot = s_searches[s_nextSlot];
    s_nextSlot = (s_nextSlot + 1) % kSearchSlots;
    s_lastSearchId = s_lastSearchId == INT32_MAX ? 1 : s_lastSearchId + 1;
    slot.id = s_lastSearchId;
    slot.entries = *dos_list_cached(data->search_dir);
    data->search_id = slot.id;
    return slot.entries;
}

void dos_end_search(DosFindData* data) {
    for (SearchListing& l : s_searches)
        if (l.id != 0 && l.id == data->search_id) {
            l.id = 0;
            l.entries.clear();
        }
    data->search_id = 0;
}

int dos_find_scan(DosFindData* data) {
    if (data->search_next < 0) return DOSERR_NO_MORE_FILES;   // ended: nothing to list again
    const std::vector<DosEntry>& entries = dos_search_listing(data);
    std::string pattern = dos_fcb(data->search_pattern);
    for (int32_t i = data->search_next; i < int32_t(entries.size()); ++i) {
        const DosEntry& e = entries[size_t(i)];
        // The name first: a pattern for one type meets thousands of other files,
        // and only the ones it names are worth a stat.
        std::string name = dos_fcb(e.dos.c_str());
        bool match = true;
        for (size_t k = 0; k < 11 && match; ++k) match = pattern[k] == '?' || pattern[k] == name[k];
        if (!match) continue;
        std::string host = dos_join(data->search_dir, e.host);
        struct stat st;
        if (::stat(host.c_str(), &st) != 0) continue;
        BYTE attrib = 0;
        if (S_ISDIR(st.st_mode)) attrib |= _A_SUBDIR;
        else if (!S_ISREG(st.st_mode)) attrib |= _A_SYSTEM;
        if (e.host[0] == '.') attrib |= _A_HIDDEN;
        if (::access(host.c_str(), W_OK) != 0) attrib |= _A_RDONLY;
        if ((attrib & (_A_SUBDIR | _A_HIDDEN | _A_SYSTEM) & ~data->search_attrib) != 0) continue;
        data->search_next = i + 1;
        data->attrib = attrib | (S_ISREG(st.st_mode) ? _A_ARCH : 0);
        struct tm lt = dos_local(st.st_mtime);
        data->wr_date = DosPackDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
        data->wr_time = DosPackTime(lt.tm_hour, lt.tm_min, lt.tm_sec);
        data->size = st.st_size > 0xFFFFFFFFll ? 0xFFFFFFFFu : DWORD(st.st_size);
        std::snprintf(data->name, sizeof data->name, "%s", e.dos.c_str());
        return 0;
    }
    data->search_next = -1;
    dos_end_search(data);
    return DOSERR_NO_MORE_FILES;
}

// Splits a DOS or host path into a host directory and the last component.
int dos_split(const char* path, std::string* dir, std::string* last) {
    std::string p = path;
    size_t cut = p.find_last_of("\\/:");
    std::string head = cut == std::string::npos ? "" : p.substr(0, cut + 1);
    *last = cut == std::string::npos ? p : p.substr(cut + 1);
    if (head.empty()) {
        *dir = "";
        return 0;
    }
    std::string h;
    int err = DosResolve(head.c_str(), &h);
    if (err != 0) return err;
    if (!dos_is_dir(h)) return DOSERR_PATH_NOT_FOUND;
    *dir = h;
    return 0;
}

}  // namespace

// ---- path resolution ----------------------------------------------------------------
int DosResolve(const char* path, std::string* host) {
    if (path == nullptr) return DOSERR_FILE_NOT_FOUND;
    std::string p = path;
    bool has_drive = p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]));
    bool dos_form = has_drive || p.find('\\') != std::string::npos;
    if (!dos_form) {
        // Host paths, and plain names that exist as written, go straight through.
        if (p.empty() || p[0] == '/' || p.find('/') != std::string::npos || dos_exists(p)) {
            *host = p;
            return 0;
        }
        std::string found = dos_find_component("", p);
        *host = found.empty() ? p : found;
        return 0;
    }
    if (has_drive) {
        if (dos_upper(p[0]) != 'C') return DOSERR_INVALID_DRIVE;
        p = p.substr(2);
    }
    for (char& c : p) if (c == '/') c = '\\';
    std::string cur;
    std::vector<std::string> parts;   // host components from the root
    if (!p.empty() && p[0] == '\\') {
        cur = "/";
    } else {
        cur = dos_cwd();
    }
    std::vector<std::string> comps;
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find('\\', start);
        if (end == std::string::npos) end = p.size();
        if (end > start) comps.push_back(p.substr(start, end - start));
        start = end + 1;
    }
    for (size_t i = 0; i < comps.size(); ++i) {
        const std::string& c = comps[i];
        bool last = i + 1 == comps.size();
        if (c == ".") continue;
        if (c == "..") {
            size_t slash = cur.find_last_of('/');
            cur = slash == 0 || slash == std::string::npos ? "/" : cur.substr(0, slash);
            continue;
        }
        std::string found = dos_find_component(cur, c);
        if (found.empty()) {
            if (!last) return DOSERR_PATH_NOT_FOUND;
            found = c;   // a new file keeps the name as written
        } else if (!last && !dos_is_dir(dos_join(cur, found))) {
            return DOSERR_PATH_NOT_FOUND;
        }
        cur = dos_join(cur, found);
    }
    *host = cur;
    return 0;
}

int DosToHostPath(LPCSTR dos, LPSTR host, int size) {
    std::string h;
    if (DosResolve(dos, &h) != 0 || !dos_copy_out(h, host, size)) return 0;
    return int(h.size());
}

int HostToDosPath(LPCSTR host, LPSTR dos, int size) {
    if (host == nullptr) return 0;
    std::string h = host;
    if (h.empty() || h[0] != '/') h = dos_join(dos_cwd(), h);
    std::string out = "C:";
    std::string dir = "/";
    size_t start = 1;
    while (start <= h.size()) {
        size_t end = h.find('/', start);
        if (end == std::string::npos) end = h.size();
        std::string c = h.substr(start, end - start);
        start = end + 1;
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            size_t cut = out.find_last_of('\\');
            if (cut != std::string::npos && cut >= 2) out.resize(cut);
            size_t slash = dir.find_last_of('/');
            dir = slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
            continue;
        }
        std::string name = dos_upper(c);
        if (name != c || !dos_valid_83(c)) {   // else the name is its own alias
            DosListing listing = dos_list_cached(dir);
            for (const DosEntry& e : *listing)
                if (e.host == c) { name = e.dos; break; }
        }
        out += "\\" + name;
        dir = dos_join(dir, c);
    }
    if (out == "C:") out = "C:\\";
    if (!dos_copy_out(out, dos, size)) return 0;
    return int(out.size());
}

// ---- search -------------------------------------------------------------------------
BOOL DosIsValidName(LPCSTR name) { return name && dos_valid_83(name); }

BOOL DosMatchName(LPCSTR pattern, LPCSTR name) {
    if (pattern == nullptr || name == nullptr) return FALSE;
    std::string p = dos_fcb(pattern), n = dos_fcb(name);
    for (size_t k = 0; k < 11; ++k)
        if (p[k] != '?' && p[k] != n[k]) return FALSE;
    return TRUE;
}

int DosFindFirst(LPCSTR pattern, UINT attributes, DosFindData* data) {
    if (pattern == nullptr || data == nullptr) return DOSERR_FILE_NOT_FOUND;
    std::memset(data, 0, sizeof *data);
    std::string dir, last;
    int err = dos_split(pattern, &dir, &last);
    if (err != 0) return err;
    if (last.empty()) last = "*.*";
    if (dir.size() + 1 > sizeof data->search_dir || last.size() + 1 > sizeof data->search_pattern)
        return DOSERR_PATH_NOT_FOUND;
    std::snprintf(data->search_dir, sizeof data->search_dir, "%s", dir.c_str());
    std::snprintf(data->search_pattern, sizeof data->search_pattern, "%s", last.c_str());
    data->search_attrib = BYTE(attributes);
    err = dos_find_scan(data);
    return err == DOSERR_NO_MORE_FILES ? DOSERR_FILE_NOT_FOUND : err;
}

int DosFindNext(DosFindData* data) {
    if (data == nullptr) return DOSERR_NO_MORE_FILES;
    return dos_find_scan(data);
}

// ---- files by name ---------------------------------------------------------------------
// Host paths of a rename's two names: the first must exist. 0, or a DOS error code.
static int dos_rename_paths(LPCSTR from, LPCSTR to, std::string* a, std::string* b) {
    int err = from ? DosResolve(from, a) : DOSERR_FILE_NOT_FOUND;
    if (err != 0) return err;
    if (!dos_exists(*a)) return DOSERR_FILE_NOT_FOUND;
    return to ? DosResolve(to, b) : DOSERR_PATH_NOT_FOUND;
}

int DosRename(LPCSTR from, LPCSTR to) {
    std::string a, b;
    int err = dos_rename_paths(from, to, &a, &b);
    if (err != 0) return err;
    // DOS never replaces an existing target; link + unlink keeps that atomic.
    if (dos_exists(b)) return DOSERR_ACCESS_DENIED;
    if (::link(a.c_str(), b.c_str()) == 0) {
        ::unlink(a.c_str());
        return 0;
    }
    if (errno == EEXIST) return DOSERR_ACCESS_DENIED;
    if (dos_exists(b)) return DOSERR_ACCESS_DENIED;
    return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : DOSERR_ACCESS_DENIED;
}

int DosReplaceFile(LPCSTR from, LPCSTR to) {
    std::string a, b;
    int err = dos_rename_paths(from, to, &a, &b);
    if (err != 0) return err;
    if (PlatformFailCall(FAULT_RENAME)) return DOSERR_ACCESS_DENIED;
    struct stat st;
    if (::stat(b.c_str(), &st) == 0) {
        // A read-only file is not replaced, as it could not be written over.
        if (!S_ISREG(st.st_mode) || ::access(b.c_str(), W_OK) != 0) return DOSERR_ACCESS_DENIED;
        ::chmod(a.c_str(), st.st_mode & 07777);
    }
    // rename(2) swaps the name over in one step: the old file stays until the new one is there.
    return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : DOSERR_ACCESS_DENIED;
}

int32_t DosFileSizeByName(LPCSTR path) {
    std::string h;
    struct stat st;
    if (path == nullptr || DosResolve(path, &h) != 0 || ::stat(h.c_str(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode) || st.st_size > INT32_MAX) return -1;
    return int32_t(st.st_size);
}

int DosGetFileDateTime(LPCSTR path, WORD* date, WORD* time) {
    std::string h;
    struct stat st;
    if (path == nullptr || DosResolve(path, &h) != 0 || ::stat(h.c_str(), &st) != 0) return DOSERR_FILE_NOT_FOUND;
    struct tm lt = dos_local(st.st_mtime);
    if (date) *date = DosPackDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
    if (time) *time = DosPackTime(lt.tm_hour, lt.tm_min, lt.tm_sec);
    return 0;
}

WORD DosPackDate(int year, int month, int day) {
    if (year < 1980) { year = 1980; month = 1; day = 1; }
    if (year > 2107) { year = 2107; month = 12; day = 31; }
    return WORD(((year - 1980) << 9) | ((month & 15) << 5) | (day & 31));
}

WORD DosPackTime(int hour, int minute, int second) {
    return WORD(((hour & 31) << 11) | ((minute & 63) << 5) | ((second / 2) & 31));
}

void DosGetTime(DosTime* t) {
    if (t == nullptr) return;
    static const uint32_t start_clock = PlatformClockMs();
    static const uint32_t start_day_ms = [] {
        struct timespec ts;
        ::clock_gettime(CLOCK_REALTIME, &ts);
        struct tm lt = dos_local(ts.tv_sec);
        return uint32_t(((lt.tm_hour * 60 + lt.tm_min) * 60 + lt.tm_sec) * 1000 + ts.tv_nsec / 1000000);
    }();
    uint32_t ms = (start_day_ms + (PlatformClockMs() - start_clock)) % 86400000u;
    t->hour = BYTE(ms / 3600000);
    t->minute = BYTE(ms / 60000 % 60);
    t->second = BYTE(ms / 1000 % 60);
    t->hsecond = BYTE(ms / 10 % 100);
}

// ---- drives and directories -------------------------------------------------------------
int DosGetDrive() { return 3; }

int DosSetDrive(int drive) { return 26; }

int DosGetCurrentDirectory(LPSTR buffer, int size) {
    return HostToDosPath(dos_cwd().c_str(), buffer, size);
}

int DosChangeDirectory(LPCSTR path) {
    std::string h;
    if (path == nullptr || *path == 0) return DOSERR_PATH_NOT_FOUND;
    int err = DosResolve(path, &h);
    if (err != 0) return err;
    if (!dos_is_dir(h) || ::chdir(h.c_str()) != 0) return DOSERR_PATH_NOT_FOUND;
    return 0;
}

int DosChangeTo(const std::string& where) {
    std::string d = where;
    if (d.size() >= 2 && d[1] == ':') {
        int drive = std::toupper(static_cast<unsigned char>(d[0])) - 'A' + 1;
        DosSetDrive(drive);
        if (DosGetDrive() != drive) return DOSERR_INVALID_DRIVE;
        d = d.substr(2);
        if (d.empty()) return 0;
    }
    if (d.size() > 1 && d.back() == '\\') d.pop_back();
    return DosChangeDirectory(d.c_str());
}

int DosMakeDirectory(LPCSTR path) {
    std::string h;
    int err = path ? DosResolve(path, &h) : DOSERR_PATH_NOT_FOUND;
    if (err != 0) return err;
    return ::mkdir(h.c_str(), 0777) == 0 ? 0 : DOSERR_ACCESS_DENIED;
}

int DosRemoveDirectory(LPCSTR path) {
    std::string h;
    int err = path ? DosResolve(path, &h) : DOSERR_PATH_NOT_FOUND;
    if (err != 0) return err;
    return ::rmdir(h.c_str()) == 0 ? 0 : DOSERR_ACCESS_DENIED;
}
