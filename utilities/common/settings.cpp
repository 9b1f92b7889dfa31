// The "VORNView" profile section and the QFACTOR string.
#include "utilities/common/settings.h"

#include <cstring>

namespace {

SettingsBlock s_settings;
QFactorBlock s_working;

const char* const kExtensionKeys[EXT_COUNT] = {"TGA_EXT", "CMP_EXT", "TIF_EXT", "GIF_EXT",
                                               "PCX_EXT", "BMP_EXT", "JFIF_EXT", "JTIF_EXT"};
const char* const kDefaultExtensions[EXT_COUNT] = {"TGA", "CMP", "TIF", "GIF", "PCX", "BMP", "JFF", "JTF"};

// Preset codes of -1 .. -9 as QFACTOR positions 0-2.
const char* const kPresetCodes[9] = {"PQ1", "PQ2", "QFS", "QMS", "QS ", "SQS", "SQT", "MCQ", "MC "};

// Decodes what a missing QFACTOR key stands for: the first-run default
// (the older text "-2   PQ 10000000" decoded to preset -9 with a " PQ" label).
constexpr const char* kQFactorFallback = "PQ1 PQ1 10000000";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

SettingsBlock* GetSettings() { return &s_settings; }
QFactorBlock* GetWorkingQFactor() { return &s_working; }

void SetDefaultQFactor(QFactorBlock* block) {
    std::memset(block, 0, sizeof *block);
    block->qFactor = -1;
    std::memcpy(block->presetName, "PQ1", 3);
    block->terminator = ' ';
    block->formatFlags = QF_VORN;
}

void SetDefaultSettings() {
    for (int i = 0; i < EXT_COUNT; ++i) std::memcpy(s_settings.extensions[i], kDefaultExtensions[i], 4);
    SetDefaultQFactor(&s_settings.profile);
    s_settings.flags = 0x00FF;   // every type box on, BGR
    std::strcpy(s_settings.matchFiles, "*.*");
}

BOOL ReadExtensionSetting(const char* key, char* extension) {
    char buffer[5] = {0};
    GetProfileString(kProfileSection, key, key, buffer, sizeof buffer);
    std::memset(extension, 0, 4);
    for (int i = 0; i < 3 && buffer[i] != 0; ++i) extension[i] = buffer[i];
    return buffer[0] && buffer[1] && buffer[2] && buffer[3] == '1';
}

BOOL WriteExtensionSetting(const char* key, const char* extension, BOOL on) {
    char value[5] = {' ', ' ', ' ', 0, 0};
    for (int i = 0; i < 3 && extension[i] != 0; ++i) value[i] = extension[i];
    value[3] = on ? '1' : '0';
    return WriteProfileString(kProfileSection, key, value);
}

void DecodeQFactorString(const char* text, QFactorBlock* block, uint16_t* settingsFlags) {
    // Positions past the end of a short value read as blanks, so that no
    // flag or digit comes from what happened to be in the buffer.
    char s[kQFactorStringLength];
    std::memset(s, ' ', sizeof s);
    for (int i = 0; i < kQFactorStringLength && text != nullptr && text[i] != 0; ++i) s[i] = text[i];

    std::memcpy(block->presetName, s + 4, 3);
    block->terminator = 0;
    uint16_t flags = block->formatFlags & uint16_t(~QF_KIND_MASK);
    for (int k = 0; k < 7; ++k)
        if (s[8 + k] == '1') flags |= uint16_t(1u << k);
    block->formatFlags = flags;
    if (s[15] == '1')
        *settingsFlags |= SETTINGS_RGB;
    else
        *settingsFlags &= uint16_t(~SETTINGS_RGB);

    if (is_digit(s[0])) {
        // Lenient: a numeric field whose three positions are not all digits,
        // or whose value lies outside 1-255, keeps the Q factor as it was.
        if (is_digit(s[1]) && is_digit(s[2])) {
            int v = 100 * (s[0] - '0') + 10 * (s[1] - '0') + (s[2] - '0');
            if (v >= 1 && v <= 255) block->qFactor = int16_t(v);
        }
    } else if (s[8] == '1') {
        int16_t q = -9;
        if (s[0] == 'Q' && s[1] == 'S')
            q = -5;
        else
            for (int i = 0; i < 8; ++i)
                if (i != 4 && std::memcmp(s, kPresetCodes[i], 3) == 0) { q = int16_t(-1 - i); break; }
        block->qFactor = q;
    }
}

void EncodeQFactorString(const QFactorBlock* block, uint16_t settingsFlags, char out[kQFactorStringLength + 1]) {
    std::memset(out, ' ', kQFactorStringLength);
    out[kQFactorStringLength] = 0;
    int q = block->qFactor;
    if (q >= 1) {
        if (q > 255) q = 255;   // three digits hold no more, and the engine takes no more
        out[0] = char('0' + q / 100);
        out[1] = char('0' + q / 10 % 10);
        out[2] = char('0' + q % 10);
    } else {
        const char* code = (q >= -9 && q <= -1) ? kPresetCodes[-1 - q] : kPresetCodes[0];
        std::memcpy(out, code, 3);
    }
    // presetName: a NUL and whatever follows it are written as blanks.
    for (int i = 0; i < 3 && block->presetName[i] != 0; ++i) out[4 + i] = block->presetName[i];
    for (int k = 0; k < 7; ++k) out[8 + k] = (block->formatFlags & (1u << k)) ? '1' : '0';
    out[15] = (settingsFlags & SETTINGS_RGB) ? '1' : '0';
}

void GetPresetText(const QFactorBlock* block, char out[4]) {
    int n = 0;
    while (n < 3 && block->presetName[n] != 0) {
        out[n] = block->presetName[n];
        ++n;
    }
    out[n] = 0;
}

int QFactorKindIndex(uint16_t formatFlags) {
    for (int k = 0; k < 7; ++k)
        if (formatFlags & (1u << k)) return k;
    return -1;
}

int16_t LoadProfileSettings() {
    // The first run is a profile without our section: nothing written yet.
    char keys[4];
    GetProfileString(kProfileSection, nullptr, "", keys, sizeof keys);
    if (keys[0] == 0) {
        SetDefaultSettings();
        return 1;
    }
    SetDefaultSettings();
    s_settings.flags = 0;
    for (int i = 0; i < EXT_COUNT; ++i)
        if (ReadExtensionSetting(kExtensionKeys[i], s_settings.extensions[i])) s_settings.flags |= uint16_t(1u << i);
    GetProfileString(kProfileSection, "MATCHFILES", "*.*", s_settings.matchFiles, sizeof s_settings.matchFiles);
    char q[30];
    GetProfileString(kProfileSection, "QFACTOR", kQFactorFallback, q, sizeof q);
    DecodeQFactorString(q, &s_settings.profile, &s_settings.flags);
    return 1;
}

int16_t SaveProfileSettings() {
    for (int i = 0; i < EXT_COUNT; ++i)
        WriteExtensionSetting(kExtensionKeys[i], s_settings.extensions[i], (s_settings.flags >> i) & 1);
    char match[14];
    std::memcpy(match, s_settings.matchFiles, 13);
    match[13] = 0;
    WriteProfileString(kProfileSection, "MATCHFILES", match);
    char q[kQFactorStringLength + 1];
    EncodeQFactorString(&s_settings.profile, s_settings.flags, q);
    WriteProfileString(kProfileSection, "QFACTOR", q);
    return 1;
}
