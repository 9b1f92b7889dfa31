#include "support/testutil.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace testutil {

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    // A valid 8.3 name: its DOS alias is its own, whatever the directories of
    // other runs beside it (longer names are numbered among their siblings).
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vtXXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (::mkdtemp(buf.data()) != nullptr) path_ = buf.data();
}

ScratchDir::~ScratchDir() {
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

std::vector<std::string> ScratchDir::list() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(path_, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
    else ::unsetenv(name_.c_str());
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

int Run(const std::string& command, std::string* out) {
    // The peers are the system's packages: take them before any user-level shims
    // (a python3 from a version manager has no PIL, for one).
    const std::string line = "PATH=/usr/bin:/bin:\"$PATH\"; " + command;
    FILE* p = ::popen(line.c_str(), "r");
    if (p == nullptr) return -1;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        if (out) out->append(buf.data(), n);
    int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Looked up on the caller's own PATH, so that taking a tool off it shows what
// its absence does.
bool HaveTool(const std::string& name) {
    const std::string line = "command -v " + Quote(name) + " >/dev/null 2>&1";
    FILE* p = ::popen(line.c_str(), "r");
    if (p == nullptr) return false;
    int status = ::pclose(p);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string MissingTools(std::initializer_list<const char*> tools) {
    std::string missing;
    for (const char* t : tools)
        if (!HaveTool(t)) missing += (missing.empty() ? "" : " ") + std::string(t);
    return missing;
}

bool PeersRequired() {
    const char* v = std::getenv("VORN_REQUIRE_PEERS");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

namespace {
bool pnm_token(const std::vector<uint8_t>& b, size_t* pos, int* value) {
    while (*pos < b.size()) {
        if (b[*pos] == '#') {
            while (*pos < b.size() && b[*pos] != '\n') ++*pos;
        } else if (std::isspace(b[*pos])) {
            ++*pos;
        } else {
            break;
        }
    }
    if (*pos >= b.size() || !std::isdigit(b[*pos])) return false;
    long v = 0;
    while (*pos < b.size() && std::isdigit(b[*pos]) && v < 1000000) v = v * 10 + (b[(*pos)++] - '0');
    *value = int(v);
    return true;
}
}  // namespace

bool ReadPnm(const std::string& path, Pnm* image) {
    std::vector<uint8_t> b = ReadFile(path);
    if (b.size() < 3 || b[0] != 'P' || (b[1] != '5' && b[1] != '6')) return false;
    size_t pos = 2;
    int w, h, maxval;
    if (!pnm_token(b, &pos, &w) || !pnm_token(b, &pos, &h) || !pnm_token(b, &pos, &maxval)) return false;
    if (maxval != 255) return false;
    ++pos;  // the single white-space byte after maxval
    int ch = b[1] == '6' ? 3 : 1;
    size_t need = size_t(w) * size_t(h) * size_t(ch);
    if (pos + need > b.size()) return false;
    image->width = w;
    image->height = h;
    image->channels = ch;
    image->pixels.assign(b.begin() + long(pos), b.begin() + long(pos + need));
    return true;
}

bool ReadPnmRgb(const std::string& path, Pnm* image) {
    Pnm p;
    if (!ReadPnm(path, &p)) return false;
    if (p.channels == 1) {
        image->pixels.clear();
        for (uint8_t v : p.pixels) image->pixels.insert(image->pixels.end(), {v, v, v});
        image->width = p.width;
        image->height = p.height;
        image->channels = 3;
    } else {
        *image = p;
    }
    return true;
}

bool WritePnm(const std::string& path, const Pnm& image) {
    std::string head = std::string(image.channels == 3 ? "P6\n" : "P5\n") + std::to_string(image.width) + " " +
                       std::to_string(image.height) + "\n255\n";
    std::vector<uint8_t> b(head.begin(), head.end());
    b.insert(b.end(), image.pixels.begin(), image.pixels.end());
    return WriteFile(path, b);
}

bool KeepPicture(const Pnm& image, const std::string& name) {
    const char* dir = std::getenv("VORN_SCREENSHOT_DIR");
    if (dir == nullptr || *dir == 0) return true;
    ScratchDir tmp;
    const std::string ppm = tmp.file("shot.ppm");
    // Converted beside its place, then renamed over it: a reader never sees half a file.
    const std::string png = std::string(dir) + "/" + name + ".png", part = png + "." + std::to_string(::getpid()) + ".part";
    if (!WritePnm(ppm, image)) return false;
    bool ok = Run("convert " + Quote(ppm) + " " + Quote("png:" + part) + " 2>&1") == 0 &&
              std::rename(part.c_str(), png.c_str()) == 0;
    std::remove(part.c_str());
    return ok;
}

long ProcStatusKb(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

KeepDirectory::KeepDirectory() {
    char here[4096];
    dir_ = ::getcwd(here, sizeof here) ? here : "/";   // a directory already gone: the root
}

KeepDirectory::~KeepDirectory() {
    if (::chdir(dir_.c_str()) != 0 && ::chdir("/") != 0) {}
}

std::string BinDir() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string p(self, size_t(n > 0 ? n : 0));
    return p.substr(0, p.rfind('/'));
}

bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

}  // namespace testutil
