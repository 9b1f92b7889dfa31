// A dialog template as the bytes of every field, item and string, hashed: the
// programs' dialogs are pinned to the byte while their tables are reworked.
#pragma once

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/dialog.h"
#include "platform/user.h"

namespace dlghash {

struct Fnv {
    uint64_t h = 0xCBF29CE484222325ull;
    void Byte(uint8_t b) { h = (h ^ b) * 0x100000001B3ull; }
    void Int(uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) Byte(uint8_t(v >> (8 * i)));
    }
    // A null pointer apart from an empty string.
    void Text(const char* s) {
        if (s == nullptr) return Int(0xFFFF, 2);
        for (; *s; ++s) Byte(uint8_t(*s));
        Byte(0);
    }
};

inline uint64_t TemplateHash(const DialogTemplate& t) {
    Fnv f;
    f.Int(t.style, 4);
    f.Int(uint16_t(t.x), 2), f.Int(uint16_t(t.y), 2), f.Int(uint16_t(t.cx), 2), f.Int(uint16_t(t.cy), 2);
    f.Text(t.caption);
    f.Text(t.face);
    f.Int(t.points, 2);
    f.Int(uint32_t(t.count), 4);
    for (int i = 0; i < t.count; ++i) {
        const DialogItemTemplate& it = t.items[i];
        f.Text(it.class_name);
        f.Int(it.id, 2);
        f.Text(it.text);
        f.Int(it.style, 4);
        f.Int(uint16_t(it.x), 2), f.Int(uint16_t(it.y), 2), f.Int(uint16_t(it.cx), 2), f.Int(uint16_t(it.cy), 2);
    }
    return f.h;
}

struct Pinned {
    const char* name;
    uint64_t hash;
};

// Every named template that the program's registration gives hashes as pinned.
template <size_t N>
void ExpectPinned(void (*registration)(HINSTANCE), const Pinned (&pinned)[N]) {
    const HINSTANCE instance = 7;
    registration(instance);
    for (const Pinned& p : pinned) {
        const auto* t = static_cast<const DialogTemplate*>(FindResourceData(instance, RT_DIALOG, p.name));
        ASSERT_NE(t, nullptr) << p.name;
        char got[24];
        std::snprintf(got, sizeof got, "0x%016" PRIX64, TemplateHash(*t));
        EXPECT_EQ(TemplateHash(*t), p.hash) << p.name << " hashes as " << got;
    }
}

}  // namespace dlghash
