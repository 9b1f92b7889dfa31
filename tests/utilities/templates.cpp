// The utilities program's dialog templates, each pinned by a hash of all its bytes.
#include <gtest/gtest.h>

#include "tests/support/dlghash.h"
#include "utilities/utility.h"

namespace {

// One test hands RegisterUtilityResources and this table of names and hashes to
// dlghash::ExpectPinned. A deliberate change to a template therefore needs its entry here changed
// too, and a template that is renamed needs its new name in the table.
const dlghash::Pinned kPinned[] = {
    {"SaveAsBit", 0xE1D9DBBE52D57173ull}, {"SaveAsComp", 0x5D70898BF35947DEull}, {"CopyFile", 0x59FA87906B2D7FFDull},
    {"RenameFile", 0x4CD8D061416156ABull}, {"BitComp", 0x82DD9DD17538371Bull}, {"SaveDecomp", 0x5E1D9E719671CAA2ull},
    {"CaptureVGA", 0x0155D92D0990F0F3ull}, {"QFactor", 0xB4F7BFE9D6EFB73Full}, {"FileInfo", 0x7C123A6396A79CD8ull},
    {"CompData", 0x136071C06EB0357Bull}, {"VideoDlg", 0xA3EC42FEF1885C5Dull}, {"Profile", 0x88D68E159128403Bull},
    {"DITHER", 0x292BB7AAFDADD0C9ull}, {"INTENSITY", 0xCC71D08C6D582034ull}, {"ROTATE", 0xA6AB66923D23291Cull},
    {"PALETTE", 0xA4EEE85A5CE245C8ull},
};

TEST(UtilityTemplates, EveryDialogAsPinned) { dlghash::ExpectPinned(RegisterUtilityResources, kPinned); }

}  // namespace
