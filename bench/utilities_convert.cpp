// The utilities program's Convert and Decompress on a 12-megapixel photograph,
// driven in process on the headless backend as a person drives them (the
// command, its options dialog, the rescan): Convert between each pair of LZW
// TIFF, BMP, Targa, PCX and GIF against the library's ConvertImageFile alone and
// against ImageMagick's convert (a whole process, one thread); Decompress of a
// JFIF to a 24-bit BMP against djpeg -bmp, SIMD on and off. Each ratio is the
// median of the per-iteration ratios.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench/peerbench.h"
#include "codec/compress.h"
#include "codec/dfront.h"
#include "imagelib/bitmap.h"
#include "imagelib/convert.h"
#include "imagelib/probe.h"
#include "platform/testapi.h"
#include "platform/testui.h"
#include "tests/platform/idlescript.h"
#include "tests/support/testutil.h"
#include "utilities/common/filedlg.h"
#include "utilities/common/proglink.h"
#include "utilities/utility.h"

namespace {

using peerbench::Clock;
using peerbench::Derived;
using peerbench::Seconds;

// Set during static initialisation, so it is in the environment before main runs a benchmark. The
// last argument makes it replace a value inherited from the shell.
const bool kHeadless = [] { return setenv("VORN_BACKEND", "headless", 1) == 0; }();
constexpr HINSTANCE kInstance = 31;

// Sorts its own copy, so the caller's samples keep their iteration order. An even count gives the
// mean of the middle two: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives 2.5. No samples give 0.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Entry i of both lists must come from the same iteration, because the ratios are taken pair by
// pair before the median. With ours 2, 4, 9 and peer 1, 4, 3 the ratios are 2, 1, 3 and the result
// is 2, while dividing the two medians would give 4/3. A peer time of zero is left out of the
// ratios, which avoids dividing by it.
void ReportMedians(benchmark::State& state, const std::vector<double>& ours, const std::vector<double>& peer) {
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size() && i < peer.size(); ++i)
        if (peer[i] > 0) ratios.push_back(ours[i] / peer[i]);
    state.counters["ours_s"] = Median(ours);
    state.counters["peer_s"] = Median(peer);
    state.counters["ratio"] = Median(ratios);
    state.counters["load"] = peerbench::LoadAverage();
}

// The program finds its table beside itself; the bench borrows the programs'.
bool ProgramTable() {
    char exe[4096];
    // readlink writes no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return false;
    std::string dir(exe, size_t(n));
    dir = dir.substr(0, dir.rfind('/'));
    std::string table = dir + "/fixed.dat";
    if (peerbench::Exists(table)) return true;
    // The link's target is built from the absolute path in /proc/self/exe, so it resolves the same
    // after the benchmarks change directory. The second Exists covers a symlink call that fails
    // because another process has just made the link.
    return symlink((dir + "/../bin/fixed.dat").c_str(), table.c_str()) == 0 || peerbench::Exists(table);
}

// The real ImageMagick, not a wrapper in front of it.
const std::string& Magick() {
    // The first path that exists wins, so the order is the preference. The search runs once per
    // process, on the first call.
    static const std::string tool = [] {
        for (const char* c : {"/usr/bin/convert-im6.q16", "/usr/bin/convert-im6", "/usr/bin/convert"})
            if (peerbench::Exists(c)) return std::string(c);
        // With none of the paths present, the bare name leaves the search to PATH.
        return std::string("convert");
    }();
    return tool;
}

// One row serves both roles: make builds the file when the format is the source, while type, bits,
// radio and magick describe it as the target.
struct Format {
    const char* ext;
    uint8_t type, bits;
    int radio;           // its choice in the options dialog
    bool typeOnly;       // a type radio without depths
    const char* make;    // the source from $I/photo12.*
    const char* magick;  // ImageMagick's options for writing it
};

// The registered benchmarks keep references to these rows and tell source from target by address,
// so the table must keep static storage.
const Format kFormats[] = {
    {"TIF", FORMAT_TIFF, 24, IDC_TIF_24, false, "tiffcp -c lzw $I/photo12.tif $O", "-compress LZW"},
    {"BMP", FORMAT_BMP, 24, IDC_BMP_24, false, "ppmtobmp $I/photo12.ppm > $O", ""},
    {"TGA", FORMAT_TARGA, 24, IDC_TGA_24, false, "pamtotga -rgb -norle $I/photo12.ppm > $O", "-compress None"},
    {"PCX", FORMAT_PCX, 24, IDC_PCX_24, false, "ppmtopcx -24bit $I/photo12.ppm > $O", ""},
    {"GIF", FORMAT_GIF, 8, IDC_TYPE_GIF, true, "cp $I/pal12.gif $O", ""},
};

// The sources, one per format, alone in a directory the program lists.
std::string SourceDir() {
    // Built on the first call and kept for the process. One source that can't be made gives an
    // empty result for the whole set, and that is kept as well, so later benchmarks get the same
    // answer without another attempt.
    static const std::string dir = [] {
        std::string d = peerbench::WorkDir() + "/SRC";
        peerbench::Sh("mkdir -p '" + d + "'");
        for (const Format& f : kFormats) {
            std::string name = std::string("conv_src.") + f.ext;
            std::string made = Derived(name.c_str(), f.make);
            if (made.empty()) return std::string();
            peerbench::Sh("cp '" + made + "' '" + d + "/PHOTO." + f.ext + "'");
        }
        return d;
    }();
    return dir;
}

UtilityState* U() { return GetUtilityState(); }

// Finds the row by its file name and selects it; other rows are left as they are. The name is
// looked up through the row's item data, not its position in the list. The comparison is exact, so
// the name must be in the case the program lists, and a name that isn't found selects nothing.
void SelectOnly(const char* name) {
    int n = int(SendMessage(U()->fileList, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        // Room for an 8.3 name, at most 12 characters, and its terminating zero.
        char entry[13];
        GetFileEntryName(U()->main, int16_t(SendMessage(U()->fileList, LB_GETITEMDATA, WPARAM(i), 0)), entry);
        if (std::strcmp(entry, name) == 0) SendMessage(U()->fileList, LB_SETSEL, TRUE, i);
    }
}

// One run of the program: the command on one selected file, its dialog answered
// by dialogStep; the seconds from the dialog's OK to the end of the rescan (what
// the program does once the person has answered).
template <typename DialogStep>
double RunCommand(WORD command, const char* source, DialogStep dialogStep) {
    TestReset();
    // BM_UtilityConvert takes a message left in the log after the run as a failure, so each run
    // has to start with an empty one.
    TestMessageBoxReset();
    Clock::time_point t0, t1;
    // Activation, selection with the command, the dialog's answers, and the closing time stamp.
    // Messages are posted rather than sent, so a step returns before the program acts on them. The
    // start time is taken after dialogStep, which keeps filling in the dialog out of the
    // measurement.
    idlescript::Start({[](HWND) { PostMessage(U()->main, UM_ACTIVATE_UTILITY, 0, 0); },
                       [&](HWND) {
                           SelectOnly(source);
                           PostMessage(U()->main, WM_COMMAND, command, 0);
                       },
                       [&](HWND dialog) {
                           dialogStep(dialog);
                           t0 = Clock::now();
                           PostMessage(dialog, WM_COMMAND, IDC_SAVE_OK, 0);
                       },
                       [&](HWND) { t1 = Clock::now(); }});
    char line[] = "LINK";
    UtilityMain(kInstance, 0, line, SW_SHOW);
    // The steps refer to this call's t0, t1, source and dialogStep, so the hook has to go before
    // the function returns.
    TestSetIdleHook(nullptr);
    return Seconds(t0, t1);
}

// Each iteration times the program and then its peer, back to back, so that a change in the
// machine's load tends to touch both halves of a ratio. The magick flag picks the peer: the
// ImageMagick process or a direct library call.
void BM_UtilityConvert(benchmark::State& state, const Format& from, const Format& to, bool magick) {
    testutil::KeepDirectory home;   // the program runs in the source directory
    if (!ProgramTable()) {
        state.SkipWithError("no fixed.dat for the program");
        return;
    }
    const std::string dir = SourceDir();
    // An empty dir is passed on as it is; adding the file name would turn it into a path at the
    // root.
    if (!peerbench::Need(state, dir.empty() ? dir : dir + "/PHOTO." + from.ext)) return;
    if (chdir(dir.c_str()) != 0) {
        state.SkipWithError("no source directory");
        return;
    }
    const std::string source = dir + "/PHOTO." + from.ext;
    const std::string sourceName = std::string("PHOTO.") + from.ext;
    const std::string target = std::string("OUT.") + to.ext, targetPath = dir + "/" + target;
    ImageFileInfo info{};
    // The source format is found once, before the loop, so the library's time doesn't include
    // probing the file.
    GetFileInfo(source.c_str(), &info);
    std::vector<double> ours, peer;
    for (auto _ : state) {
        // A target left from before would make the existence check below pass even if the program
        // had written nothing.
        std::remove(targetPath.c_str());
        ours.push_back(RunCommand(CMD_CONVERT, sourceName.c_str(), [&](HWND dialog) {
            // A message sent by hand doesn't move the radio's check mark as a click would, so for
            // a type without depths the mark is set first.
            if (to.typeOnly) CheckDlgButton(dialog, to.radio, 1);
            SendMessage(dialog, WM_COMMAND, WPARAM(to.radio), 0);
            SetDlgItemText(dialog, IDC_SAVE_NAME, target.c_str());
        }));
        if (!peerbench::Exists(targetPath) || !TestMessageBoxLog().empty()) {
            state.SkipWithError("the program wrote no target");
            return;
        }
        // The peer writes to the same path, so it too starts without an existing target.
        std::remove(targetPath.c_str());
        if (magick) {
            peer.push_back(peerbench::TimeCommand("MAGICK_THREAD_LIMIT=1 " + Magick() + " '" + source + "' " +
                                                  to.magick + " '" + targetPath + "'"));
        } else {
            auto t0 = Clock::now();
            int16_t rc = ConvertImageFile(source.c_str(), info.format, targetPath.c_str(), to.type, 0, 0, to.bits);
            peer.push_back(Seconds(t0, Clock::now()));
            if (rc != 1) {
                state.SkipWithError("ConvertImageFile failed");
                return;
            }
        }
        // The program lists this directory at its next start and should find no target there.
        std::remove(targetPath.c_str());
    }
    ReportMedians(state, ours, peer);
}

// The simd flag changes only djpeg's environment, through JSIMD_FORCENONE; the program's own run
// is the same in both variants.
void BM_UtilityDecompressJfifToBmp24(benchmark::State& state, bool simd) {
    testutil::KeepDirectory home;   // the program runs in the source directory
    if (!ProgramTable()) {
        state.SkipWithError("no fixed.dat for the program");
        return;
    }
    const std::string dir = SourceDir();
    if (!peerbench::Need(state, dir)) return;
    const std::string jff = dir + "/PHOTO.JFF";
    // The JFIF is made from the Targa source at quality 75, outside the timing, and reused once it
    // exists. It sits beside the other sources because the program can select only what its list
    // shows.
    if (!peerbench::Exists(jff)) {
        const std::string tga = dir + "/PHOTO.TGA";
        if (CompressTargaFile(tga.c_str(), jff.c_str(), KIND_JFIF, 75, 0, 0) != 1) {
            state.SkipWithError("no JFIF source");
            return;
        }
    }
    if (chdir(dir.c_str()) != 0) return;
    const std::string targetPath = dir + "/OUT.BMP", peerOut = dir + "/peer.bmp";
    std::vector<double> ours, peer;
    for (auto _ : state) {
        std::remove(targetPath.c_str());
        ours.push_back(RunCommand(CMD_DECOMPRESS, "PHOTO.JFF", [&](HWND dialog) {
            SendMessage(dialog, WM_COMMAND, IDC_BMP_24, 0);
            SetDlgItemText(dialog, IDC_SAVE_NAME, "OUT.BMP");
        }));
        if (!peerbench::Exists(targetPath)) {
            state.SkipWithError("the program wrote no target");
            return;
        }
        std::remove(targetPath.c_str());
        peer.push_back(peerbench::TimeCommand(std::string(simd ? "" : "JSIMD_FORCENONE=1 ") + "djpeg -bmp -outfile '" +
                                              peerOut + "' '" + jff + "'"));
        std::remove(peerOut.c_str());
    }
    ReportMedians(state, ours, peer);
}

// Registers during static initialisation, before main. Five formats give 20 ordered pairs, each
// with two peers, so 40 Convert benchmarks and then two for Decompress. The time Google Benchmark
// prints covers the program and its peer together; the counters from ReportMedians separate them.
const bool kRegistered = [] {
    for (const Format& from : kFormats)
        for (const Format& to : kFormats) {
            // Compares addresses, which works because both loops walk the same table by reference.
            if (&from == &to) continue;
            std::string pair = std::string(from.ext) + "_to_" + to.ext;
            benchmark::RegisterBenchmark(("BM_UtilityConvert12MP/" + pair + "/vs_ConvertImageFile").c_str(),
                                         [&from, &to](benchmark::State& s) { BM_UtilityConvert(s, from, to, false); })
                ->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
            benchmark::RegisterBenchmark(("BM_UtilityConvert12MP/" + pair + "/vs_magick_whole_process").c_str(),
                                         [&from, &to](benchmark::State& s) { BM_UtilityConvert(s, from, to, true); })
                ->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
        }
    benchmark::RegisterBenchmark("BM_UtilityDecompressJfifToBmp24_12MP/vs_djpeg_simd",
                                 [](benchmark::State& s) { BM_UtilityDecompressJfifToBmp24(s, true); })
        ->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    benchmark::RegisterBenchmark("BM_UtilityDecompressJfifToBmp24_12MP/vs_djpeg_nosimd",
                                 [](benchmark::State& s) { BM_UtilityDecompressJfifToBmp24(s, false); })
        ->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    return true;
}();

}  // namespace
