// The "VORNView" profile section: first-run defaults, keys written at exit and
// read back by the next start, the QFACTOR string by position, and hostile
// values that must decode to something the engine takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/testutil.h"
#include "utilities/common/settings.h"

namespace {

// Points the profile functions at a WIN.INI inside a scratch directory, so the user's own profile
// is neither read nor written. The directory is declared before the variable that uses its path,
// because members are built in that order.
class ProfileTest : public ::testing::Test {
protected:
    testutil::ScratchDir dir;
    testutil::ScopedEnv ini{"VORN_WININI", dir.file("WIN.INI")};
    // Filled with a junk pattern instead of zeros, so a field that loading forgets to set does not
    // pass for a default.
    void SetUp() override { std::memset(GetSettings(), 0x5A, sizeof(SettingsBlock)); }
    std::string Value(const char* key) {
        char v[64];
        GetProfileString(kProfileSection, key, "<none>", v, sizeof v);
        return v;
    }
    void WriteIni(const std::string& text) { ASSERT_TRUE(testutil::WriteFile(dir.file("WIN.INI"), {text.begin(), text.end()})); }
};

std::string Preset(const QFactorBlock& b) {
    char t[4];
    GetPresetText(&b, t);
    return t;
}

// With no WIN.INI at all, loading must fill the block and still leave the file alone; the keys
// appear when the settings are saved.
TEST_F(ProfileTest, FirstRunGivesTheDefaultsAndWritesThemAtExit) {
    EXPECT_EQ(LoadProfileSettings(), 1);
    const SettingsBlock* s = GetSettings();
    const char* want[8] = {"TGA", "CMP", "TIF", "GIF", "PCX", "BMP", "JFF", "JTF"};
    for (int i = 0; i < EXT_COUNT; ++i) EXPECT_STREQ(s->extensions[i], want[i]);
    EXPECT_EQ(s->flags, 0x00FF);
    EXPECT_STREQ(s->matchFiles, "*.*");
    EXPECT_EQ(s->profile.qFactor, -1);
    // Three bytes are compared because the preset name has no terminator of its own. Here a blank
    // follows it, so a string function would read on past the field.
    EXPECT_EQ(std::memcmp(s->profile.presetName, "PQ1", 3), 0);
    EXPECT_EQ(s->profile.terminator, ' ');
    EXPECT_EQ(s->profile.formatFlags, QF_VORN);
    EXPECT_EQ(Value("TGA_EXT"), "<none>");   // nothing is written before the exit

    EXPECT_EQ(SaveProfileSettings(), 1);
    // An extension key holds the extension's three letters and then a digit for its flag bit: 1
    // for on, 0 for off.
    EXPECT_EQ(Value("TGA_EXT"), "TGA1");
    EXPECT_EQ(Value("JFIF_EXT"), "JFF1");
    EXPECT_EQ(Value("MATCHFILES"), "*.*");
    // The string is read by column: the Q factor or its code in 0 to 2, the preset name in 4 to 6,
    // and eight flag digits from 8 on. The first digit is the program's own format and the last is
    // RGB.
    EXPECT_EQ(Value("QFACTOR"), "PQ1 PQ1 10000000");
}

TEST_F(ProfileTest, SettingsChangedInTheSessionComeBackAfterARestart) {
    LoadProfileSettings();
    SettingsBlock* s = GetSettings();
    std::strcpy(s->extensions[EXT_JFIF], "JPG");
    std::strcpy(s->matchFiles, "PHOTO*.*");
    s->flags = uint16_t((1u << EXT_CMP) | (1u << EXT_JFIF) | SETTINGS_RGB);
    s->profile.qFactor = 25;
    std::memcpy(s->profile.presetName, "25\0", 3);
    s->profile.formatFlags = QF_V1_JFIF;
    SaveProfileSettings();
    // 25 is padded with zeros to three digits, and the NUL in the preset name is written as a
    // blank. The fourth flag digit is QF_V1_JFIF and the eighth is RGB.
    EXPECT_EQ(Value("QFACTOR"), "025 25  00010001");

    // Wiping the block means that what is checked below can have come from the file alone.
    std::memset(s, 0, sizeof *s);   // the next start
    LoadProfileSettings();
    EXPECT_STREQ(s->extensions[EXT_JFIF], "JPG");
    EXPECT_STREQ(s->extensions[EXT_TGA], "TGA");
    EXPECT_EQ(s->flags, (1u << EXT_CMP) | (1u << EXT_JFIF) | SETTINGS_RGB);
    EXPECT_STREQ(s->matchFiles, "PHOTO*.*");
    EXPECT_EQ(s->profile.qFactor, 25);
    EXPECT_EQ(Preset(s->profile), "25 ");
    EXPECT_EQ(s->profile.terminator, 0);
    EXPECT_EQ(s->profile.formatFlags, QF_V1_JFIF);
}

TEST_F(ProfileTest, MissingKeysOfAnOlderProfile) {
    // A profile with some of the keys: the missing extensions are the keys'
    // own letters with the box off; a missing QFACTOR is the first-run default.
    WriteIni("[VORNView]\nTGA_EXT=TGA1\nGIF_EXT=GIF0\nMATCHFILES=*.TGA\n");
    LoadProfileSettings();
    const SettingsBlock* s = GetSettings();
    EXPECT_STREQ(s->extensions[EXT_TGA], "TGA");
    EXPECT_STREQ(s->extensions[EXT_JFIF], "JFI");
    EXPECT_STREQ(s->extensions[EXT_JTIF], "JTI");
    EXPECT_STREQ(s->extensions[EXT_CMP], "CMP");
    // The whole word is compared: GIF0 and the missing extension keys leave their bits off, and
    // RGB is off as well because there is no QFACTOR.
    EXPECT_EQ(s->flags, 1u << EXT_TGA);
    EXPECT_STREQ(s->matchFiles, "*.TGA");
    EXPECT_EQ(s->profile.qFactor, -1);
    EXPECT_EQ(Preset(s->profile), "PQ1");
    EXPECT_EQ(s->profile.formatFlags, QF_VORN);
}

TEST_F(ProfileTest, HostileValuesStayInTheirFields) {
    WriteIni("[VORNView]\nTGA_EXT=\nCMP_EXT=AB\nTIF_EXT=TIFF1\nMATCHFILES=" + std::string(40, 'M') +
             "\nQFACTOR=" + std::string(200, '9') + "\n");
    LoadProfileSettings();
    const SettingsBlock* s = GetSettings();
    // An empty value stays an empty extension, unlike a missing key, which falls back to the key's
    // letters.
    EXPECT_STREQ(s->extensions[EXT_TGA], "");
    EXPECT_STREQ(s->extensions[EXT_CMP], "AB");
    EXPECT_STREQ(s->extensions[EXT_TIF], "TIF");
    EXPECT_EQ(s->flags & 7u, 0u);   // "TIFF1": the fourth character is "F"
    // The forty characters are cut to 13, the most this field takes.
    EXPECT_EQ(std::strlen(s->matchFiles), 13u);
    EXPECT_EQ(s->profile.qFactor, -1);   // 999 is no Q factor
}

struct QCase {
    const char* name;
    const char* text;
    int16_t before;   // qFactor before decoding
    int16_t q;
    const char* preset;
    uint16_t kinds;
    bool rgb;
};
// A leading digit makes the first three characters a number, accepted from 1 to 255; otherwise the
// old qFactor stays. Other text is looked up as a code when the own-format flag is set, giving -1
// to -9, with -9 for an unknown code. Columns beyond the end of a short string count as blanks and
// zeros, so "050" gives 50, a blank preset and no kinds.
const QCase kQCases[] = {
    {"numeric JFIF RGB", "025 25  01000001", -1, 25, "25 ", QF_JFIF, true},
    {"preset PQ2 own format", "PQ2 PQ2 10000000", 7, -2, "PQ2", QF_VORN, false},
    {"preset code with a JPEG kind keeps q", "PQ2 PQ2 01000000", 7, 7, "PQ2", QF_JFIF, false},
    {"QS and any character", "QSx QS  10000000", 1, -5, "QS ", QF_VORN, false},
    {"MC and a blank", "MC  MC  10000000", 1, -9, "MC ", QF_VORN, false},
    {"unknown code is -9", "XYZ XYZ 10000000", 1, -9, "XYZ", QF_VORN, false},
    {"a minus sign in front is no digit", "-2   PQ 10000000", 1, -9, " PQ", QF_VORN, false},
    {"255", "255 255 00000010", 1, 255, "255", QF_V2_JTIF, false},
    {"000 is no Q factor", "000 0   01000000", 40, 40, "0  ", QF_JFIF, false},
    {"256 is no Q factor", "256 256 01000000", 40, 40, "256", QF_JFIF, false},
    {"letters after a digit", "9AB 9AB 01000000", 40, 40, "9AB", QF_JFIF, false},
    {"short value: past the end is blank and 0", "050", 40, 50, "   ", 0, false},
    {"short value ends in the flags", "PQ1 PQ1 1", 40, -1, "PQ1", QF_VORN, false},
    {"empty", "", 40, 40, "   ", 0, false},
    {"ones everywhere", "1111111111111111111111111111", 40, 111, "111", QF_KIND_MASK, true},
};

TEST(QFactorString, DecodesByPosition) {
    for (const QCase& c : kQCases) {
        SCOPED_TRACE(c.name);
        QFactorBlock b;
        // A known pattern in every byte lets the last check prove that radioIndex, which the
        // string does not carry, is left alone.
        std::memset(&b, 0x77, sizeof b);
        b.qFactor = c.before;
        b.formatFlags = 0xFF80;   // bits above the kinds are not the string's
        // Starts as the opposite of the expected result, so the decoder has to both set and clear
        // the bit to pass.
        uint16_t flags = c.rgb ? 0 : SETTINGS_RGB;
        DecodeQFactorString(c.text, &b, &flags);
        EXPECT_EQ(b.qFactor, c.q);
        EXPECT_EQ(std::string(b.presetName, 3), c.preset);
        EXPECT_EQ(b.terminator, 0);
        EXPECT_EQ(b.formatFlags, 0xFF80 | c.kinds);
        EXPECT_EQ((flags & SETTINGS_RGB) != 0, c.rgb);
        EXPECT_EQ(b.radioIndex, int16_t(0x7777));   // untouched
    }
}

// Encodes each pair of Q factor and preset, compares the exact text, then decodes it into an empty
// block. Negative factors are written as their code and positive ones as three digits: 2 becomes
// "002".
TEST(QFactorString, EveryValueTheDialogMakesSurvivesARoundTrip) {
    struct Case { int16_t q; const char* name; uint16_t kinds; const char* text; };
    const Case cases[] = {
        {-1, "PQ1", QF_VORN, "PQ1 PQ1 10000000"}, {-2, "PQ2", QF_VORN, "PQ2 PQ2 10000000"},
        {-3, "QFS", QF_VORN, "QFS QFS 10000000"}, {-4, "QMS", QF_VORN, "QMS QMS 10000000"},
        {-5, "QS", QF_VORN, "QS  QS  10000000"},  {-6, "SQS", QF_VORN, "SQS SQS 10000000"},
        {-7, "SQT", QF_VORN, "SQT SQT 10000000"}, {-8, "MCQ", QF_VORN, "MCQ MCQ 10000000"},
        {-9, "MC", QF_VORN, "MC  MC  10000000"},  {2, "PQ", QF_JFIF, "002 PQ  01000000"},
        {120, "QS", QF_JTIF, "120 QS  00100000"}, {7, "7", QF_V2_JTIF, "007 7   00000010"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QFactorBlock b{};
        b.qFactor = c.q;
        // At most three bytes are copied, without a terminator. A shorter name such as "QS" leaves
        // a zero from the initialisation in the third place.
        std::memcpy(b.presetName, c.name, std::min<size_t>(3, std::strlen(c.name)));
        b.formatFlags = c.kinds;
        char text[kQFactorStringLength + 1];
        EncodeQFactorString(&b, 0, text);
        EXPECT_STREQ(text, c.text);
        QFactorBlock back{};
        uint16_t flags = 0;
        DecodeQFactorString(text, &back, &flags);
        EXPECT_EQ(back.qFactor, c.q);
        // Short names come back padded with blanks, so "7" is expected as "7" and two blanks.
        EXPECT_EQ(Preset(back), Preset(b).append(3 - Preset(b).size(), ' '));
        EXPECT_EQ(back.formatFlags, c.kinds);
    }
    // Values no dialog makes still write as something that reads back valid.
    QFactorBlock odd{};
    odd.qFactor = 0;
    odd.formatFlags = QF_VORN;
    char text[kQFactorStringLength + 1];
    EncodeQFactorString(&odd, SETTINGS_RGB, text);
    // A factor of 0 is written as PQ1, and the empty preset name as three blanks between the two
    // separators. The final 1 comes from SETTINGS_RGB in the second argument.
    EXPECT_STREQ(text, "PQ1     10000001");
    // -30 lies below the lowest code, -9, and also falls back to PQ1, while 4000 is brought down
    // to 255, the highest factor the decoder accepts.
    odd.qFactor = -30;
    EncodeQFactorString(&odd, 0, text);
    EXPECT_EQ(std::string(text, 3), "PQ1");
    odd.qFactor = 4000;
    EncodeQFactorString(&odd, 0, text);
    EXPECT_EQ(std::string(text, 3), "255");
}

}  // namespace
