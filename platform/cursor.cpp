// Cursors and icons: system cursors by id, the programs' named cursors, and
// the one global cursor shape that a backend shows.
#include <cstring>
#include <string>
#include <vector>

#include "platform/wnd.h"

namespace {
struct CursorEntry {
    std::string key;
    const CursorResource* picture;   // null: a system cursor or a name without a picture
};
std::vector<CursorEntry> s_cursors(1);   // handle 0 is no cursor
HCURSOR s_current_cursor = 0;
int s_show_count = 0;

std::string cursor_key(HINSTANCE instance, LPCSTR name) {
    // Integer resource ids arrive as small pointer values.
    if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<uintptr_t>(name));
    return std::string(name);
}

HCURSOR cursor_find_or_add(const std::string& key, const CursorResource* picture) {
    for (size_t i = 1; i < s_cursors.size(); ++i) {
        if (s_cursors[i].key != key) continue;
        if (picture) s_cursors[i].picture = picture;
        return HCURSOR(i);
    }
    if (s_cursors.size() > 0xFFFF) return 0;
    s_cursors.push_back(CursorEntry{key, picture});
    return HCURSOR(s_cursors.size() - 1);
}
}  // namespace

HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name) {
    if (name == nullptr) return 0;
    return cursor_find_or_add(cursor_key(instance, name), nullptr);
}

void RegisterCursorResources(HINSTANCE instance, const CursorResource* table, int count) {
    for (int i = 0; table && i < count; ++i)
        if (table[i].name) cursor_find_or_add(cursor_key(instance, table[i].name), &table[i]);
}

// The picture behind a cursor handle, or null (system cursors).
const CursorResource* CursorPicture(HCURSOR cursor, std::string* key) {
    if (cursor == 0 || cursor >= s_cursors.size()) return nullptr;
    if (key) *key = s_cursors[cursor].key;
    return s_cursors[cursor].picture;
}

HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR previous = s_current_cursor;
    s_current_cursor = cursor;
    if (previous != cursor && ActiveBackend()->set_cursor) ActiveBackend()->set_cursor(cursor);
    return previous;
}

HCURSOR GetCursor() { return s_current_cursor; }

int ShowCursor(BOOL show) { return show ? ++s_show_count : --s_show_count; }

HICON LoadIcon(HINSTANCE instance, LPCSTR name) {
    // System icons, and the program's own; a missing icon is simply no icon.
    if (instance == 0 && IS_INTRESOURCE(name) && reinterpret_cast<uintptr_t>(name) >= 32512)
        return HICON(reinterpret_cast<uintptr_t>(name) & 0xFFFF);
    static std::vector<const void*> icons(1);
    const void* data = FindResourceData(instance, RT_ICON, name);
    if (data == nullptr) return 0;
    for (size_t i = 1; i < icons.size(); ++i)
        if (icons[i] == data) return HICON(i);
    if (icons.size() >= 32512) return 0;
    icons.push_back(data);
    return HICON(icons.size() - 1);
}
