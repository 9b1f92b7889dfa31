// Shared by the x11 backend's sources.
#pragma once

#include <X11/Xlib.h>
#include <string>

Display* X11Display();   // null while closed

// The CLIPBOARD selection (selection.cpp).
void X11SelectionClaim();
bool X11SelectionText(std::string* out);
void X11SelectionEvent(XEvent* e);   // SelectionRequest, SelectionClear
void X11SelectionClosed();           // the connection is going away
