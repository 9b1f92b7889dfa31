// The programs' compiled-in resources: lookup by module, type and name or id.
#include <cstring>
#include <strings.h>
#include <vector>

#include "platform/user.h"

namespace {
// Keeps the resource tables that programs register and finds an entry's data by module, type and
// name. Only the pointer to a table is stored, so the table must stay in place after
// RegisterResources. LoadString is a FindResourceData lookup followed by a bounded copy.
struct Registered {
    HINSTANCE instance;
    const ResourceEntry* table;
    int count;
};
std::vector<Registered> s_tables;

bool resource_same_name(LPCSTR a, LPCSTR b) {
    // An integer id is a small number in a pointer's place and must not be read as text. Ids
    // compare by value, and an id never equals a string.
    if (IS_INTRESOURCE(a) || IS_INTRESOURCE(b)) return a == b;
    return strcasecmp(a, b) == 0;
}
}  // namespace

void RegisterResources(HINSTANCE instance, const ResourceEntry* table, int count) {
    if (table == nullptr || count <= 0) return;
    s_tables.push_back(Registered{instance, table, count});
    for (int i = 0; i < count; ++i)
        if (table[i].type == RT_CURSOR && table[i].data)
            RegisterCursorResources(instance, static_cast<const CursorResource*>(table[i].data), 1);
}

const void* FindResourceData(HINSTANCE instance, WORD type, LPCSTR name) {
    if (name == nullptr) return nullptr;
    // Tables registered later win, so a program can override a default.
    for (auto it = s_tables.rbegin(); it != s_tables.rend(); ++it) {
        // Instance 0 searches the tables of every module.
        if (it->instance != instance && instance != 0) continue;
        for (int i = 0; i < it->count; ++i)
            if (it->table[i].type == type && resource_same_name(it->table[i].name, name)) return it->table[i].data;
    }
    return nullptr;
}

int LoadString(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    // Emptied first, so a missing string leaves valid empty text behind.
    buffer[0] = 0;
    const char* s = static_cast<const char*>(FindResourceData(instance, RT_STRING, MAKEINTRESOURCE(WORD(id))));
    if (s == nullptr) return 0;
    size_t n = std::min(std::strlen(s), size_t(size - 1));
    std::memcpy(buffer, s, n);
    buffer[n] = 0;
    return int(n);
}
