// The utilities program on the headless backend. A Compress batch of twenty
// photographs (12, 4 and 1 megapixels; Targa, BMP, PCX, TIFF and GIF sources)
// to JFIF with 2x1 chroma at Q 75, from the command to the batch's end, against the sum of the
// engine's front-end calls on the same files (the program's overhead), and
// against cjpeg run once per file on the same pixels with the same
// quantisation tables, with and without its SIMD. And ScanFileList on a
// directory of 500 image files among 5,000 others, from its call to the list
// box filled, with `ls -l` of that directory beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/peerbench.h"
#include "codec/codec.h"
#include "codec/compress.h"
#include "imagelib/bitmap.h"
#include "imagelib/bmp.h"
#include "imagelib/pcx.h"
#include "imagelib/targa.h"
#include "imagelib/tiffwrite.h"
#include "platform/kernel.h"
#include "platform/testapi.h"
#include "platform/testui.h"
#include "tests/platform/idlescript.h"
#include "tests/support/testutil.h"
#include "utilities/common/filedlg.h"
#include "utilities/common/proglink.h"
#include "utilities/common/settings.h"
#include "utilities/utility.h"

namespace {

using namespace peerbench;
namespace fs = std::filesystem;

const bool kHeadless = [] { return setenv("VORN_BACKEND", "headless", 1) == 0; }();
constexpr HINSTANCE kInstance = 51;

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A 24-bit bitmap in memory from a PPM.
bool BitmapFromPpm(const std::string& path, BitmapHandle* h) {
    testutil::Pnm p;
    if (!testutil::ReadPnm(path, &p) || p.channels != 3) return false;
    *h = BitmapHandle{};
    InitBitmapHandle(h, int16_t(p.width), int16_t(p.height), 24);
    h->colorOrder = COLOR_ORDER_BGR;
    if (AllocateBitmap(h, STORAGE_MEMORY) != 1) return false;
    LockBitmap(h);
    std::vector<uint8_t> row(h->rowBytes, 0);
    for (int y = 0; y < p.height; ++y) {
        const uint8_t* s = &p.pixels[size_t(y) * p.width * 3];
        for (int x = 0; x < p.width; ++x) {
            row[size_t(x) * 3] = s[x * 3 + 2];
            row[size_t(x) * 3 + 1] = s[x * 3 + 1];
            row[size_t(x) * 3 + 2] = s[x * 3];
        }
        PutBitmapRow(h, row.data(), int16_t(y), h->rowBytes);
    }
    UnlockBitmap(h);
    return true;
}

struct Source {
    std::string name;   // in the batch directory
    std::string ppm;    // the same pixels for cjpeg
};

int16_t SaveBmp24(const char* n, BitmapHandle* h, int16_t bits) { return SaveBmpImage(n, h, bits, 0); }

// The batch directory under parent, made once per parent: the photographs in
// our writers' files, the GIFs as the image script made them.
std::string MakeBatchDir(const std::string& parent, std::vector<Source>* list) {
    const std::string d = parent + "/batch";
    fs::create_directories(d);
    const std::string p12 = Images() + "/photo12.ppm", p1 = Images() + "/photo1.ppm";
    const std::string p4 = Derived("photo4.ppm", "convert $I/photo12.ppm -resize 2310x1732! $O");
    const std::string g4 = Derived("pal4.gif", "convert $I/photo12.ppm -resize 2310x1732! -colors 256 $O");
    const std::string g4ppm = Derived("pal4.ppm", ("convert " + WorkDir() + "/pal4.gif $O").c_str());
    if (p4.empty() || g4.empty() || g4ppm.empty()) return std::string();
    typedef int16_t (*Saver)(const char*, BitmapHandle*, int16_t);
    struct Plan { const char* name; const std::string* ppm; Saver save; };
    const Plan plans[] = {
        {"A12.TGA", &p12, SaveTargaImage}, {"B12.BMP", &p12, SaveBmp24}, {"C12.TIF", &p12, SaveTiffImage},
        {"A4.TGA", &p4, SaveTargaImage},   {"B4.BMP", &p4, SaveBmp24},   {"C4.PCX", &p4, SavePcxImage},
        {"D4.TIF", &p4, SaveTiffImage},    {"F4.TGA", &p4, SaveTargaImage}, {"G4.BMP", &p4, SaveBmp24},
        {"H4.TIF", &p4, SaveTiffImage},    {"A1.TGA", &p1, SaveTargaImage}, {"B1.BMP", &p1, SaveBmp24},
        {"C1.PCX", &p1, SavePcxImage},     {"D1.TIF", &p1, SaveTiffImage},  {"F1.TGA", &p1, SaveTargaImage},
        {"G1.PCX", &p1, SavePcxImage},     {"H1.BMP", &p1, SaveBmp24},
    };
    std::map<std::string, BitmapHandle> made;
    for (const Plan& pl : plans) {
        auto it = made.find(*pl.ppm);
        if (it == made.end()) {
            BitmapHandle h;
            if (!BitmapFromPpm(*pl.ppm, &h)) return std::string();
            it = made.emplace(*pl.ppm, h).first;
        }
        if (pl.save((d + "/" + pl.name).c_str(), &it->second, 24) != 1) return std::string();
        list->push_back({pl.name, *pl.ppm});
    }
    for (auto& m : made) FreeBitmap(&m.second);
    // 8-bit palette sources: GIF at each size.
    const std::pair<std::string, std::string> gifs[] = {{Images() + "/pal12.gif", Images() + "/pal12.ppm"},
                                                        {g4, g4ppm},
                                                        {Images() + "/pal1.gif", Images() + "/pal1.ppm"}};
    const char* gifNames[] = {"D12.GIF", "E4.GIF", "E1.GIF"};
    for (int i = 0; i < 3; ++i) {
        fs::copy_file(gifs[i].first, d + "/" + gifNames[i], fs::copy_options::overwrite_existing);
        list->push_back({gifNames[i], gifs[i].second});
    }
    return d;
}

// Every DOS path the program uses is resolved through the listings of its
// directories, so the parent matters: the shared /tmp of a busy machine holds
// hundreds of names, a user's own tree a few. The batch runs in both.
const std::string& BatchDir(bool quiet, std::vector<Source>* sources) {
    static std::vector<Source> lists[2];
    static std::string dirs[2];
    static bool made[2] = {false, false};
    if (!made[quiet]) {
        made[quiet] = true;
        std::string parent = WorkDir();
        if (quiet) {
            // Beside the benchmark binary, in the build tree; removed at exit.
            static char self[4096];
            ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
            self[n > 0 ? n : 0] = 0;
            static std::string own = fs::path(self).parent_path().string() + "/ubatch";
            fs::create_directories(own);
            std::atexit([] { fs::remove_all(own); });
            parent = own;
        }
        dirs[quiet] = MakeBatchDir(parent, &lists[quiet]);
    }
    *sources = lists[quiet];
    return dirs[quiet];
}

int16_t EngineCompress(const fs::path& source, const std::string& target) {
    std::string ext = source.extension().string(), s = source.string();
    const int16_t q = 75;
    if (ext == ".TGA") return CompressTargaFile(s.c_str(), target.c_str(), KIND_V2_JFIF, q, 0, 0);
    if (ext == ".BMP") return CompressBmpFile(s.c_str(), target.c_str(), KIND_V2_JFIF, q, 0);
    if (ext == ".PCX") return CompressPcxFile(s.c_str(), target.c_str(), KIND_V2_JFIF, q, 0);
    if (ext == ".TIF") return CompressTiffFile(s.c_str(), target.c_str(), KIND_V2_JFIF, q, 0);
    if (ext == ".GIF") return CompressGifFile(s.c_str(), target.c_str(), KIND_V2_JFIF, q, 0);
    return -1;
}

// The 8-bit quantisation tables of a JFIF file by slot, in zig-zag order, and
// the first component's sampling byte.
bool ReadTables(const std::string& path, std::map<int, std::vector<uint8_t>>* tables, int* sampling) {
    std::vector<uint8_t> f = testutil::ReadFile(path);
    size_t i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF) {
        const uint8_t m = f[i + 1];
        const size_t len = size_t(f[i + 2]) << 8 | f[i + 3];
        if (m == 0xDA || i + 2 + len > f.size()) break;
        if (m == 0xDB)
            for (size_t k = i + 4; k + 65 <= i + 2 + len; k += 65) {
                if (f[k] >> 4) return false;   // 16-bit tables: not ours
                (*tables)[f[k] & 15].assign(&f[k + 1], &f[k + 65]);
            }
        if (m == 0xC0 && len >= 11) *sampling = f[i + 11];
        i += 2 + len;
    }
    return !tables->empty();
}

// cjpeg's -qtables file: the tables in natural order, slot by slot.
bool WriteQTables(const std::map<int, std::vector<uint8_t>>& tables, const std::string& path) {
    std::ofstream o(path);
    for (const auto& t : tables) {
        unsigned natural[64];
        for (int k = 0; k < 64; ++k) natural[ZIGZAG_ORDER[k]] = t.second[k];
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) o << natural[r * 8 + c] << (c < 7 ? " " : "\n");
        }
        o << "\n";
    }
    return bool(o);
}

void SetJfif2x1Q75(HWND) {
    QFactorBlock* b = GetWorkingQFactor();
    b->qFactor = 75;
    b->formatFlags = QF_V2_JFIF;
}

// One run of the program over dir: the seconds from the Compress command to
// the batch's end; negative when the batch did not write every target.
double ProgramBatch(const std::string& dir, const std::vector<Source>& sources) {
    for (const Source& s : sources) fs::remove(fs::path(dir) / fs::path(s.name).replace_extension(".JFF"));
    TestReset();
    TestMessageBoxReset();
    DosChangeDirectory(dir.c_str());
    Clock::time_point t0, t1;
    bool ended = false;
    auto main = [] { return GetUtilityState()->main; };
    idlescript::Start({
        [&](HWND) { PostMessage(main(), UM_ACTIVATE_UTILITY, 0, 0); },
        SetJfif2x1Q75,
        [&](HWND) {
            SendMessage(GetUtilityState()->fileList, LB_SETSEL, TRUE, -1);
            t0 = Clock::now();
            PostMessage(main(), WM_COMMAND, CMD_COMPRESS, 0);
        },
        [](HWND dialog) { PostMessage(dialog, WM_COMMAND, IDC_SAVE_OK, 0); },
        [&](HWND) {
            t1 = Clock::now();
            ended = true;
        },
    });
    char line[] = "LINK";
    UtilityMain(kInstance, 0, line, SW_SHOW);
    TestSetIdleHook(nullptr);
    if (!ended) return -1;
    if (!TestMessageBoxLog().empty()) {
        std::fprintf(stderr, "the batch said: %s\n", TestMessageBoxLog()[0].text.c_str());
        return -1;
    }
    for (const Source& s : sources)
        if (!fs::exists(fs::path(dir) / fs::path(s.name).replace_extension(".JFF"))) {
            std::fprintf(stderr, "the batch wrote no target for %s\n", s.name.c_str());
            return -1;
        }
    return Seconds(t0, t1);
}

void UtilitiesCompressBatch(benchmark::State& state, bool quiet) {
    testutil::KeepDirectory home;   // the program runs in the batch directory
    if (!Need(state, Images() + "/photo12.ppm")) return;
    std::vector<Source> sources;
    const std::string dir = BatchDir(quiet, &sources);
    if (dir.empty() || sources.size() != 20) {
        state.SkipWithError("batch sources not made");
        return;
    }
    testutil::ScopedEnv ini("VORN_WININI", WorkDir() + "/WIN.INI");
    const std::string ref = WorkDir() + "/batch-ref";
    fs::create_directories(ref);
    // The program's own output gives the tables cjpeg is handed.
    if (ProgramBatch(dir, sources) < 0) {
        state.SkipWithError("the program's batch failed");
        return;
    }
    std::map<int, std::vector<uint8_t>> ours, theirs;
    int ourSampling = 0, theirSampling = 0;
    const std::string qt = WorkDir() + "/qtables.txt", first = dir + "/A12.JFF";
    if (!ReadTables(first, &ours, &ourSampling) || !WriteQTables(ours, qt)) {
        state.SkipWithError("no tables in the program's output");
        return;
    }
    // cjpeg scales -qtables by its quality; 50 leaves them as given.
    auto cjpeg = [&](const Source& s, bool simd) {
        return std::string(simd ? "" : "JSIMD_FORCENONE=1 ") + "cjpeg -quality 50 -qtables " + qt +
               " -qslots 0,1,1 -sample 2x1 -outfile " + WorkDir() + "/peer.jpg " + s.ppm;
    };
    if (!Sh(cjpeg(sources[0], true)) || !ReadTables(WorkDir() + "/peer.jpg", &theirs, &theirSampling)) {
        state.SkipWithError("cjpeg failed");
        return;
    }
    std::vector<double> prog, engine, peerSimd, peerPlain;
    const double loadStart = LoadAverage();
    for (auto _ : state) {
        double e = 0, ps = 0, pn = 0;
        for (const Source& s : sources) {
            const std::string target = ref + "/" + fs::path(s.name).replace_extension(".JFF").filename().string();
            auto t0 = Clock::now();
            const int16_t rc = EngineCompress(fs::path(dir) / s.name, target);
            e += Seconds(t0, Clock::now());
            if (rc != 1) {
                state.SkipWithError(("engine refused " + s.name).c_str());
                return;
            }
            ps += TimeCommand(cjpeg(s, true));
            pn += TimeCommand(cjpeg(s, false));
        }
        const double p = ProgramBatch(dir, sources);
        if (p < 0) {
            state.SkipWithError("the program's batch failed");
            return;
        }
        prog.push_back(p);
        engine.push_back(e);
        peerSimd.push_back(ps);
        peerPlain.push_back(pn);
    }
    const double mp = Median(prog), me = Median(engine);
    state.counters["program_s"] = mp;
    state.counters["engine_s"] = me;
    state.counters["overhead_pct"] = me > 0 ? (mp / me - 1) * 100 : 0;
    state.counters["cjpeg_simd_s"] = Median(peerSimd);
    state.counters["cjpeg_nosimd_s"] = Median(peerPlain);
    state.counters["ratio_cjpeg_simd"] = mp / Median(peerSimd);
    state.counters["ratio_cjpeg_nosimd"] = mp / Median(peerPlain);
    state.counters["same_tables"] = ours == theirs && ourSampling == theirSampling && ourSampling == 0x21;
    state.counters["load_start"] = loadStart;
    state.counters["load_end"] = LoadAverage();
}
BENCHMARK_CAPTURE(UtilitiesCompressBatch, in_tmp, false)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(UtilitiesCompressBatch, in_build_tree, true)->Unit(benchmark::kMillisecond)->Iterations(5);

// 500 image files of every listed type and 5,000 others.
const std::string& ScanDir() {
    static std::string dir = [] {
        const std::string d = WorkDir() + "/scan";
        fs::create_directories(d);
        const char* image[] = {"TGA", "CMP", "TIF", "PCX", "GIF", "BMP", "JFF", "JTF"};
        const std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0x20, 10, 20, 30};
        for (int i = 0; i < 500; ++i) {
            char n[16];
            std::snprintf(n, sizeof n, "I%05d.%s", (i * 7919) % 100000, image[i % 8]);
            if (!testutil::WriteFile(d + "/" + n, tga)) return std::string();
        }
        const char* other[] = {"TXT", "DOC", "DAT", "INI", "EXE"};
        for (int i = 0; i < 5000; ++i) {
            char n[16];
            std::snprintf(n, sizeof n, "O%05d.%s", (i * 104729) % 100000, other[i % 5]);
            if (!testutil::WriteFile(d + "/" + n, {uint8_t(i)})) return std::string();
        }
        return d;
    }();
    return dir;
}

void UtilitiesScanFileList(benchmark::State& state) {
    testutil::KeepDirectory home;   // the program runs in the scan directory
    const std::string dir = ScanDir();
    if (dir.empty()) {
        state.SkipWithError("scan directory not made");
        return;
    }
    testutil::ScopedEnv ini("VORN_WININI", WorkDir() + "/WIN.INI");
    TestReset();
    TestMessageBoxReset();
    DosChangeDirectory(dir.c_str());
    std::vector<double> scans;
    int listed = 0;
    const int64_t runs = state.max_iterations;
    idlescript::Start({
        [](HWND) { PostMessage(GetUtilityState()->main, UM_ACTIVATE_UTILITY, 0, 0); },
        [&](HWND) {
            HWND main = GetUtilityState()->main;
            for (int64_t i = 0; i < runs; ++i) {
                auto t0 = Clock::now();
                ScanFileList(main);
                scans.push_back(Seconds(t0, Clock::now()));
            }
            listed = int(SendMessage(GetUtilityState()->fileList, LB_GETCOUNT, 0, 0));
        },
    });
    char line[] = "LINK";
    UtilityMain(kInstance, 0, line, SW_SHOW);
    TestSetIdleHook(nullptr);
    std::vector<double> ls;
    size_t k = 0;
    for (auto _ : state) {
        state.SetIterationTime(k < scans.size() ? scans[k] : 0);
        ++k;
        ls.push_back(TimeCommand("ls -l " + dir + " >/dev/null"));
    }
    if (listed != 500 || scans.size() != size_t(runs)) {
        state.SkipWithError("the list was not filled with 500 entries");
        return;
    }
    state.counters["scan_ms"] = Median(scans) * 1e3;
    state.counters["scan_min_ms"] = *std::min_element(scans.begin(), scans.end()) * 1e3;
    state.counters["ls_ms"] = Median(ls) * 1e3;
    state.counters["ratio_ls"] = Median(scans) / Median(ls);
    state.counters["listed"] = listed;
    state.counters["load"] = LoadAverage();
}
BENCHMARK(UtilitiesScanFileList)->Unit(benchmark::kMillisecond)->Iterations(7)->UseManualTime();

}  // namespace
