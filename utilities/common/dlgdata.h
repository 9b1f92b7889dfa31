// Dialog templates and strings of the shared dialogs, as data that each
// program's resources register.
#pragma once

#include "platform/dialog.h"
#include "platform/user.h"

// "QFactor" with the utilities program's ids, and the viewer's derived from it.
extern const DialogTemplate kQFactorTemplate;
extern const DialogTemplate kViewerQFactorTemplate;
// The utilities program: the seven file templates, "QFactor" and string entries 1-15.
extern const ResourceEntry kUtilityCommonResources[];
extern const int kUtilityCommonResourceCount;
// The viewer: its "QFactor" and string entries 1-15.
extern const ResourceEntry kViewerCommonResources[];
extern const int kViewerCommonResourceCount;
// String-table texts of the quality boxes, entries 1-15 (index 0 is entry 1).
extern const char* const kQFactorStrings[15];
