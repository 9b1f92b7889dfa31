// Program start, module file name, the session clock and the string helpers.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "platform/internal.h"
#include "platform/kernel.h"

namespace {
// Starts the backend and enters the program, names the running module, and supplies the
// millisecond clock and Windows string calls. The clock has two modes, settled when it is first
// asked: real time counted from the first reading, or a virtual count that stands still until
// PlatformClockAdvance moves it. GetTickCount and GetCurrentTime read the same clock, so they
// agree. The compare, copy and length helpers take a null source as an empty string.
uint32_t s_virtual_ms = 0;

uint32_t module_real_ms() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Wraps after about 49.7 days; the unsigned difference of two readings still comes out right
    // across the wrap.
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}
}  // namespace

// ---- clock -----------------------------------------------------------------------
bool PlatformClockVirtual() {
    // Set once on the first call, so a later change of the environment cannot switch clocks in
    // mid-run. A non-empty VORN_BACKEND decides alone; DISPLAY counts only without it.
    static const bool is_virtual = [] {
        const char* b = std::getenv("VORN_BACKEND");
        if (b && *b) return std::strcmp(b, "headless") == 0;
        const char* d = std::getenv("DISPLAY");
        return d == nullptr || *d == 0;
    }();
    return is_virtual;
}

uint32_t PlatformClockMs() {
    if (PlatformClockVirtual()) return s_virtual_ms;
    static const uint32_t start = module_real_ms();
    return module_real_ms() - start;
}

void PlatformClockAdvance(uint32_t ms) {
    if (PlatformClockVirtual()) s_virtual_ms += ms;
}

DWORD GetTickCount() { return PlatformClockMs(); }
DWORD GetCurrentTime() { return PlatformClockMs(); }
// The low 15 bits of the process id with bit 0 set, so the handle is never 0: process 4096 gives
// 4097.
HTASK GetCurrentTask() { return HTASK((::getpid() & 0x7FFF) | 1); }

// ---- program ------------------------------------------------------------------------
int GetModuleFileName(HINSTANCE instance, LPSTR buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    char host[4096];
    // readlink writes no terminator, so one byte is held back for the NUL added below.
    ssize_t n = ::readlink("/proc/self/exe", host, sizeof host - 1);
    if (n <= 0) return 0;
    host[n] = 0;
    char dos[4096];
    int len = HostToDosPath(host, dos, sizeof dos);
    if (len <= 0) return 0;
    // A path that does not fit is cut but still terminated: 20 characters into a buffer of 8 store
    // 7 and return 7.
    int copy = len < size ? len : size - 1;
    std::memcpy(buffer, dos, size_t(copy));
    buffer[copy] = 0;
    return copy;
}

int PlatformRunProgram(int argc, char** argv, WinMainProc entry) {
    if (!BackendStart()) return -1;
    std::string tail;
    // argv[0] is left out, and the rest is joined by single spaces without quotes, so an argument
    // holding a space looks like two.
    for (int i = 1; i < argc; ++i) {
        if (i > 1) tail += ' ';
        tail += argv[i];
    }
    size_t lead = tail.find_first_not_of(' ');
    tail = lead == std::string::npos ? "" : tail.substr(lead);
    std::string cmd = tail;
    return entry(1, 0, cmd.data(), 1);
}

// ---- strings ---------------------------------------------------------------------------
int lstrcmp(LPCSTR a, LPCSTR b) {
    int r = std::strcmp(a ? a : "", b ? b : "");
    // strcmp promises only a sign, so the result is narrowed to -1, 0 or 1.
    return r < 0 ? -1 : r > 0;
}

int lstrcmpi(LPCSTR a, LPCSTR b) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a ? a : "");
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b ? b : "");
    for (;; ++p, ++q) {
        int x = std::toupper(*p), y = std::toupper(*q);
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

LPSTR lstrcpy(LPSTR to, LPCSTR from) { return std::strcpy(to, from ? from : ""); }
LPSTR lstrcat(LPSTR to, LPCSTR from) { return std::strcat(to, from ? from : ""); }
int lstrlen(LPCSTR s) { return s ? int(std::strlen(s)) : 0; }

// The caller's buffer must have room for up to 1024 bytes, as longer text is cut to 1023
// characters and a NUL. A null format gives an empty string.
int wsprintf(LPSTR buffer, LPCSTR format, ...) {
    constexpr size_t kMax = 1024;
    std::string out;
    va_list ap;
    va_start(ap, format);
    for (const char* f = format; f && *f; ++f) {
        if (*f != '%') { out += *f; continue; }
        ++f;
        if (*f == '%') { out += '%'; continue; }
        bool left = false, zero = false;
        for (; *f == '-' || *f == '0'; ++f) (*f == '-' ? left : zero) = true;
        int width = 0, precision = -1;
        for (; std::isdigit(static_cast<unsigned char>(*f)); ++f) width = width * 10 + (*f - '0');
        if (*f == '.') {
            precision = 0;
            for (++f; std::isdigit(static_cast<unsigned char>(*f)); ++f) precision = precision * 10 + (*f - '0');
        }
        bool is_long = false;
        if (*f == 'l') { is_long = true; ++f; }
        std::string field;
        char num[32];
        switch (*f) {
        case 'd': case 'i': {
            int v = va_arg(ap, int);
            // Without "l" an integer is 16 bits wide: 40000 prints as -25536 with %d and as 40000
            // with %ld.
            long long x = is_long ? (long long)int32_t(v) : (long long)int16_t(v);
            std::snprintf(num, sizeof num, "%lld", x);
            field = num;
            break;
        }
        case 'u': case 'x': case 'X': {
            unsigned v = va_arg(ap, unsigned);
            unsigned long long x = is_long ? (unsigned long long)uint32_t(v) : (unsigned long long)uint16_t(v);
            std::snprintf(num, sizeof num, *f == 'u' ? "%llu" : *f == 'x' ? "%llx" : "%llX", x);
            field = num;
            break;
        }
        case 'c': field = char(va_arg(ap, int)); break;
        case 's': {
            const char* s = va_arg(ap, const char*);
            if (s == nullptr) s = "(null)";
            // strnlen stops at the precision, so a string given with one needs no terminator
            // within that length.
            field = precision >= 0 ? std::string(s, strnlen(s, size_t(precision))) : std::string(s);
            break;
        }
        // The format ended inside a specification; stepping back lets the loop's own increment
        // land on the terminator again and stop.
        case 0: --f; continue;
        default: field = *f; break;
        }
        if (int(field.size()) < width) {
            size_t pad = size_t(width) - field.size();
            if (left) field.append(pad, ' ');
            else if (zero && *f != 's' && *f != 'c') {
                // Zeros go behind a minus sign: -42 with %05d becomes -0042.
                size_t at = (!field.empty() && field[0] == '-') ? 1 : 0;
                field.insert(at, pad, '0');
            } else field.insert(0, pad, ' ');
        }
        out += field;
    }
    va_end(ap);
    if (out.size() > kMax - 1) out.resize(kMax - 1);
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    return int(out.size());
}
