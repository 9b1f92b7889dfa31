// A small disk for the fault tests: a tmpfs of a few megabytes mounted on a
// scratch directory when the tests run as root (scripts/test does), so that a
// full disk is a real one; elsewhere the directory is an ordinary one and the
// tests reach for the kernel's write-failure hook instead.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace testutil {

class SmallDisk {
public:
    explicit SmallDisk(uint32_t bytes) {
        const std::string options = "size=" + std::to_string(bytes);
        real_ = ::geteuid() == 0 && ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (real_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool real() const { return real_; }
    const std::string& path() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }
    // The entries other than the filler, sorted.
    std::vector<std::string> list() const {
        std::vector<std::string> names = dir_.list();
        names.erase(std::remove(names.begin(), names.end(), std::string(kFiller)), names.end());
        return names;
    }

    // Fills the disk until only room bytes (rounded down to whole pages) stay free.
    // False on a disk that is not a tmpfs of our own.
    bool LeaveRoom(uint32_t room) {
        if (!real_) return false;
        Release();
        const std::string filler = dir_.file(kFiller);
        const int fd = ::open(filler.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        if (fd < 0) return false;
        static const std::vector<char> page(4096, 'F');
        off_t size = 0;
        while (::write(fd, page.data(), page.size()) == ssize_t(page.size())) size += off_t(page.size());
        const off_t keep = size > off_t(room) ? size - off_t(room) / 4096 * 4096 : 0;
        const bool ok = ::ftruncate(fd, keep) == 0;
        ::close(fd);
        return ok;
    }
    void Release() { ::unlink(dir_.file(kFiller).c_str()); }

private:
    static constexpr const char* kFiller = "~filler";
    ScratchDir dir_;
    bool real_ = false;
};

// A case's name as a test name: letters and digits, the rest '_'.
inline std::string TestName(const char* name) {
    std::string n;
    for (const char* p = name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
}

}  // namespace testutil
