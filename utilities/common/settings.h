// The utilities program's settings: the "VORNView" section of WIN.INI, read
// once at start and written once at exit, and the Q-factor block with its
// 16-character QFACTOR string.
#pragma once

#include <cstdint>

#include "platform/kernel.h"

// Q factor and compressed kind, as the options dialogs and the QFACTOR key hold them.
struct QFactorBlock {
    int16_t qFactor;          // +0  1-255, or a preset -1..-9 (own format only)
    char presetName[3];       // +2  preset code or decimal text; not NUL-terminated when full
    uint8_t terminator;       // +5  0 after the profile or the dialog, a blank after the defaults
    int16_t radioIndex;       // +6  range-checked by the Q-factor dialog only
    int16_t sliderPosition;   // +8  2-255
    uint16_t formatFlags;     // +10 QF_* kind bits
    uint16_t confirmed;       // +12 1 after the dialog's OK, 0 after Cancel
};
static_assert(sizeof(QFactorBlock) == 14, "QFactorBlock is a 14-byte record");

// Kind bits of formatFlags. For 1-bit sources bits 0, 3, 5 and 2 stand for
// VORN_0, VORN_1, VORN_2 and TIF CCITT.
enum : uint16_t {
    QF_VORN = 0x0001, QF_JFIF = 0x0002, QF_JTIF = 0x0004, QF_V1_JFIF = 0x0008,
    QF_V1_JTIF = 0x0010, QF_V2_JFIF = 0x0020, QF_V2_JTIF = 0x0040,
    QF_KIND_MASK = 0x007F, QF_JPEG_MASK = 0x007E,
    QF_BIT_VORN_0 = QF_VORN, QF_BIT_VORN_1 = QF_V1_JFIF, QF_BIT_VORN_2 = QF_V2_JFIF, QF_BIT_CCITT = QF_JTIF,
};

// The eight listed types, in key order.
enum : int { EXT_TGA = 0, EXT_CMP, EXT_TIF, EXT_GIF, EXT_PCX, EXT_BMP, EXT_JFIF, EXT_JTIF, EXT_COUNT };

// flags: bits 0-7 type box on (key order), bit 8 video byte order RGB.
enum : uint16_t { SETTINGS_RGB = 0x0100 };

struct SettingsBlock {
    char extensions[EXT_COUNT][4];   // three letters and a NUL each
    QFactorBlock profile;            // the default Q factor (QFACTOR)
    uint16_t flags;
    char matchFiles[14];             // at most 13 characters
};

constexpr const char* kProfileSection = "VORNView";
constexpr int kQFactorStringLength = 16;

// The program-wide records.
SettingsBlock* GetSettings();
QFactorBlock* GetWorkingQFactor();

int16_t LoadProfileSettings();
int16_t SaveProfileSettings();
BOOL ReadExtensionSetting(const char* key, char* extension);   // extension holds 4 bytes
BOOL WriteExtensionSetting(const char* key, const char* extension, BOOL on);
void SetDefaultSettings();

// The first-run Q factor: preset -1 "PQ1", own format.
void SetDefaultQFactor(QFactorBlock* block);
// QFACTOR text into a block and the settings' RGB bit; characters past the
// end of the text read as blanks and "0". Well-formed text decodes exactly.
void DecodeQFactorString(const char* text, QFactorBlock* block, uint16_t* settingsFlags);
// The 16 characters and a NUL.
void EncodeQFactorString(const QFactorBlock* block, uint16_t settingsFlags, char out[kQFactorStringLength + 1]);
// presetName as a C string (at most 3 characters).
void GetPresetText(const QFactorBlock* block, char out[4]);
// Lowest set kind bit 0-6, or -1 when none.
int QFactorKindIndex(uint16_t formatFlags);
