// The link's wire formats from another process: registry files and datagrams.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/link.h"

// Feeds the same bytes to both parsers. An accepted registry may hold only entries with a nonzero
// window and a class name of 1 to 63 characters, and an accepted datagram must format back to the
// same bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<LinkWindowEntry> entries;
    if (LinkParseRegistry(reinterpret_cast<const char*>(data), size, &entries)) {
        for (const LinkWindowEntry& e : entries)
            if (e.hwnd == 0 || e.class_name.empty() || e.class_name.size() > 63) __builtin_trap();
    }
    LinkMessage m;
    if (LinkParseDatagram(data, size, &m)) {
        uint8_t back[kLinkDatagramSize];
        LinkFormatDatagram(m, back);
        // Reads kLinkDatagramSize bytes of the input, so it relies on LinkParseDatagram refusing
        // anything shorter.
        for (size_t i = 0; i < kLinkDatagramSize; ++i)
            if (back[i] != data[i]) __builtin_trap();
    }
    return 0;
}
