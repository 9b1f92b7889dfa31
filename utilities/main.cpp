// What the runtime's start-up did: start the platform, run the program.
#include "utilities/utility.h"

int main(int argc, char** argv) {
    PlatformRunProgram(argc, argv, UtilityMain);
    return UtilityWindowWasCreated() ? 0 : 1;
}
