// The link between the programs of one display (or headless session): a
// registry of top-level windows and one datagram socket per process in the
// user's runtime directory; foreign windows appear as local proxy handles,
// messages are posted to them across the link, and WinExec starts a program
// and waits until it is ready.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/user.h"

// Starts a program found in the caller's own directory, else on PATH (never
// the current directory); > 31 on success, 2 when not found, other values
// below 32 for other failures. Returns once the child has a top-level window
// and has reached its message loop, has failed, or a timeout has passed.
UINT WinExec(LPCSTR command_line, UINT show);

// ---- the platform's own hooks ----------------------------------------------------------------
// Called by the message loop: registry upkeep, incoming messages, readiness.
void LinkPoll();
// Waits up to ms for a message from another process; true when one arrived.
bool LinkWait(uint32_t ms);
// Brings the proxies of foreign top-level windows up to date (EnumWindows calls it).
void LinkRefresh();
// Foreign windows: the class name, and posting across the link.
bool LinkIsProxy(HWND window);
int LinkClassName(HWND window, LPSTR buffer, int size);
BOOL LinkPost(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The directory of the registry in use (empty while the link is off).
std::string LinkDirectory();
// One active window across the programs: tells every other program on the
// link that one of ours became active, so that theirs goes inactive.
void LinkAnnounceActive();
// The link's socket to wait on beside the display's, or -1.
int LinkSocket();
// Whether this process is on a link (x11, or headless with a session), so
// that another program may post to it at any time.
bool LinkActive();

// ---- wire formats (bounds-checked parsers, also run by the fuzzer) ---------------------------------
struct LinkWindowEntry {
    HWND hwnd;
    bool visible;
    std::string class_name;
};
// A process's registry file: lines "hwnd visible class". False for anything malformed.
bool LinkParseRegistry(const char* data, size_t size, std::vector<LinkWindowEntry>* out);
struct LinkMessage {
    HWND target;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
constexpr size_t kLinkDatagramSize = 20;
// A datagram: "VLNK", target u16, 0 u16, message u32, wParam u16, 0 u16, lParam i32, little-endian.
bool LinkParseDatagram(const uint8_t* data, size_t size, LinkMessage* out);
void LinkFormatDatagram(const LinkMessage& m, uint8_t out[kLinkDatagramSize]);
