// Convert and Decompress in the utilities program, run in process on the
// headless backend: every source into every target the dialogs offer (each
// the library's or the engine's own output for the same file, and read back by
// a peer), the failures reported, existing files kept, and the screen window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/compress.h"
#include "codec/dfront.h"
#include "imagelib/bitmap.h"
#include "imagelib/bmp.h"
#include "imagelib/convert.h"
#include "imagelib/gif.h"
#include "imagelib/pcx.h"
#include "imagelib/probe.h"
#include "imagelib/targa.h"
#include "imagelib/tiffread.h"
#include "imagelib/tiffwrite.h"
#include "platform/testapi.h"
#include "platform/testui.h"
#include "tests/imagelib/fmtcheck.h"
#include "tests/platform/idlescript.h"
#include "tests/support/livecount.h"
#include "tests/support/peers.h"
#include "tests/support/testutil.h"
#include "tests/utilities/drive.h"
#include "tests/utilities/images.h"
#include "utilities/common/filedlg.h"
#include "utilities/common/proglink.h"
#include "utilities/utility.h"

namespace {

using testutil::Pnm;
using namespace utiltest;

// This runs during static initialisation, before a test body can start, and the final 1 makes
// setenv replace a value inherited from the shell. SetUp asserts the result, so a failed setenv
// stops each test of the fixture.
const bool kHeadless = [] { return setenv("VORN_BACKEND", "headless", 1) == 0; }();
constexpr HINSTANCE kInstance = kUtilityInstance;
using Steps = std::vector<idlescript::Step>;

// One choice in a file dialog: a bits radio, or a type radio alone (PCX, GIF).
struct Choice {
    // The name labels failures through SCOPED_TRACE and is also the key that Target() looks up, so
    // it has to be unique in the table.
    const char* name;
    int radio;
    // True where the radio names a file type without a depth. The entry still carries a value in
    // bits, because the expected output is computed from type and bits, not from the dialog.
    bool typeOnly;
    // Both BMP kinds share the same depth radios; only the IDC_OS2_FORMAT check box tells them
    // apart, so type and os2 have to agree in an entry.
    bool os2;
    uint8_t type, bits;
    // Written without the dot, as callers build both the pattern "OUT\*." + ext and the output
    // name from it.
    const char* ext;
};

// Puts a dialog into the state of one table entry the way a user would, but does not press OK. The
// pattern is set last, so it stands whatever the radio's handler does to the name field.
void Choose(HWND dialog, const Choice& c, const char* pattern) {
    // CheckDlgButton changes the button without notifying the dialog, which is why the WM_COMMAND
    // is sent by hand right after it.
    if (c.typeOnly) CheckDlgButton(dialog, c.radio, 1);
    SendMessage(dialog, WM_COMMAND, WPARAM(c.radio), 0);
    // Set on every call, to 0 as well as 1, so the result does not depend on the state the dialog
    // opened with.
    CheckDlgButton(dialog, IDC_OS2_FORMAT, c.os2 ? 1 : 0);
    SetDlgItemText(dialog, IDC_SAVE_NAME, pattern);
}

// Everything "SaveAsBit" offers.
const Choice kConvertTargets[] = {
    {"TGA 8", IDC_TGA_8, false, false, FORMAT_TARGA, 8, "TGA"},
    {"TGA 16", IDC_TGA_16, false, false, FORMAT_TARGA, 16, "TGA"},
    {"TGA 24", IDC_TGA_24, false, false, FORMAT_TARGA, 24, "TGA"},
    {"TGA 32", IDC_TGA_32, false, false, FORMAT_TARGA, 32, "TGA"},
    {"TIF 1", IDC_TIF_1, false, false, FORMAT_TIFF, 1, "TIF"},
    {"TIF 8", IDC_TIF_8, false, false, FORMAT_TIFF, 8, "TIF"},
    {"TIF 16", IDC_TIF_16, false, false, FORMAT_TIFF, 16, "TIF"},
    {"TIF 24", IDC_TIF_24, false, false, FORMAT_TIFF, 24, "TIF"},
    {"PCX 1", IDC_PCX_1, false, false, FORMAT_PCX, 1, "PCX"},
    {"PCX 8", IDC_PCX_8, false, false, FORMAT_PCX, 8, "PCX"},
    {"PCX 24", IDC_PCX_24, false, false, FORMAT_PCX, 24, "PCX"},
    {"GIF", IDC_TYPE_GIF, true, false, FORMAT_GIF, 8, "GIF"},
    {"BMP 4", IDC_BMP_4, false, false, FORMAT_BMP, 4, "BMP"},
    {"BMP 8", IDC_BMP_8, false, false, FORMAT_BMP, 8, "BMP"},
    {"BMP 24", IDC_BMP_24, false, false, FORMAT_BMP, 24, "BMP"},
    {"OS/2 BMP 4", IDC_BMP_4, false, true, FORMAT_BMP_OS2, 4, "BMP"},
    {"OS/2 BMP 8", IDC_BMP_8, false, true, FORMAT_BMP_OS2, 8, "BMP"},
    {"OS/2 BMP 24", IDC_BMP_24, false, true, FORMAT_BMP_OS2, 24, "BMP"},
    {"WMF 1", IDC_WMF_1, false, false, FORMAT_WMF, 1, "WMF"},
    {"WMF 8", IDC_WMF_8, false, false, FORMAT_WMF, 8, "WMF"},
    {"WMF 24", IDC_WMF_24, false, false, FORMAT_WMF, 24, "WMF"},
    {"EPS 8", IDC_EPS_8, false, false, FORMAT_EPS, 8, "EPS"},
    {"EPS 24", IDC_EPS_24, false, false, FORMAT_EPS, 24, "EPS"},
};

// Everything "SaveDecomp" offers: the Targa, GIF and BMP choices of "SaveAsBit",
// TIFF from 8 bits up, and PCX without a depth.
std::vector<Choice> DecompressTargets() {
    std::vector<Choice> out;
    for (const Choice& c : kConvertTargets) {
        // This keeps 14 of the 23 entries: four Targa, three TIFF, one GIF and three of each BMP
        // kind. Dropped are TIFF at 1 bit, the PCX depths, WMF and EPS.
        bool offered = c.type == FORMAT_TARGA || c.type == FORMAT_GIF || c.type == FORMAT_BMP ||
                       c.type == FORMAT_BMP_OS2 || (c.type == FORMAT_TIFF && c.bits >= 8);
        if (offered) out.push_back(c);
    }
    // Has a type radio only, but is compared as an 8-bit target: FrontEnd derives the engine's
    // output number from the 8, and the picture check uses the limit for 8 bits.
    out.push_back({"PCX", IDC_TYPE_PCX, true, false, FORMAT_PCX, 8, "PCX"});
    return out;
}

// Matches the whole name, case included. An unknown name gives the first entry, "TGA 8", and not
// an error. The reference points into the static table, so it stays valid.
const Choice& Target(const char* name) {
    for (const Choice& c : kConvertTargets)
        if (std::strcmp(c.name, name) == 0) return c;
    return kConvertTargets[0];
}

// A peer's reading of a target as PNM on stdout; empty for a format it cannot draw.
std::string PeerRead(uint8_t type, const std::string& file) {
    std::string q = testutil::Quote(file);
    switch (type) {
    case FORMAT_TARGA: return "tgatoppm " + q;
    case FORMAT_TIFF: return "tifftopnm " + q;
    case FORMAT_PCX: return "pcxtoppm " + q;
    case FORMAT_GIF: return "giftopnm " + q;
    case FORMAT_BMP:
    case FORMAT_BMP_OS2: return "bmptopnm " + q;
    }
    // WMF and EPS end here. ExpectPeerReads returns for both before it asks for a command, so the
    // empty string is not run.
    return "";
}

// An output kind's reader: both BMP kinds read as BMP.
fmtcheck::Loader LoaderFor(uint8_t type) { return LoaderForFormat(type == FORMAT_BMP_OS2 ? int16_t(FORMAT_BMP) : int16_t(type)); }

// The peer and our reader see the same picture; metafiles and EPS by the peers that draw them.
void ExpectPeerReads(const Choice& c, const std::string& file, const std::string& scratch, bool paletteSource) {
    // The scratch picture is left in place for the caller to delete; TearDown fails a test that
    // leaves something in tmp.
    SCOPED_TRACE(file);
    if (c.type == FORMAT_EPS) {
        // For EPS the check is that the interpreter exits with 0 and yields a readable picture.
        // The pixels are not compared.
        EXPECT_EQ(testutil::Run("gs -q -dSAFER -dNOPAUSE -dBATCH -dEPSCrop -sDEVICE=ppmraw -sOutputFile=" +
                                testutil::Quote(scratch) + " " + testutil::Quote(file) + " >/dev/null 2>&1"),
                  0);
        Pnm p;
        EXPECT_TRUE(testutil::ReadPnm(scratch, &p));
        return;
    }
    if (c.type == FORMAT_WMF) {
        // The peer draws only true-colour metafiles (a palette one uses palette indices).
        if (c.bits != 24 || paletteSource) return;
        // The copy takes its name from scratch and is removed here, since the caller knows about
        // scratch alone.
        std::string wmf = scratch + ".wmf";
        std::filesystem::copy_file(file, wmf, std::filesystem::copy_options::overwrite_existing);
        Pnm p;
        EXPECT_EQ(testutil::Run("convert " + testutil::Quote(wmf) + " -depth 8 ppm:" + testutil::Quote(scratch) +
                                " 2>/dev/null"),
                  0);
        EXPECT_TRUE(testutil::ReadPnm(scratch, &p));
        std::filesystem::remove(wmf);
        return;
    }
    Pnm peer, ours;
    if (c.type == FORMAT_TIFF && c.bits == 16) {
        // No peer draws 5-5-5 TIFF words; the peer's reading of the file's structure.
        EXPECT_EQ(testutil::Run("tiffinfo -D " + testutil::Quote(file) + " >/dev/null 2>&1"), 0);
        return;
    }
    std::string command = PeerRead(c.type, file);
    // Brings the peer's samples to the range 0 to 255, the scale on which the comparison below
    // measures its distance of 8.
    if (c.type == FORMAT_TARGA && c.bits == 16) command += " | pnmdepth 255";
    // A failed ASSERT leaves only this helper. The calling test goes on to its next statement,
    // which deletes scratch, so the temporary directory is still cleared.
    ASSERT_TRUE(fmtcheck::PeerDecode(command, scratch, &peer));
    ASSERT_EQ(fmtcheck::LoadRgb(LoaderFor(c.type), file, &ours), 1);
    if (c.bits == 16) {
        // 5-bit channels: the peer scales them to 8 bits, our reader shifts them.
        ASSERT_EQ(peer.width, ours.width);
        // The loop below indexes the peer's pixels by the size of ours, so both dimensions must be
        // known to agree before it starts.
        ASSERT_EQ(peer.height, ours.height);
        int far = 0;
        // Counts samples more than 8 apart. A full 5-bit channel, 31, is 255 when scaled and 31 <<
        // 3 = 248 when shifted, 7 apart; the middle value 16 gives 132 against 128.
        for (size_t i = 0; i < ours.pixels.size(); ++i) far += std::abs(int(peer.pixels[i]) - int(ours.pixels[i])) > 8;
        EXPECT_EQ(far, 0);
        return;
    }
    // For the remaining formats and depths there is no tolerance: both readers must give the same
    // picture.
    EXPECT_EQ(fmtcheck::Diff(peer, ours), 0);
}

// Decodes a compressed file straight into a bitmap, with no output file between, which makes it
// the yardstick for the file and screen outputs. The type is passed on to the engine as it is.
Pnm DecodeRgb(const std::string& file, int16_t type) {
    BitmapHandle h{};
    InitBitmapHandle(&h, 0, 0, 24);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. After a failure the handle is still freed and a picture still returned.
    EXPECT_EQ(DecompressToBitmap(file.c_str(), &h, type), 1) << file;
    Pnm p = fmtcheck::BitmapRgb(&h);
    FreeBitmap(&h);
    return p;
}

// Peak signal-to-noise ratio in decibels; higher means closer. If every sample is off by 8, the
// mean square is 64 and the result is 10 * log10(65025 / 64), about 30.1.
double Psnr(const Pnm& a, const Pnm& b) {
    // Pictures of different size score 0, which is below each limit the tests use, so a wrong size
    // fails without a check of its own.
    if (a.width != b.width || a.height != b.height) return 0;
    Pnm x = fmtcheck::ToRgb(a), y = fmtcheck::ToRgb(b);
    double sum = 0;
    for (size_t i = 0; i < x.pixels.size(); ++i) {
        double d = double(x.pixels[i]) - double(y.pixels[i]);
        sum += d * d;
    }
    // Equal pictures would divide by zero, so they get the fixed value 99. The screen test uses
    // the same number as its limit for 24 bits.
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(x.pixels.size()) / sum);
}

Pnm ScreenPicture() {
    Pnm p;
    p.channels = 3;
    p.pixels = TestComposedScreenshot(&p.width, &p.height);
    return p;
}

// Produces the expected file by calling the engine directly. Type and depth are folded into one
// output number first, then the type picks the writer.
int16_t FrontEnd(const std::string& src, const std::string& dst, uint8_t type, uint8_t bits) {
    int16_t out = DecompressOutputTypeFor(type, bits);
    switch (type) {
    case FORMAT_PCX: return DecompressToPcx(src.c_str(), dst.c_str(), out);
    case FORMAT_GIF: return DecompressToGif(src.c_str(), dst.c_str(), out);
    case FORMAT_TIFF: return DecompressToTiff(src.c_str(), dst.c_str(), out);
    case FORMAT_TARGA: return DecompressToTarga(src.c_str(), dst.c_str(), out);
    }
    // What is left is taken as BMP of either kind, with the difference carried in the output
    // number. Callers must keep WMF and EPS away from here.
    return DecompressToBmp(src.c_str(), dst.c_str(), out);
}

// Fixture for the tests below. Each gets its own temporary directory, named by TMP, and at the end
// must have left neither a file in it nor a live resource beyond the count taken in SetUp.
class ConvertTest : public ProgramTest {
protected:
    std::filesystem::path tmp = std::filesystem::path(dir.path()) / "tmp";
    // Members are initialised in the order they are declared, so this has to stay below tmp, whose
    // path it reads.
    testutil::ScopedEnv tmpEnv{"TMP", tmp.string()};
    void SetUp() override {
        ASSERT_TRUE(kHeadless);
        // A fatal failure inside StartSession would otherwise end only that call. Passing it on
        // ends SetUp too, and the test body is then not run.
        ASSERT_NO_FATAL_FAILURE(StartSession());
        std::filesystem::create_directory(tmp);
        // Taken last, so that what the session itself holds after starting belongs to the baseline
        // and is not reported as left over.
        live = testutil::LiveCounts{};
    }
    void TearDown() override {
        // The hook, the backend's state and the block limit are put back before anything is
        // counted. This also covers a test that a failed ASSERT ended halfway.
        TestSetIdleHook(nullptr);
        TestReset();
        KernelSetBlockLimit(0);
        testutil::ExpectNoneLeft(live);
        // Applies to the tests' own files as well, which is why the reference and peer pictures
        // written to tmp are deleted as soon as they have been compared.
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "a temporary file was left";
    }
    int Run(Steps steps) { return RunUtility(std::move(steps)); }
    // Source s's target in OUT, *out, is the engine's front end's own output for s under c.
    void ExpectFrontEndOutput(const char* s, const Choice& c, std::string* out) {
        *out = (work / "OUT" / (std::string(s).substr(0, 3) + c.ext)).string();
        const std::string ref = (tmp / "ref").string();
        // The output path is set before this can fail, but callers still wrap the helper in
        // ASSERT_NO_FATAL_FAILURE so that they do not go on to use an output that was not
        // confirmed.
        ASSERT_EQ(FrontEnd(W(s), ref, c.type, c.bits), 1) << s;
        EXPECT_EQ(testutil::ReadFile(*out), testutil::ReadFile(ref)) << s;
        std::filesystem::remove(ref);
    }
    // The first of two sources replaces the old file target and its write fails: the failure
    // said, the old bytes kept, the second source's target next still written. choose, when
    // given, sets the options dialog first.
    void ExpectFailedWriteKeepsOld(WORD command, std::vector<std::string> sources, const std::string& target,
                                   const std::string& next, void (*choose)(HWND), const std::string& failure) {
        const std::vector<uint8_t> old{'o', 'l', 'd'};
        const std::string question = "Replace " + target + "?";
        // Clears boxes logged earlier in the test; the comparison below wants exactly the question
        // and one failure, in that order.
        TestMessageBoxReset();
        testutil::WriteFile(W(target), old);
        TestMessageBoxAnswer("Question", question.c_str(), IDYES);
        Run({Activate, Select(std::move(sources)), Command(command), [choose](HWND dialog) {
                 if (choose) choose(dialog);
                 // Armed inside the dialog step, after the test's own files are written, so the
                 // fault meets the program's first write. OK is posted, not sent, so the dialog
                 // handles it once this step has returned.
                 KernelFailCall(FAULT_WRITE, 1);
                 PostMessage(dialog, WM_COMMAND, IDC_SAVE_OK, 0);
             }});
        // Disarms the fault in case it was not used up, before the test reads and writes files
        // again.
        KernelFailCall(FAULT_WRITE, 0);
        EXPECT_EQ(Boxes(), (std::vector<std::string>{question, failure}));
        EXPECT_EQ(testutil::ReadFile(W(target)), old);
        // The second target shows two things: the fault struck once, and the batch carried on
        // after the failed file.
        EXPECT_TRUE(std::filesystem::exists(W(next)));
    }
    std::string W(const std::string& name) { return (work / name).string(); }
    std::vector<std::string> Boxes() { return BoxTexts(); }
    // The readable sources: 24-bit Targa, LZW TIFF, 8-bit BMP, 1-bit PCX, GIF.
    void MakeRasterSources() {
        // The sizes all differ, so swapped files would show. Some widths also test row ends: 29
        // pixels in an 8-bit BMP are padded to 32 bytes, and 33 pixels in a 1-bit PCX put a single
        // bit in the fifth byte.
        Write(W("S1.TGA"), Photo(37, 21, 1), SaveTargaImage, 24);
        Write(W("S2.TIF"), Photo(30, 20, 2), SaveTiffImage, 24);
        Write(W("S3.BMP"), Page(29, 17), SaveBmp, 8);
        Write(W("S4.PCX"), Page(33, 15), SavePcxImage, 1);
        Write(W("S5.GIF"), Page(20, 11), SaveGifImage, 8);
    }
    void MakeCompressedSources() {
        // One picture is compressed into all three kinds with the same settings, so the tests can
        // treat the three files alike.
        Write(W("SRC.TGA"), Photo(48, 32, 4), SaveTargaImage, 24);
        ASSERT_EQ(CompressTargaFile(W("SRC.TGA").c_str(), W("C1.CMP").c_str(), KIND_VORN, 75, 0, 0), 1);
        ASSERT_EQ(CompressTargaFile(W("SRC.TGA").c_str(), W("C2.JFF").c_str(), KIND_JFIF, 75, 0, 0), 1);
        ASSERT_EQ(CompressTargaFile(W("SRC.TGA").c_str(), W("C3.JTF").c_str(), KIND_JTIF, 75, 0, 0), 1);
        // With the Targa gone, the compressed files are the only ones this helper leaves in the
        // work directory.
        std::filesystem::remove(W("SRC.TGA"));
    }
};

// Comes up when several files are selected and a size is typed; a width alone is enough. Tests
// compare the logged text in full, so it must match the program's wording, line break included.
const char* const kSizeQuestion = "Convert all files to\nspecified width and height?";

// ---- Convert ------------------------------------------------------------------------------------------

TEST_F(ConvertTest, EverySourceToEveryTargetIsTheLibrarysConversionAndReadsBack) {
    REQUIRE_TOOLS("tgatoppm", "pnmdepth", "tifftopnm", "tiffinfo", "pcxtoppm", "giftopnm", "bmptopnm", "ppmtoppm", "convert", "gs");
    MakeRasterSources();
    std::filesystem::create_directory(work / "OUT");
    const char* sources[] = {"S1.TGA", "S2.TIF", "S3.BMP", "S4.PCX", "S5.GIF"};
    // Runs parallel to sources: the 8-bit BMP, the 1-bit PCX and the GIF carry palettes.
    // ExpectPeerReads needs this to skip metafiles its peer does not draw.
    const bool palette[] = {false, false, true, true, true};
    struct Size { int16_t w, h; };
    // Size 0 by 0 means that no size is typed. 41 by 19 matches none of the sources: it widens all
    // five, and makes two of them lower and three higher.
    for (Size size : {Size{0, 0}, Size{41, 19}}) {
        for (const Choice& c : kConvertTargets) {
            SCOPED_TRACE(std::string(c.name) + " size " + std::to_string(size.w));
            // Writing into OUT keeps the sources out of the way: with a Targa target, "*.TGA" in
            // the work directory would name S1.TGA itself.
            std::string pattern = std::string("OUT\\*.") + c.ext;
            // The answer has to be registered before Run, because the box comes up while Run is
            // working through its steps.
            if (size.w) TestMessageBoxAnswer("Question", kSizeQuestion, IDYES);
            Run({Activate, Select({"S1.TGA", "S2.TIF", "S3.BMP", "S4.PCX", "S5.GIF"}), Command(CMD_CONVERT),
                 [&](HWND dialog) {
                     Choose(dialog, c, pattern.c_str());
                     if (size.w) {
                         SetDlgItemInt(dialog, IDC_SAVE_WIDTH, UINT(size.w), FALSE);
                         SetDlgItemInt(dialog, IDC_SAVE_HEIGHT, UINT(size.h), FALSE);
                     }
                 },
                 Press(IDC_SAVE_OK)});
            // Where the library refuses (EPS is 8 bits only), the program says so with its code.
            std::vector<std::string> boxes;
            // The question is asked once for the batch, before the first file is converted, so it
            // leads the expected list; failures follow in the order of the sources.
            if (size.w) boxes.push_back(kSizeQuestion);
            for (size_t i = 0; i < 5; ++i) {
                std::string src = W(sources[i]);
                // The first three characters are the stem and the dot: "S1.TGA" gives "S1.", and
                // with "PCX" that makes "S1.PCX". Source names must therefore have a two-character
                // stem.
                std::string out = (work / "OUT" / (std::string(sources[i]).substr(0, 3) + c.ext)).string();
                ImageFileInfo info{};
                ASSERT_EQ(GetFileInfo(src.c_str(), &info), 1);
                std::string ref = (tmp / "ref").string();
                // The same file is converted by a direct library call, using the format found by
                // the probe. A result of 1 means the bytes must match; another value becomes the
                // message the program is expected to show.
                int16_t rc = ConvertImageFile(src.c_str(), info.format, ref.c_str(), c.type, size.w, size.h, c.bits);
                if (rc != 1) {
                    boxes.push_back("Conversion FAILED! (RC=" + std::to_string(rc) + ")");
                    EXPECT_FALSE(std::filesystem::exists(out)) << sources[i];
                    continue;
                }
                EXPECT_EQ(testutil::ReadFile(out), testutil::ReadFile(ref)) << sources[i];
                std::filesystem::remove(ref);
                ExpectPeerReads(c, out, (tmp / "peer.ppm").string(), palette[i]);
                std::filesystem::remove(tmp / "peer.ppm");
                // Kinds without a reader of ours give a null loader and skip the size check, as
                // does the round in which no size was typed.
                if (LoaderFor(c.type) != nullptr && size.w) {
                    Pnm p;
                    ASSERT_EQ(fmtcheck::LoadRgb(LoaderFor(c.type), out, &p), 1);
                    EXPECT_EQ(p.width, size.w);
                    EXPECT_EQ(p.height, size.h);
                }
                // Several targets share an extension: "TGA 8" and "TGA 16" both write OUT\S1.TGA.
                // A file left here would bring up a replace question in the next round.
                std::filesystem::remove(out);
            }
            EXPECT_EQ(Boxes(), boxes);
            TestMessageBoxReset();
        }
    }
}

TEST_F(ConvertTest, OneFileKeepsItsSizeUnlessANewOneIsTyped) {
    Write(W("A.TGA"), Photo(37, 21, 1), SaveTargaImage, 24);
    std::string proposed, width, height;
    Run({Activate, Select({"A.TGA"}), Command(CMD_CONVERT),
         [&](HWND dialog) {
             proposed = ItemText(dialog, IDC_SAVE_NAME);
             width = ItemText(dialog, IDC_SAVE_WIDTH);
             height = ItemText(dialog, IDC_SAVE_HEIGHT);
             // Only the radio is touched. The result is expected as A.PCX, so choosing a type must
             // also change the extension of the proposed name.
             SendMessage(dialog, WM_COMMAND, IDC_PCX_8, 0);
         },
         Press(IDC_SAVE_OK)});
    EXPECT_EQ(proposed, "A.TGA");
    EXPECT_EQ(width, "37");
    EXPECT_EQ(height, "21");
    EXPECT_TRUE(Boxes().empty());   // one file: no size question
    // The reference uses size 0 by 0, while the dialog shows 37 and 21. Equal bytes mean that a
    // proposed size left alone counts as no change of size.
    ASSERT_EQ(ConvertImageFile(W("A.TGA").c_str(), FORMAT_TARGA, W("REF").c_str(), FORMAT_PCX, 0, 0, 8), 1);
    EXPECT_EQ(testutil::ReadFile(W("A.PCX")), testutil::ReadFile(W("REF")));
}

TEST_F(ConvertTest, NoToTheSizeQuestionConvertsNothing) {
    Write(W("A.TGA"), Photo(16, 8, 1), SaveTargaImage, 24);
    Write(W("B.TGA"), Photo(16, 8, 2), SaveTargaImage, 24);
    TestMessageBoxAnswer("Question", kSizeQuestion, IDNO);
    std::string proposed;
    Run({Activate, Select({"A.TGA", "B.TGA"}), Command(CMD_CONVERT),
         [&](HWND dialog) {
             proposed = ItemText(dialog, IDC_SAVE_NAME);
             SendMessage(dialog, WM_COMMAND, IDC_PCX_24, 0);
             // Only the width is set, which must be enough for the question to appear.
             SetDlgItemInt(dialog, IDC_SAVE_WIDTH, 320, FALSE);
         },
         Press(IDC_SAVE_OK)});
    EXPECT_EQ(proposed, "*.TGA");
    // The question is the only box: declining is not reported as a failure for each file.
    EXPECT_EQ(Boxes(), (std::vector<std::string>{kSizeQuestion}));
    EXPECT_FALSE(std::filesystem::exists(W("A.PCX")));
    EXPECT_FALSE(std::filesystem::exists(W("B.PCX")));
}

TEST_F(ConvertTest, CompressedSourcesGoThroughTheEnginesFrontEnds) {
    MakeCompressedSources();
    std::filesystem::create_directory(work / "OUT");
    const char* sources[] = {"C1.CMP", "C2.JFF", "C3.JTF"};
    for (const Choice& c : kConvertTargets) {
        SCOPED_TRACE(c.name);
        std::string pattern = std::string("OUT\\*.") + c.ext;
        Run({Activate, Select({"C1.CMP", "C2.JFF", "C3.JTF"}), Command(CMD_CONVERT),
             [&](HWND dialog) { Choose(dialog, c, pattern.c_str()); }, Press(IDC_SAVE_OK)});
        // The engine's front ends have no writer for these two, so compressed sources must be
        // refused, once per file.
        bool none = c.type == FORMAT_WMF || c.type == FORMAT_EPS;
        if (none) {
            // Reported, with the program's caption, for every file; nothing written.
            ASSERT_EQ(TestMessageBoxLog().size(), 3u);
            for (const auto& r : TestMessageBoxLog()) {
                EXPECT_EQ(r.text, "Not supported in this version");
                EXPECT_EQ(r.caption, "Message");
            }
            EXPECT_TRUE(std::filesystem::is_empty(work / "OUT"));
        } else {
            EXPECT_TRUE(Boxes().empty());
            for (const char* s : sources) {
                std::string out;
                ASSERT_NO_FATAL_FAILURE(ExpectFrontEndOutput(s, c, &out));
                // Clears OUT for the next target with the same extension, and for the check
                // further down that OUT is empty.
                std::filesystem::remove(out);
            }
        }
        TestMessageBoxReset();
    }
    // A new size is not something the front ends do: said so, not dropped silently.
    TestMessageBoxAnswer("Question", kSizeQuestion, IDYES);
    Run({Activate, Select({"C1.CMP", "C2.JFF"}), Command(CMD_CONVERT),
         [&](HWND dialog) {
             Choose(dialog, Target("TGA 24"), "OUT\\*.TGA");
             SetDlgItemInt(dialog, IDC_SAVE_WIDTH, 20, FALSE);
             SetDlgItemInt(dialog, IDC_SAVE_HEIGHT, 10, FALSE);
         },
         Press(IDC_SAVE_OK)});
    EXPECT_EQ(Boxes(), (std::vector<std::string>{kSizeQuestion, "Not supported in this version",
                                                 "Not supported in this version"}));
    EXPECT_TRUE(std::filesystem::is_empty(work / "OUT"));
}

TEST_F(ConvertTest, FailuresAreReportedAndTheOldTargetStays) {
    Write(W("A.TGA"), Photo(16, 8, 1), SaveTargaImage, 24);
    Write(W("B.TGA"), Photo(16, 8, 2), SaveTargaImage, 24);
    // FLAT is a regular file, so a path such as FLAT\A.BMP cannot be created.
    testutil::WriteFile(W("FLAT"), {'x'});
    // A directory part that is a regular file.
    Run({Activate, Select({"A.TGA", "B.TGA"}), Command(CMD_CONVERT),
         [](HWND dialog) {
             SendMessage(dialog, WM_COMMAND, IDC_BMP_24, 0);
             SetDlgItemText(dialog, IDC_SAVE_NAME, "FLAT\\*.BMP");
         },
         Press(IDC_SAVE_OK)});
    ASSERT_EQ(Boxes().size(), 2u);
    // rfind with position 0 is a test for a prefix. Ending the prefix in a minus sign requires a
    // negative code without fixing which one.
    for (const std::string& b : Boxes()) EXPECT_EQ(b.rfind("Conversion FAILED! (RC=-", 0), 0u) << b;
    // A write that fails: the old target is as it was, the next file is converted.
    ExpectFailedWriteKeepsOld(
        CMD_CONVERT, {"A.TGA", "B.TGA"}, "A.BMP", "B.BMP",
        [](HWND dialog) { SendMessage(dialog, WM_COMMAND, IDC_BMP_24, 0); }, "Conversion FAILED! (RC=-5)");
    // A file the probe refuses, and a depth the writer refuses.
    TestMessageBoxReset();
    // Three bytes are less than the 18-byte header of a Targa file. The probe's refusal is worded
    // "canceled", unlike a conversion that was started and failed.
    testutil::WriteFile(W("C.TGA"), {1, 2, 3});
    Write(W("D.TGA"), Photo(16, 8, 3), SaveTargaImage, 24);
    Run({Activate, Select({"C.TGA", "D.TGA"}), Command(CMD_CONVERT),
         [](HWND dialog) {
             SendMessage(dialog, WM_COMMAND, IDC_EPS_24, 0);   // the EPS writer keeps 8 bits only
         },
         Press(IDC_SAVE_OK)});
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[0], "Conversion canceled");
    EXPECT_EQ(Boxes()[1], "Conversion FAILED! (RC=-13)");
    EXPECT_FALSE(std::filesystem::exists(W("D.EPS")));
}

TEST_F(ConvertTest, ExistingTargetsAndTheSourcesAreReplacedOnlyWhenTheUserSaysSo) {
    Write(W("A.TGA"), Photo(16, 8, 1), SaveTargaImage, 24);
    Write(W("B.TGA"), Photo(16, 8, 2), SaveTargaImage, 24);
    Write(W("C.TGA"), Photo(16, 8, 3), SaveTargaImage, 24);
    // Read before the run, because both files are their own targets and the comparisons below need
    // the original bytes.
    std::vector<uint8_t> a = testutil::ReadFile(W("A.TGA")), b = testutil::ReadFile(W("B.TGA"));
    // The proposed "*.TGA" in the listed directory names every source itself.
    TestMessageBoxAnswer("Question", "Replace A.TGA?", IDNO);
    TestMessageBoxAnswer("Question", "Replace B.TGA?", IDYES);
    Run({Activate, Select({"A.TGA", "B.TGA"}), Command(CMD_CONVERT),
         [](HWND dialog) { SendMessage(dialog, WM_COMMAND, IDC_TGA_8, 0); }, Press(IDC_SAVE_OK)});
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Replace A.TGA?", "Replace B.TGA?"}));
    EXPECT_EQ(testutil::ReadFile(W("A.TGA")), a);
    EXPECT_NE(testutil::ReadFile(W("B.TGA")), b);
    ImageFileInfo info{};
    ASSERT_EQ(GetFileInfo(W("B.TGA").c_str(), &info), 1);
    EXPECT_EQ(info.bits, 8);
    // A.TGA was kept, so its size is still that of a 16 by 8 picture at 24 bits. An equal size
    // shows that C.TGA was not turned into an 8-bit file.
    EXPECT_EQ(testutil::ReadFile(W("C.TGA")).size(), std::filesystem::file_size(W("A.TGA")));   // not selected
    // Nothing selected.
    TestMessageBoxReset();
    // No dialog step follows the command: with an empty selection the message takes the place of
    // the dialog.
    Run({Activate, Command(CMD_CONVERT)});
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Please select image(s)"}));
}

TEST_F(ConvertTest, CancelConvertsNothingAndTheListIsRescanned) {
    Write(W("A.TGA"), Photo(16, 8, 1), SaveTargaImage, 24);
    Write(W("B.TGA"), Photo(16, 8, 2), SaveTargaImage, 24);
    Run({Activate, Select({"A.TGA", "B.TGA"}), Command(CMD_CONVERT), Press(IDC_SAVE_CANCEL)});
    EXPECT_TRUE(Boxes().empty());
    // A default-constructed directory_iterator marks the end, so this counts the entries: the two
    // sources and nothing else.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work), {}), 2);
    // The starting value -1 cannot come from a working list, so a last step that did not run fails
    // the check for 0 below.
    int count = 0, selected = -1;
    Run({Activate, Select({"A.TGA"}), Command(CMD_CONVERT),
         [](HWND dialog) { SendMessage(dialog, WM_COMMAND, IDC_BMP_8, 0); }, Press(IDC_SAVE_OK),
         [&](HWND) {
             count = int(SendMessage(U()->fileList, LB_GETCOUNT, 0, 0));
             selected = int(SendMessage(U()->fileList, LB_GETSELCOUNT, 0, 0));
         }});
    EXPECT_EQ(count, 3);   // A.BMP listed
    EXPECT_EQ(selected, 0);
}

// ---- Decompress --------------------------------------------------------------------------------------

TEST_F(ConvertTest, DecompressIntoEveryTargetIsTheEnginesOutput) {
    REQUIRE_TOOLS("tgatoppm", "pnmdepth", "tifftopnm", "tiffinfo", "pcxtoppm", "giftopnm", "bmptopnm", "ppmtoppm", "convert");
    MakeCompressedSources();
    std::filesystem::create_directory(work / "OUT");
    const char* sources[] = {"C1.CMP", "C2.JFF", "C3.JTF"};
    for (const Choice& c : DecompressTargets()) {
        SCOPED_TRACE(c.name);
        std::string pattern = std::string("OUT\\*.") + c.ext;
        std::string proposed;
        Run({Activate, Select({"C1.CMP", "C2.JFF", "C3.JTF"}), Command(CMD_DECOMPRESS),
             [&](HWND dialog) {
                 // Read before Choose, which overwrites the name with the test's own pattern.
                 proposed = ItemText(dialog, IDC_SAVE_NAME);
                 Choose(dialog, c, pattern.c_str());
             },
             Press(IDC_SAVE_OK)});
        EXPECT_EQ(proposed, "*.TGA");
        // A batch without failures is silent. Success is only announced when a single file was
        // selected.
        EXPECT_TRUE(Boxes().empty()) << (Boxes().empty() ? "" : Boxes()[0]);
        for (const char* s : sources) {
            std::string out;
            ASSERT_NO_FATAL_FAILURE(ExpectFrontEndOutput(s, c, &out));
            // The palette flag matters for metafiles alone, which this dialog does not offer, so
            // false does for every target.
            ExpectPeerReads(c, out, (tmp / "peer.ppm").string(), false);
            std::filesystem::remove(tmp / "peer.ppm");
            Pnm got;
            ASSERT_EQ(fmtcheck::LoadRgb(LoaderFor(c.type), out, &got), 1) << s;
            Pnm full = DecodeRgb(W(s), 3);
            // With 24 or 32 bits no colour is lost, so the file must equal the direct decode
            // exactly. Fewer bits are judged by closeness.
            if (c.bits == 24 || c.bits == 32) {
                EXPECT_EQ(fmtcheck::Diff(got, full), 0) << s;
            } else {
                // At 16 bits, dropping the three low bits costs at most 7 per sample; even if
                // every sample lost that much, the score would be 31.2, above the limit of 30. The
                // 16 colours of a 4-bit file get the loosest limit.
                EXPECT_GT(Psnr(got, full), c.bits == 4 ? 10.0 : c.bits == 16 ? 30.0 : 20.0) << s;
            }
            std::filesystem::remove(out);
        }
        TestMessageBoxReset();
    }
}

TEST_F(ConvertTest, EveryFailingFileOfABatchIsReported) {
    MakeCompressedSources();
    Write(W("P.TGA"), Photo(16, 8, 1), SaveTargaImage, 24);   // not compressed
    // The file that fails sits between two good ones, so C2.BMP proves that the batch went past
    // it.
    Run({Activate, Select({"C1.CMP", "P.TGA", "C2.JFF"}), Command(CMD_DECOMPRESS),
         [](HWND dialog) { Choose(dialog, Target("BMP 24"), "*.BMP"); }, Press(IDC_SAVE_OK)});
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Decompress FAILED!"}));
    EXPECT_TRUE(std::filesystem::exists(W("C1.BMP")));
    EXPECT_TRUE(std::filesystem::exists(W("C2.BMP")));
    EXPECT_FALSE(std::filesystem::exists(W("P.BMP")));
    // One file: failure and success both said. The dialog has asked about the
    // proposed name (the source itself here), so the batch does not ask again.
    TestMessageBoxReset();
    std::vector<uint8_t> source = testutil::ReadFile(W("P.TGA"));
    // The text registered here is only the beginning of the question; the log below holds it in
    // full.
    TestMessageBoxAnswer("Question", "File Exists", IDYES);
    Run({Activate, Select({"P.TGA"}), Command(CMD_DECOMPRESS), Press(IDC_SAVE_OK)});
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"File Exists, Replace? (y/n)", "Decompress FAILED!"}));
    EXPECT_EQ(testutil::ReadFile(W("P.TGA")), source);
    TestMessageBoxReset();
    Run({Activate, Select({"C3.JTF"}), Command(CMD_DECOMPRESS), Press(IDC_SAVE_OK)});
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Decompress successfull"}));
    EXPECT_TRUE(std::filesystem::exists(W("C3.TGA")));
    // A target that cannot be written, and an old one kept through a failed write.
    TestMessageBoxReset();
    testutil::WriteFile(W("FLAT"), {'x'});
    Run({Activate, Select({"C1.CMP", "C2.JFF"}), Command(CMD_DECOMPRESS),
         [](HWND dialog) { SetDlgItemText(dialog, IDC_SAVE_NAME, "FLAT\\*.TGA"); }, Press(IDC_SAVE_OK)});
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Decompress FAILED!", "Decompress FAILED!"}));
    // No chooser is passed, so the proposed "*.TGA" stands and the first target is C1.TGA. C2.TGA
    // does not exist yet, so no second question is asked.
    ExpectFailedWriteKeepsOld(CMD_DECOMPRESS, {"C1.CMP", "C2.JFF"}, "C1.TGA", "C2.TGA", nullptr, "Decompress FAILED!");
}

TEST_F(ConvertTest, DecompressAsksBeforeReplacingAndCancelWritesNothing) {
    MakeCompressedSources();
    testutil::WriteFile(W("C1.TGA"), {'o', 'l', 'd'});
    TestMessageBoxAnswer("Question", "Replace C1.TGA?", IDNO);
    Run({Activate, Select({"C1.CMP", "C2.JFF"}), Command(CMD_DECOMPRESS), Press(IDC_SAVE_OK)});
    // Declining one file is neither a failure nor the end of the batch: no further box appears and
    // C2.TGA is still written.
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Replace C1.TGA?"}));
    EXPECT_EQ(testutil::ReadFile(W("C1.TGA")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_TRUE(std::filesystem::exists(W("C2.TGA")));
    EXPECT_FALSE(std::filesystem::exists(W("C3.TGA")));   // not selected
    TestMessageBoxReset();
    Run({Activate, Select({"C3.JTF"}), Command(CMD_DECOMPRESS), Press(IDC_SAVE_CANCEL)});
    EXPECT_TRUE(Boxes().empty());
    EXPECT_FALSE(std::filesystem::exists(W("C3.TGA")));
    // Neither output chosen.
    Run({Activate, Select({"C3.JTF"}), Command(CMD_DECOMPRESS),
         [](HWND dialog) { CheckDlgButton(dialog, IDC_OUT_FILE, 0); }, Press(IDC_SAVE_OK)});
    EXPECT_TRUE(Boxes().empty());
    EXPECT_FALSE(std::filesystem::exists(W("C3.TGA")));
}

// The "Screen" output: a window showing the decoded picture, which frees it
// (and a temporary file holding it) when closed.
TEST_F(ConvertTest, ScreenOutputShowsTheImageAndLeaksNothing) {
    MakeCompressedSources();
    // A larger picture, for a block limit that sends it to a temporary file.
    Write(W("BIG.TGA"), Photo(320, 240, 5), SaveTargaImage, 24);
    ASSERT_EQ(CompressTargaFile(W("BIG.TGA").c_str(), W("BIG.CMP").c_str(), KIND_VORN, 75, 0, 0), 1);
    struct Case { const char* file; bool tempFile; };
    // BIG.CMP decodes to 320 * 240 * 3 = 230400 bytes, far over the limit of 70000 set for it. It
    // stands in the middle, so the two cases after it also show that nothing of the limit lingers.
    for (Case c : {Case{"C2.JFF", false}, Case{"BIG.CMP", true}, Case{"C1.CMP", false}, Case{"C3.JTF", false}}) {
        SCOPED_TRACE(c.file);
        Pnm want = DecodeRgb(W(c.file), 4);
        HWND shown = 0;
        std::string title;
        int width = 0, height = 0, differ = -1;
        bool tempSeen = false;
        Run({Activate, Select({c.file}), Command(CMD_DECOMPRESS),
             [&](HWND dialog) {
                 CheckDlgButton(dialog, IDC_OUT_FILE, 0);
                 CheckDlgButton(dialog, IDC_OUT_SCREEN, 1);
                 // Small enough a block limit that the picture goes to a temporary file.
                 if (c.tempFile) KernelSetBlockLimit(70000);
                 PostMessage(dialog, WM_COMMAND, IDC_SAVE_OK, 0);
             },
             [&](HWND) {
                 // Lifted as soon as the window is up, so that the rest of the run allocates
                 // normally.
                 KernelSetBlockLimit(0);
                 // Looked at while the window is still open, as closing it is what removes the
                 // temporary file.
                 tempSeen = !std::filesystem::is_empty(tmp);
                 for (const auto& w : TestWindowTree())
                     if (w.class_name == kBitmapClass) shown = w.hwnd;
                 // differ stays at -1 on this path, and the ASSERT on shown after the run reports
                 // the missing window, along with the first box if there was one.
                 if (shown == 0) return;
                 char t[32];
                 GetWindowText(shown, t, sizeof t);
                 title = t;
                 RECT r;
                 GetClientRect(shown, &r);
                 // A client rectangle starts at 0, 0, so right and bottom are the width and height
                 // themselves.
                 width = r.right;
                 height = r.bottom;
                 differ = 0;
                 for (int y = 0; y < want.height; ++y)
                     for (int x = 0; x < want.width; ++x) {
                         const uint8_t* p = &want.pixels[(size_t(y) * want.width + x) * 3];
                         if (TestWindowPixel(shown, x, y) != RGB(p[0], p[1], p[2])) ++differ;
                     }
             },
             [&](HWND) {
                 // Posted, so the window handles the close in the message loop before the next
                 // step asks whether it still exists.
                 if (shown) PostMessage(shown, WM_CLOSE, 0, 0);
             },
             [&](HWND) { EXPECT_FALSE(IsWindow(shown)); }});
        ASSERT_NE(shown, 0) << (Boxes().empty() ? "" : Boxes()[0]);
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(title, "Bitmap");
        EXPECT_EQ(width, want.width);
        EXPECT_EQ(height, want.height);
        EXPECT_EQ(differ, 0);
        EXPECT_EQ(tempSeen, c.tempFile);
        // Checked again here, before TearDown, so that a file left behind is reported under the
        // case that left it.
        EXPECT_TRUE(std::filesystem::is_empty(tmp));
        EXPECT_EQ(KernelLiveBlocks(), live.blocks);
        TestMessageBoxReset();
    }
}

// At 8 bits the window realizes the picture's palette (a colour cube for true
// colour); at 4 bits the nearest of the 16 colours stand in. Both stay close to the decoded picture.
TEST_F(ConvertTest, ScreenOutputAtEveryDisplayDepth) {
    Write(W("SRC.TGA"), Photo(160, 120, 6), SaveTargaImage, 24);
    ASSERT_EQ(CompressTargaFile(W("SRC.TGA").c_str(), W("C2.JFF").c_str(), KIND_JFIF, 75, 0, 0), 1);
    Pnm want = DecodeRgb(W("C2.JFF"), 4);
    struct Case { int bits; double psnr; };
    // A single sample off by 1 in a 160 by 120 picture already scores about 95.7, so a limit of 99
    // at 24 bits demands an exact match.
    for (Case c : {Case{24, 99}, Case{8, 22}, Case{4, 9}}) {
        ASSERT_TRUE(TestSetDisplayBits(c.bits));
        // Starts out black in the size of the wanted picture. If no window is found, it stays
        // black for the comparison below.
        Pnm got{want.width, want.height, 3, std::vector<uint8_t>(want.pixels.size())};
        Run({Activate, Select({"C2.JFF"}), Command(CMD_DECOMPRESS),
             [](HWND dialog) {
                 CheckDlgButton(dialog, IDC_OUT_FILE, 0);
                 CheckDlgButton(dialog, IDC_OUT_SCREEN, 1);
                 PostMessage(dialog, WM_COMMAND, IDC_SAVE_OK, 0);
             },
             [&](HWND) {
                 HWND shown = 0;
                 for (const auto& w : TestWindowTree())
                     if (w.class_name == kBitmapClass) shown = w.hwnd;
                 // Inside a lambda, ASSERT ends only this step, so the loop below is not run with
                 // a null window.
                 ASSERT_NE(shown, 0);
                 for (int y = 0; y < want.height; ++y)
                     for (int x = 0; x < want.width; ++x) {
                         COLORREF v = TestWindowPixel(shown, x, y);
                         uint8_t* p = &got.pixels[(size_t(y) * want.width + x) * 3];
                         p[0] = GetRValue(v), p[1] = GetGValue(v), p[2] = GetBValue(v);
                     }
                 if (c.bits == 8) testutil::KeepPicture(ScreenPicture(), "utilities-decompress-screen-8bit");
                 if (c.bits == 24) testutil::KeepPicture(ScreenPicture(), "utilities-decompress-screen");
             }});
        EXPECT_GE(Psnr(got, want), c.psnr) << c.bits;
    }
    // The display depth is not part of one run; it is set back to 24 so that later work in the
    // process does not inherit 4 bits.
    TestSetDisplayBits(24);
}

TEST_F(ConvertTest, ScreenOutputOfABadFileOrWithoutAWindowFails) {
    MakeCompressedSources();
    Write(W("P.TGA"), Photo(16, 8, 1), SaveTargaImage, 24);
    // Shared by both runs: selects screen output alone and posts OK, so that the dialog closes
    // after the step has returned.
    auto screen = [](HWND dialog) {
        CheckDlgButton(dialog, IDC_OUT_FILE, 0);
        CheckDlgButton(dialog, IDC_OUT_SCREEN, 1);
        PostMessage(dialog, WM_COMMAND, IDC_SAVE_OK, 0);
    };
    // The file that cannot be decoded comes first, so the one window counted in the next step must
    // belong to the good file after it.
    Run({Activate, Select({"P.TGA", "C2.JFF"}), Command(CMD_DECOMPRESS), screen,
         [](HWND) {
             int n = 0;
             for (const auto& w : TestWindowTree()) n += w.class_name == kBitmapClass;
             EXPECT_EQ(n, 1);
         }});
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Decompression FAILED!"}));
    // The window's own class taken by another procedure that refuses the window.
    TestMessageBoxReset();
    WNDCLASS wc{};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        // Returning 0 for WM_NCCREATE makes window creation fail, which leads the program into its
        // path for a decoded picture that has no window.
        return m == WM_NCCREATE ? 0 : DefWindowProc(h, m, w, l);
    };
    wc.hInstance = kInstance;
    wc.lpszClassName = kBitmapClass;
    // The earlier run has left the program's class registered under this name. It must go first,
    // or RegisterClass would fail on the duplicate.
    UnregisterClass(kBitmapClass, kInstance);
    ASSERT_NE(RegisterClass(&wc), 0);
    Run({Activate, Select({"C2.JFF"}), Command(CMD_DECOMPRESS), screen});
    // Removes the refusing class, so that a later run in this process can register the program's
    // own again.
    UnregisterClass(kBitmapClass, kInstance);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Decompression FAILED!"}));
}

}  // namespace
