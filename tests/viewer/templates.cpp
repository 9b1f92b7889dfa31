// The viewer's dialog templates, each pinned by a hash of all its bytes.
#include <gtest/gtest.h>

#include "tests/support/dlghash.h"
#include "viewer/viewer_int.h"

namespace {

const dlghash::Pinned kPinned[] = {
    {"FileOpenDlg", 0x7C578F23E0252521ull}, {"SaveDialog", 0x52BD25B645EAE848ull}, {"Information", 0x97AC8252DC0E4FFCull},
    {"SequenceDlg", 0x1926736A3BD8BB3Full}, {"Rotate", 0x6624D0FE12BA518Eull}, {"Intensity", 0xF145A4F199E412D9ull},
    {"ImageInfo", 0x4D5A040F894525B8ull}, {"CancelDlg", 0xF3DC258B45C6938Bull}, {"QFactor", 0x0DBB117D78012561ull},
};

TEST(ViewerTemplates, EveryDialogAsPinned) { dlghash::ExpectPinned(RegisterViewerResources, kPinned); }

}  // namespace
