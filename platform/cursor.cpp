// Cursor bookkeeping; a windowing backend shows the current cursor.
#include "platform/user.h"

#include <cstring>
#include <string>
#include <vector>

namespace {
std::vector<std::string> g_cursor_names(1);  // handle 0 is no cursor
HCURSOR g_current_cursor = 0;
}  // namespace

HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name) {
    // Integer resource ids arrive as small pointer values.
    std::string key = (reinterpret_cast<uintptr_t>(name) < 0x10000)
                          ? "#" + std::to_string(reinterpret_cast<uintptr_t>(name))
                          : std::string(name);
    for (size_t i = 1; i < g_cursor_names.size(); ++i)
        if (g_cursor_names[i] == key) return HCURSOR(i);
    if (g_cursor_names.size() > 0xFFFF) return 0;
    g_cursor_names.push_back(key);
    return HCURSOR(g_cursor_names.size() - 1);
}

HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR previous = g_current_cursor;
    g_current_cursor = cursor;
    return previous;
}
