// WIN.INI profile strings, kept in a small text file of the user's.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/kernel.h"

namespace {

// Reads and writes "key=value" lines under "[section]" headings in a text file, found through
// VORN_WININI, XDG_CONFIG_HOME or HOME in that order, or else below the current directory. Nothing
// is cached: each call reads the whole file into lines and parses them with the same helpers, and
// a file that cannot be opened counts as empty. Section and key names compare without regard to
// case. A write builds the new lines in memory, stores them in a second file beside the first and
// renames that into place, so a failed write leaves the old file standing.
std::string profile_path() {
    if (const char* p = std::getenv("VORN_WININI"); p && *p) return p;
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) base = x;
    else if (const char* h = std::getenv("HOME"); h && *h) base = std::string(h) + "/.config";
    else base = ".";
    return base + "/vorn/WIN.INI";
}

bool profile_equal(const std::string& a, const char* b) {
    // Equal lengths come first, which also keeps b[i] inside the string below.
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

std::string profile_trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

std::vector<std::string> profile_lines() {
    std::vector<std::string> lines;
    FILE* f = std::fopen(profile_path().c_str(), "rb");
    if (f == nullptr) return lines;
    std::string cur;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        // Carriage returns are dropped, so files with either kind of line end read alike;
        // WriteProfileString puts them back on every line.
        if (c == '\n') { lines.push_back(cur); cur.clear(); }
        else if (c != '\r') cur += char(c);
    }
    // Keeps a last line that has no newline.
    if (!cur.empty()) lines.push_back(cur);
    std::fclose(f);
    return lines;
}

// Section name of a "[name]" line, or false.
bool profile_section(const std::string& line, std::string* name) {
    std::string t = profile_trim(line);
    if (t.size() < 2 || t[0] != '[' || t.back() != ']') return false;
    *name = profile_trim(t.substr(1, t.size() - 2));
    return true;
}

// Key and value of a "key=value" line, or false.
bool profile_entry(const std::string& line, std::string* key, std::string* value) {
    // Splits at the first equals sign, so "a=b=c" gives key "a" and value "b=c". Both outputs are
    // written even when the result is false for an empty key or a ";" line.
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    *key = profile_trim(line.substr(0, eq));
    *value = profile_trim(line.substr(eq + 1));
    return !key->empty() && (*key)[0] != ';';
}

// Returns the length without the NUL: "abcdef" into a buffer of 5 stores "abcd" and returns 4.
int profile_copy(const std::string& s, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    size_t n = std::min(s.size(), size_t(size - 1));
    std::memcpy(buffer, s.data(), n);
    buffer[n] = 0;
    return int(n);
}

void profile_make_dirs(const std::string& path) {
    // Starts at 1 to pass over a leading slash. Results are ignored because most directories exist
    // already; a real failure shows when the file is opened.
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0777);
}

}  // namespace

int GetProfileString(LPCSTR section, LPCSTR key, LPCSTR fallback, LPSTR buffer, int size) {
    if (buffer == nullptr || size <= 0 || section == nullptr) return 0;
    std::vector<std::string> lines = profile_lines();
    bool inside = false;
    std::string keys;
    for (const std::string& line : lines) {
        std::string name, k, v;
        // A section that appears twice reads as one, since each matching heading switches reading
        // on again. The first matching key wins.
        if (profile_section(line, &name)) { inside = profile_equal(name, section); continue; }
        if (!inside || !profile_entry(line, &k, &v)) continue;
        if (key == nullptr) {
            keys += k;
            keys += '\0';
        } else if (profile_equal(k, key)) {
            return profile_copy(v, buffer, size);
        }
    }
    if (key == nullptr) {
        // The list ends with a second NUL; a list cut short still ends in two.
        if (size < 2) { buffer[0] = 0; return 0; }
        // Each key already brings its own NUL. Keys "a" and "bc" with size 4 leave room for 2
        // bytes, so "a" and its NUL are kept and 2 is returned.
        size_t n = std::min(keys.size(), size_t(size - 2));
        std::memcpy(buffer, keys.data(), n);
        buffer[n] = 0;
        buffer[n + 1] = 0;
        return int(n);
    }
    return profile_copy(fallback ? fallback : "", buffer, size);
}

UINT GetProfileInt(LPCSTR section, LPCSTR key, int fallback) {
    char buf[32];
    // A missing key and an empty value both give the fallback. Text that does not start with a
    // number gives 0, and "12abc" gives 12.
    if (GetProfileString(section, key, "", buf, sizeof buf) == 0) return UINT(fallback);
    char* end = nullptr;
    long v = std::strtol(buf, &end, 10);
    return end == buf ? 0 : UINT(v);
}

BOOL WriteProfileString(LPCSTR section, LPCSTR key, LPCSTR value) {
    if (section == nullptr) return FALSE;
    std::vector<std::string> lines = profile_lines();
    std::vector<std::string> out;
    bool inside = false, found_section = false, done = false;
    auto add_entry = [&] {
        if (!done && key && value) out.push_back(std::string(key) + "=" + value);
        // Set even when nothing was added, so the entry is written at most once however often the
        // section appears.
        done = true;
    };
    for (const std::string& line : lines) {
        std::string name, k, v;
        if (profile_section(line, &name)) {
            // The section ends without the key having been seen, so the new entry goes in just
            // before the next heading.
            if (inside) add_entry();
            inside = profile_equal(name, section);
            if (inside) found_section = true;
            // A null key removes the section: its heading is dropped here and its lines by the
            // test below.
            if (inside && key == nullptr) continue;
            out.push_back(line);
            continue;
        }
        if (inside && key == nullptr) continue;
        if (inside && profile_entry(line, &k, &v) && profile_equal(k, key)) {
            // The key keeps its spelling from the file. A null value deletes the entry, and
            // further lines with the same key are dropped.
            if (!done && value) out.push_back(k + "=" + value);
            done = true;
            continue;
        }
        out.push_back(line);
    }
    if (inside) add_entry();
    if (!found_section && key && value) {
        out.push_back(std::string("[") + section + "]");
        out.push_back(std::string(key) + "=" + value);
    }
    std::string path = profile_path();
    profile_make_dirs(path);
    std::string tmp = path + ".new";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) return FALSE;
    bool ok = true;
    for (const std::string& line : out) ok = ok && std::fprintf(f, "%s\r\n", line.c_str()) >= 0;
    // fclose writes out what is still buffered, so its result counts too. It stands first so that
    // the file is closed even after an earlier failure.
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return FALSE;
    }
    return TRUE;
}
