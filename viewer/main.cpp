// VORNVIEW's start: the platform runs ViewerMain; the host's exit status
// says whether the program got as far as its first window.
#include "viewer/viewer_int.h"

int main(int argc, char** argv) {
    PlatformRunProgram(argc, argv, ViewerMain);
    return ViewerFrameWasCreated() ? 0 : 1;
}
