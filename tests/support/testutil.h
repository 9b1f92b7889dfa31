// Helpers shared by the tests: scratch directories, files, peer tools.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace testutil {

// A fresh directory under the system's temporary area, removed with its contents.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> list() const;   // names of the entries, sorted

private:
    std::string path_;
};

// The process's directory when made, given back when it goes: whatever ran in
// a directory of its own leaves nothing after it there.
class KeepDirectory {
public:
    KeepDirectory();
    ~KeepDirectory();
    KeepDirectory(const KeepDirectory&) = delete;
    KeepDirectory& operator=(const KeepDirectory&) = delete;

private:
    std::string dir_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();

private:
    std::string name_;
    std::string old_;
    bool had_;
};

// A scratch directory that TMP names while it lives: where temporary files go.
class ScratchTmp : public ScratchDir {
private:
    ScopedEnv tmp_{"TMP", path()};
};

std::vector<uint8_t> ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Runs a shell command; returns its exit status, stdout in *out when given.
int Run(const std::string& command, std::string* out = nullptr);
// Whether a peer tool is on PATH.
bool HaveTool(const std::string& name);
// The tools of the list not on PATH, space separated; empty when all are.
std::string MissingTools(std::initializer_list<const char*> tools);
// Whether a missing peer fails the test (VORN_REQUIRE_PEERS=1, as scripts/test
// sets) rather than skipping it.
bool PeersRequired();
// Single-quoted for the shell.
std::string Quote(const std::string& s);

// A binary PPM/PGM (P6/P5, maxval 255) as pixels; false when it is not one.
struct Pnm {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels;   // rows top first, RGB or grey
};
bool ReadPnm(const std::string& path, Pnm* image);
// The same with a grey image's level repeated into red, green and blue.
bool ReadPnmRgb(const std::string& path, Pnm* image);
bool WritePnm(const std::string& path, const Pnm& image);
// With VORN_SCREENSHOT_DIR set (scripts/test sets it), keeps the picture there
// as name.png for a person to look at. Suites running side by side share the
// directory: each picture appears whole, under its name, in one step. False
// only when that failed.
bool KeepPicture(const Pnm& image, const std::string& name);

// A field of /proc/self/status in kB ("VmRSS:", "VmHWM:"); -1 when it is not there.
long ProcStatusKb(const char* key);
// Whether this build runs under AddressSanitizer, whose own memory any measure would count.
bool UnderSanitizer();
// The directory of the running test binary, which holds the programs and fixed.dat.
std::string BinDir();

}  // namespace testutil
