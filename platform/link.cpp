// The link between programs: each process keeps a registry file of its
// top-level windows and a datagram socket in a directory shared by the
// programs of one display (x11) or one VORN_SESSION (headless). Foreign
// windows are local hidden proxy windows; a post to one becomes a datagram.
#include "platform/link.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/wnd.h"

// POSIX leaves the declaration of environ to the program. WinExec walks it to build the
// environment of a child.
extern char** environ;

namespace {

// Ties a window of another process to the hidden local window that stands for it. class_name is
// the remote window's class, kept here because the local window's own class is "#link-proxy";
// LinkClassName answers from it.
struct Proxy {
    pid_t pid;
    HWND remote;
    std::string class_name;
    HWND local;
};

// s_init says that start-up was tried, s_on that it worked. A failed start is remembered, so later
// link_init calls return false without touching the disk until link_shutdown clears both.
bool s_init = false;
bool s_on = false;
std::string s_dir;
int s_sock = -1;
std::vector<Proxy> s_proxies;
std::string s_written;          // registry text last written
// Window generation at the last registry check; LinkPoll lists the windows again only when it has
// moved.
uint32_t s_written_generation = 0;
std::vector<pid_t> s_children;
int s_proxy_class = -1;
// Set while LinkRefresh runs, so a nested call returns at once instead of changing s_proxies under
// the running loop's iterator.
bool s_refreshing = false;

constexpr size_t kMaxRegistry = 64 * 1024;
constexpr size_t kMaxClassName = 63;
constexpr int kReadyTimeoutMs = 15000;
// Sent low byte first, so the bytes of a datagram begin V, L, N, K.
constexpr uint32_t kMagic = 0x4B4E4C56;   // "VLNK"

// The result becomes a directory name, so anything but letters, digits, "-" and "_" turns into "_"
// and a "/" cannot add a path level. DISPLAY ":0.0" gives "_0_0".
std::string link_sanitise(const char* s) {
    std::string out;
    for (const char* p = s; *p && out.size() < 64; ++p)
        out += std::isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '_' ? *p : '_';
    return out;
}

// The leading "x" or "s" keeps a display and a session of the same name in separate directories.
// An empty result means no link at all, and link_init then fails.
std::string link_scope() {
    if (std::strcmp(ActiveBackend()->name, "x11") == 0) {
        const char* d = std::getenv("DISPLAY");
        return "x" + link_sanitise(d ? d : "");
    }
    const char* s = std::getenv("VORN_SESSION");
    if (s && *s) return "s" + link_sanitise(s);
    return "";   // headless without a session: the process is alone
}

// A directory of ours, created private when missing.
bool link_private_dir(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    // lstat does not follow a symbolic link, so a link in place of the directory is refused. Any
    // group or other permission bit is refused too: 0755 & 077 leaves 055.
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && !(st.st_mode & 077);
}

std::string link_file(pid_t pid, const char* ext) { return s_dir + "/" + std::to_string(pid) + ext; }

// Runs at process exit and from link_shutdown. It needs s_on and s_dir as link_init left them, so
// it has to come before either is reset.
void link_cleanup() {
    if (!s_on) return;
    unlink(link_file(getpid(), ".sock").c_str());
    unlink(link_file(getpid(), ".win").c_str());
}

LRESULT CALLBACK_proxy(HWND h, UINT m, WPARAM w, LPARAM l) {
    // In Windows a zero answer to WM_NCCREATE makes the creation fail, so this one message gets
    // the default handling.
    if (m == WM_NCCREATE) return DefWindowProc(h, m, w, l);
    return 0;   // messages are not sent across processes
}

bool link_init() {
    if (s_init) return s_on;
    s_init = true;
    std::string scope = link_scope();
    if (scope.empty()) return false;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    // A relative or missing XDG_RUNTIME_DIR falls back to a directory named after the user id,
    // such as /tmp/vorn-1000.
    std::string base = xdg && xdg[0] == '/' ? std::string(xdg) : "/tmp/vorn-" + std::to_string(getuid());
    // mkdir makes one level at a time, so the three levels are created and checked from the
    // outside in.
    if (!link_private_dir(base) || !link_private_dir(base + "/vorn") || !link_private_dir(base + "/vorn/" + scope))
        return false;
    s_dir = base + "/vorn/" + scope;
    std::string path = link_file(getpid(), ".sock");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a small fixed array and must also hold the final NUL, so a path that just fills
    // it is refused as well.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking, because link_receive reads until recv fails; close-on-exec, so that programs
    // started by WinExec do not inherit the socket.
    int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    // Process ids are reused. A socket file left by an earlier process with this id would make
    // bind fail.
    unlink(path.c_str());
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(s);
        return false;
    }
    s_sock = s;
    s_on = true;
    // link_shutdown allows a second start in the same process, and the exit handler must not be
    // registered again for it.
    static bool s_exit_registered = false;
    if (!s_exit_registered) {
        s_exit_registered = true;
        std::atexit(link_cleanup);
    }
    WNDCLASS wc{};
    wc.lpfnWndProc = CALLBACK_proxy;
    wc.lpszClassName = "#link-proxy";
    RegisterClass(&wc);
    s_proxy_class = WndClassIndex("#link-proxy");
    return true;
}

void link_shutdown() {
    // Comes first because link_cleanup does nothing once s_on is false.
    link_cleanup();
    if (s_sock >= 0) close(s_sock);
    s_sock = -1;
    for (const Proxy& p : s_proxies) DestroyWindow(p.local);
    s_proxies.clear();
    // Forgetting the old text makes the next link_write_registry write its file even when the
    // windows are the same, since the directory may have changed.
    s_written.clear();
    s_on = false;
    s_init = false;
}

bool link_is_proxy_wnd(const Wnd* w) { return w && s_proxy_class >= 0 && w->cls == s_proxy_class; }

// Writes one line for each own top-level window: handle, visible flag and class name, as in "12 1
// Edit". LinkParseRegistry reads the same format, so the two must change together.
void link_write_registry() {
    std::string text;
    for (HWND h : WndTopLevels()) {
        Wnd* w = WndGet(h);
        // Listing proxies would offer other programs' windows as ours, and every program would
        // then make proxies of proxies.
        if (w == nullptr || link_is_proxy_wnd(w) || w->destroying) continue;
        char name[kMaxClassName + 1];
        int n = GetClassName(h, name, sizeof name);
        if (n <= 0) continue;
        bool ok = true;
        // A blank or control character in a name would break the line format, and one bad line
        // makes the reader reject the whole registry, so such a window is left out.
        for (int i = 0; i < n; ++i) ok &= name[i] > ' ' && name[i] < 127;
        if (!ok) continue;
        text += std::to_string(h) + " " + ((w->style & WS_VISIBLE) ? "1" : "0") + " " + name + "\n";
    }
    if (text == s_written) return;
    // Written under another name and then renamed, so a reader sees either the old registry or the
    // complete new one. link_scan passes over the ".tmp" name.
    std::string tmp = link_file(getpid(), ".tmp"), final_path = link_file(getpid(), ".win");
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    // s_written changes only on success, so after a failure the next call tries again even with
    // equal text.
    if (ok && rename(tmp.c_str(), final_path.c_str()) == 0) s_written = text;
    else unlink(tmp.c_str());
}

// Applied by the receiver, not by LinkPost: a sender can get TRUE for a message that is dropped
// here.
bool link_message_allowed(UINT m) {
    return m == WM_CLOSE || m == WM_PALETTECHANGED || (m >= WM_USER && m <= 0x7FFF);
}

void link_receive() {
    // At most 64 datagrams a call, so a busy sender cannot hold the caller here; the rest stay
    // queued in the socket for the next poll.
    for (int n = 0; n < 64; ++n) {
        uint8_t buf[64];
        ssize_t got = recv(s_sock, buf, sizeof buf, 0);
        if (got < 0) return;
        LinkMessage m;
        if (!LinkParseDatagram(buf, size_t(got), &m)) continue;
        Wnd* w = WndGet(m.target);
        // The target may have gone since the sender read the registry, and child windows and
        // proxies are not valid targets.
        if (w == nullptr || !WndIsTop(w) || link_is_proxy_wnd(w)) continue;
        // Handled before the list of allowed messages, which does not contain WM_ACTIVATEAPP. The
        // target only served as an address; nothing is posted to it.
        if (m.message == WM_ACTIVATEAPP && m.wParam == 0 && m.lParam == 0) {
            InputForeignActivated();   // another program's window became active
            continue;
        }
        if (!link_message_allowed(m.message)) continue;
        // A foreign lParam is a number, never one of our pointer tokens.
        if (LParamToPtr(m.lParam) != nullptr) continue;
        PostMessage(m.target, m.message, m.wParam, m.lParam);
    }
}

// The child's half of the handshake in WinExec. LinkPoll calls it each time, and it waits until
// the program has a top-level window of its own, then writes one byte and closes the pipe.
void link_signal_ready() {
    const char* fd_text = std::getenv("VORN_READY_FD");
    if (fd_text == nullptr) return;
    bool has_window = false;
    for (HWND h : WndTopLevels()) has_window |= !link_is_proxy_wnd(WndGet(h));
    if (!has_window) return;
    char* end = nullptr;
    long fd = std::strtol(fd_text, &end, 10);
    // Removed before the number is checked, so the signal is tried once and a bad value is not
    // looked at again.
    unsetenv("VORN_READY_FD");
    // Descriptors 0 to 2 are the standard streams and are not accepted as the pipe.
    if (end == fd_text || *end || fd < 3 || fd > 65535) return;
    ssize_t ignored = write(int(fd), "R", 1);
    (void)ignored;
    close(int(fd));
}

void link_reap() {
    for (auto it = s_children.begin(); it != s_children.end();) {
        int status = 0;
        // waitpid gives 0 while the child runs. Its id (ended) or -1 (no longer to be waited for)
        // both drop the entry. Without this an ended child stays a zombie, which still answers
        // kill(pid, 0), and link_scan would take it for a live program.
        it = waitpid(*it, &status, WNOHANG) != 0 ? s_children.erase(it) : it + 1;
    }
}

bool link_read_small(const std::string& path, std::string* out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // One byte more than the limit, so a file that is too long shows as have > kMaxRegistry
    // instead of being cut off unnoticed.
    out->assign(kMaxRegistry + 1, '\0');
    size_t have = 0;
    while (have < out->size()) {
        ssize_t got = read(fd, &(*out)[have], out->size() - have);
        if (got <= 0) break;
        have += size_t(got);
    }
    close(fd);
    if (have > kMaxRegistry) return false;
    out->resize(have);
    return true;
}

// Finds the program: an executable whose name matches case-insensitively,
// with or without its DOS extension.
std::string link_find_in(const std::string& dir, const std::string& name, const std::string& base) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return "";
    std::string found;
    while (dirent* e = readdir(d)) {
        // For "NOTES.EXE" name is the full text and base is "NOTES", so host files such as notes,
        // Notes or notes.exe all match.
        if (strcasecmp(e->d_name, name.c_str()) != 0 && strcasecmp(e->d_name, base.c_str()) != 0) continue;
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0) {
            found = path;
            // Other matches only replace found and the search goes on, so without an exact match
            // the last one readdir returns is used.
            if (std::strcmp(e->d_name, base.c_str()) == 0) break;   // an exact match wins
        }
    }
    closedir(d);
    return found;
}

std::string link_locate(const std::string& program) {
    std::string name = program, dir;
    // Splits "C:\APPS\PAINT.EXE" into the directory "C:\APPS\" and the name "PAINT.EXE". A program
    // given without a directory skips this and is looked for beside the running program, then
    // along PATH.
    size_t cut = program.find_last_of("/\\:");
    if (cut != std::string::npos) {
        name = program.substr(cut + 1);
        std::string given = program.substr(0, cut + 1);
        char host[OFS_MAXPATHNAME];
        if (given[0] == '/') dir = given;
        else if (DosToHostPath(given.c_str(), host, sizeof host) > 0) dir = host;
        if (dir.empty() || dir[0] != '/') return "";   // never relative to the current directory
    }
    std::string base = name;
    for (const char* ext : {".exe", ".com", ".bat"}) {
        size_t n = std::strlen(ext);
        // The size test keeps a name that is only an extension, such as ".exe", from becoming
        // empty.
        if (base.size() > n && strcasecmp(base.c_str() + base.size() - n, ext) == 0) base.resize(base.size() - n);
    }
    if (name.empty()) return "";
    if (!dir.empty()) return link_find_in(dir, name, base);
    char self[4096];
    // readlink adds no NUL, hence the byte held back for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        std::string own = self;
        std::string found = link_find_in(own.substr(0, own.find_last_of('/')), name, base);
        if (!found.empty()) return found;
    }
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "";
    size_t at = 0;
    while (at <= p.size()) {
        size_t end = p.find(':', at);
        std::string one = p.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!one.empty() && one[0] == '/') {   // empty and relative entries would mean the current directory
            std::string found = link_find_in(one, name, base);
            if (!found.empty()) return found;
        }
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return "";
}

}  // namespace

// ---- wire formats ---------------------------------------------------------------------------------------
bool LinkParseRegistry(const char* data, size_t size, std::vector<LinkWindowEntry>* out) {
    // After a false result out may still hold the lines read so far; callers must drop it, as
    // link_scan does.
    out->clear();
    if (data == nullptr || size > kMaxRegistry) return false;
    size_t at = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && data[end] != '\n') ++end;
        if (end == size) return false;   // every line ends with a newline
        std::string line(data + at, end - at);
        at = end + 1;
        size_t s1 = line.find(' '), s2 = s1 == std::string::npos ? s1 : line.find(' ', s1 + 1);
        // A handle has one to five digits, enough for 65535, which also keeps h from overflowing
        // below.
        if (s1 == std::string::npos || s2 == std::string::npos || s1 == 0 || s1 > 5) return false;
        unsigned long h = 0;
        for (size_t i = 0; i < s1; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
            h = h * 10 + unsigned(line[i] - '0');
        }
        // s2 == s1 + 2 allows exactly one flag character between the blanks. In "12 1 Edit" s1 is
        // 2, s2 is 4, the flag is at 3 and the class starts at 5.
        if (h == 0 || h > 0xFFFF || s2 != s1 + 2 || (line[s1 + 1] != '0' && line[s1 + 1] != '1')) return false;
        std::string cls = line.substr(s2 + 1);
        if (cls.empty() || cls.size() > kMaxClassName) return false;
        for (char c : cls)
            if (c <= ' ' || c >= 127) return false;
        if (out->size() >= 4096) return false;
        out->push_back(LinkWindowEntry{HWND(h), line[s1 + 1] == '1', cls});
    }
    return true;
}

// Takes only a datagram of the exact size with the magic and both filler words zero. Fields are
// put together byte by byte, low byte first, so the layout does not depend on the machine. out may
// be filled even when the result is false.
bool LinkParseDatagram(const uint8_t* d, size_t size, LinkMessage* out) {
    if (d == nullptr || size != kLinkDatagramSize) return false;
    auto u16 = [&](size_t at) { return uint16_t(d[at] | (d[at + 1] << 8)); };
    auto u32 = [&](size_t at) { return uint32_t(u16(at)) | (uint32_t(u16(at + 2)) << 16); };
    if (u32(0) != kMagic || u16(6) != 0 || u16(14) != 0) return false;
    out->target = u16(4);
    out->message = u32(8);
    out->wParam = u16(12);
    out->lParam = LPARAM(u32(16));
    return out->target != 0 && out->message <= 0xFFFF;
}

// Layout by byte offset: magic 0, target 4, zero 6, message 8, wParam 12, zero 14, lParam 16.
// Message 0x0401 becomes 01 04 00 00. LinkParseDatagram must stay the exact inverse.
void LinkFormatDatagram(const LinkMessage& m, uint8_t out[kLinkDatagramSize]) {
    auto put16 = [&](size_t at, uint16_t v) { out[at] = uint8_t(v); out[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, uint16_t(v)); put16(at + 2, uint16_t(v >> 16)); };
    put32(0, kMagic);
    put16(4, m.target);
    put16(6, 0);
    put32(8, m.message);
    put16(12, m.wParam);
    put16(14, 0);
    put32(16, uint32_t(m.lParam));
}

// ---- hooks -------------------------------------------------------------------------------------------------
void LinkPoll() {
    if (link_init()) {
        // The cheap test comes first: when no window has changed, a poll costs only a read of the
        // socket.
        if (WndGeometryGeneration() != s_written_generation) {
            s_written_generation = WndGeometryGeneration();
            link_write_registry();
        }
        link_receive();
    }
    // Outside the link_init branch on purpose: a parent waits for this byte even when the child
    // could not set up its link.
    link_signal_ready();
    if (!s_children.empty()) link_reap();
}

// Waits for a datagram and takes it in through LinkPoll before returning TRUE's counterpart true,
// so its message is already posted. Both waits are capped, so false can come early: without a
// socket, 5000 ms sleeps only 1000. Callers must check their own time.
bool LinkWait(uint32_t ms) {
    if (!link_init() || s_sock < 0) {
        usleep(useconds_t(std::min<uint32_t>(ms, 1000)) * 1000);
        return false;
    }
    pollfd p{s_sock, POLLIN, 0};
    if (poll(&p, 1, int(std::min<uint32_t>(ms, 60000))) <= 0) return false;
    LinkPoll();
    return true;
}

namespace {

// The windows the other live programs list; the registries of programs
// that died are removed.
std::vector<std::pair<pid_t, LinkWindowEntry>> link_scan() {
    std::vector<std::pair<pid_t, LinkWindowEntry>> seen;
    DIR* d = opendir(s_dir.c_str());
    if (d == nullptr) return seen;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() < 5 || n.compare(n.size() - 4, 4, ".win") != 0) continue;
        char* end = nullptr;
        long pid = std::strtol(n.c_str(), &end, 10);
        // The digits must reach right up to ".win": "123.win" has 7 characters and strtol must
        // stop at 3. The own registry is skipped.
        if (end != n.c_str() + n.size() - 4 || pid <= 0 || pid == getpid()) continue;
        // Signal 0 delivers nothing and only tests that the process exists. Any error but ESRCH,
        // such as missing permission, still means it does.
        if (kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
            unlink((s_dir + "/" + n).c_str());
            unlink(link_file(pid_t(pid), ".sock").c_str());
            continue;
        }
        std::string text;
        std::vector<LinkWindowEntry> entries;
        if (!link_read_small(s_dir + "/" + n, &text) || !LinkParseRegistry(text.data(), text.size(), &entries))
            continue;
        for (auto& entry : entries) seen.emplace_back(pid_t(pid), entry);
    }
    closedir(d);
    return seen;
}

// True means the system accepted the datagram, not that the other program acted on it. With
// MSG_DONTWAIT a full queue at the receiver gives false instead of blocking this program.
bool link_send(pid_t pid, const LinkMessage& m) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = link_file(pid, ".sock");
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    uint8_t d[kLinkDatagramSize];
    LinkFormatDatagram(m, d);
    return sendto(s_sock, d, sizeof d, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == ssize_t(sizeof d);
}

}  // namespace

// Brings the proxies in line with the other programs' registries, in two passes: drop first, then
// add. Local handles of windows that are still listed stay the same.
void LinkRefresh() {
    if (!link_init() || s_refreshing) return;
    s_refreshing = true;
    link_write_registry();
    std::vector<std::pair<pid_t, LinkWindowEntry>> seen = link_scan();
    // Proxies follow the registries: gone ones are destroyed, new ones made.
    for (auto it = s_proxies.begin(); it != s_proxies.end();) {
        // The class name is compared as well, because a handle can be reused for a different
        // window; the old proxy then goes and a new one is made below.
        bool alive = IsWindow(it->local) && std::any_of(seen.begin(), seen.end(), [&](const auto& s) {
            return s.first == it->pid && s.second.hwnd == it->remote && s.second.class_name == it->class_name;
        });
        if (!alive) {
            DestroyWindow(it->local);
            it = s_proxies.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& s : seen) {
        // Process and handle are enough here, since the pass above has removed entries whose class
        // no longer fits.
        bool known = std::any_of(s_proxies.begin(), s_proxies.end(),
                                 [&](const Proxy& p) { return p.pid == s.first && p.remote == s.second.hwnd; });
        if (known) continue;
        // Without WS_VISIBLE and with no size, the proxy exists only as a handle to post to.
        HWND local = CreateWindow("#link-proxy", "", WS_POPUP, 0, 0, 0, 0, 0, 0, 0, nullptr);
        if (local == 0) break;
        s_proxies.push_back(Proxy{s.first, s.second.hwnd, s.second.class_name, local});
    }
    // Making and destroying proxies can move the generation; storing it here spares LinkPoll
    // another pass for that.
    s_written_generation = WndGeometryGeneration();
    link_write_registry();   // proxies are not listed, but the generation moved
    s_refreshing = false;
}

bool LinkIsProxy(HWND window) { return link_is_proxy_wnd(WndGet(window)); }

// Gives the class of the remote window, cut to size - 1 characters and NUL-terminated. A window
// that is not in s_proxies gives 0 and an empty string.
int LinkClassName(HWND window, LPSTR buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    for (const Proxy& p : s_proxies)
        if (p.local == window) {
            int n = std::min(int(p.class_name.size()), size - 1);
            std::memcpy(buffer, p.class_name.data(), size_t(n));
            buffer[n] = 0;
            return n;
        }
    buffer[0] = 0;
    return 0;
}

// Does not start the link itself: without a socket or a proxy from an earlier LinkRefresh it
// returns FALSE.
BOOL LinkPost(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (s_sock < 0 || LParamToPtr(lParam) != nullptr) return FALSE;   // pointers do not cross
    for (const Proxy& p : s_proxies)
        if (p.local == window) return link_send(p.pid, LinkMessage{p.remote, message, wParam, lParam});
    return FALSE;
}

void LinkAnnounceActive() {
    if (!link_init() || s_sock < 0) return;
    // One message for each program, not each window: if a process lists windows 3 and 5, only 3 is
    // addressed. A real handle is needed because link_receive drops datagrams whose target is not
    // a live top-level window.
    std::vector<pid_t> told;
    for (const auto& s : link_scan()) {
        if (std::find(told.begin(), told.end(), s.first) != told.end()) continue;
        told.push_back(s.first);
        link_send(s.first, LinkMessage{s.second.hwnd, WM_ACTIVATEAPP, 0, 0});
    }
}

int LinkSocket() { return link_init() ? s_sock : -1; }

std::string LinkDirectory() { return link_init() ? s_dir : std::string(); }

// Asking also starts the link when that has not been tried yet.
bool LinkActive() { return link_init(); }

// ---- WinExec ---------------------------------------------------------------------------------------------------
UINT WinExec(LPCSTR command_line, UINT show) {
    if (command_line == nullptr) return 2;
    std::string cmd = command_line;
    size_t start = cmd.find_first_not_of(' ');
    if (start == std::string::npos) return 2;
    size_t end = cmd.find(' ', start);
    // The program name ends at the first blank. "  paint  a.bmp b" gives the program "paint" and
    // the tail "a.bmp b".
    std::string program = cmd.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string tail = end == std::string::npos ? "" : cmd.substr(end);
    size_t lead = tail.find_first_not_of(' ');
    tail = lead == std::string::npos ? "" : tail.substr(lead);
    std::string path = link_locate(program);
    if (path.empty()) return 2;
    // Headless without a session: this program and the child get one, so they find each other.
    if (link_scope().empty()) {
        // Process 812 gets the session "p812", so its scope becomes "sp812". The variable has to
        // be set before the environment is copied for the child, and link_shutdown clears the
        // remembered failure so that the LinkPoll below starts again with the new scope.
        setenv("VORN_SESSION", ("p" + std::to_string(getpid())).c_str(), 1);
        link_shutdown();
    }
    // Lists our windows before the child starts, so that it can find them from its first scan.
    LinkPoll();
    int fds[2];
    if (pipe(fds) != 0) return 0;
    // Only the read end is closed on exec; the child must inherit the write end, whose number it
    // gets in VORN_READY_FD.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::vector<std::string> env_store;
    // Inherited copies of the two variables are left out, since a duplicate name could hide the
    // values added below.
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "VORN_READY_FD=", 14) != 0 && std::strncmp(*e, "VORN_SHOW=", 10) != 0) env_store.push_back(*e);
    env_store.push_back("VORN_READY_FD=" + std::to_string(fds[1]));
    env_store.push_back("VORN_SHOW=" + std::to_string(show));
    std::vector<char*> envp;
    // envp points into the strings of env_store, so nothing may be added to env_store from here
    // on.
    for (auto& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{path.data()};
    // The whole tail goes as a single argument. PlatformRunProgram joins arguments with blanks, so
    // the child gets it back with its inner spacing unchanged.
    if (!tail.empty()) argv.push_back(tail.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int err = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), envp.data());
    // While the parent held a write end of its own, the read below could not see end of file when
    // the child dies.
    close(fds[1]);
    if (err != 0) {
        close(fds[0]);
        return 11;
    }
    s_children.push_back(pid);
    // Ready when the child has a window and polls its queue; EOF: it ended first.
    pollfd p{fds[0], POLLIN, 0};
    // As in Windows, a result above 31 means success. A child that is still silent after
    // kReadyTimeoutMs also counts as started; this call blocks until then.
    UINT result = 33;
    if (poll(&p, 1, kReadyTimeoutMs) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1) result = 11;
    }
    close(fds[0]);
    // Collects the child at once if it has already ended; otherwise a later LinkPoll does.
    link_reap();
    return result;
}
