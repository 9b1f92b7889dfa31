// The QFACTOR profile value as a user's hand-edited WIN.INI may hold it: any
// bytes up to the first NUL. Whatever it holds, the decoded Q factor is one
// the engine takes or the one before, only the kind bits and the RGB bit
// change, and writing the result out and reading it again gives it back.
#include <cstdint>
#include <cstring>
#include <string>

#include "utilities/common/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();   // what GetProfileString hands on ends at a NUL
    QFactorBlock b;
    std::memset(&b, 0xA5, sizeof b);
    b.qFactor = -1;
    const QFactorBlock before = b;
    uint16_t flags = 0x00FF;
    DecodeQFactorString(text.c_str(), &b, &flags);
    bool numeric = b.qFactor >= 1 && b.qFactor <= 255;
    bool preset = b.qFactor >= -9 && b.qFactor <= -1;
    if (!numeric && !preset) __builtin_trap();
    if ((b.formatFlags & ~QF_KIND_MASK) != (before.formatFlags & ~QF_KIND_MASK)) __builtin_trap();
    if ((flags & ~SETTINGS_RGB) != 0x00FF || b.terminator != 0) __builtin_trap();
    if (b.radioIndex != before.radioIndex || b.sliderPosition != before.sliderPosition ||
        b.confirmed != before.confirmed)
        __builtin_trap();

    char out[kQFactorStringLength + 1];
    EncodeQFactorString(&b, flags, out);
    if (std::strlen(out) != kQFactorStringLength) __builtin_trap();
    QFactorBlock again = before;
    uint16_t flags2 = 0x00FF;
    DecodeQFactorString(out, &again, &flags2);
    // A preset is read back only with the own format; otherwise the value stays.
    bool kept = (b.formatFlags & QF_VORN) || numeric;
    if (kept && again.qFactor != b.qFactor) __builtin_trap();
    if (again.formatFlags != b.formatFlags || flags2 != flags) __builtin_trap();
    // presetName from its first NUL on is written, and read back, as blanks.
    bool nul = false;
    for (int i = 0; i < 3; ++i) {
        nul = nul || b.presetName[i] == 0;
        if (again.presetName[i] != (nul ? ' ' : b.presetName[i])) __builtin_trap();
    }
    return 0;
}
