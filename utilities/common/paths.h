// Path and name routines of the programs (DOS 8.3 names, "\" and ":"
// separators), the file copy with its replace question, and DOS renaming.
// Every routine that writes a buffer is given its size and refuses (FALSE or
// 0, buffer untouched) what would not fit.
#pragma once

#include <cstdint>

#include "platform/kernel.h"
#include "platform/user.h"

// The eight listed types' extensions in key order (TGA, CMP, TIF, GIF, PCX,
// BMP, JFIF, JTIF), three letters and a NUL each.
typedef char ExtensionList[8][4];
// The viewer's fixed list.
extern const ExtensionList kFixedExtensions;

// The text after the last "\", "]" or ":" (the whole path when none).
BOOL GetPathTail(char* out, uint16_t outSize, const char* path);
// Ends directory (of directorySize bytes) with "\" unless it ends in "\" or ":", then out := directory + name.
int16_t JoinPath(char* directory, uint16_t directorySize, const char* name, char* out, uint16_t outSize);
// name := the text after the last "\" or ":", directory := the text up to and
// including it (empty when none); the path is cut after the separator.
int16_t SplitPath(char* path, char* directory, uint16_t directorySize, char* name, uint16_t nameSize);
BOOL IsValidFileName(const char* path);
BOOL IsFileNameChar(char c);
// out := the text after the last "]" or ":", or the whole path; returns path.
const char* StripPathPrefix(const char* path, char* out, uint16_t outSize);
// The target for source under directory and a name or pattern ("*", "?").
BOOL MakeTargetName(char* out, uint16_t outSize, const char* directory, const char* pattern, const char* source);
// out := name with the extension of the type; a null or empty name is "*.".
// The name is cut at the last "." after its last "\", "/" or ":". One routine,
// the extension list as its parameter; out may be name itself.
BOOL SetExtensionFromList(const ExtensionList* list, const char* name, char* out, uint16_t outSize, uint8_t type);
// The utilities program's form: the configured extensions of the settings block.
BOOL SetExtensionForType(const char* name, char* out, uint16_t outSize, uint8_t type);
// The viewer's form: the fixed list.
BOOL ViewerSetExtensionForType(const char* name, char* out, uint16_t outSize, uint8_t type);
BOOL HasWildcard(const char* text);
BOOL IsBlank(const char* text);
// Copies source to target through a temporary file beside the target: 1,
// 0 when the user declined to replace, or ERR_OPEN, ERR_CREATE (also for a
// copy onto itself), ERR_NO_MEMORY, ERR_READ, ERR_WRITE. On failure the
// target is as it was.
int16_t CopyImageFile(const char* target, const char* source);
BOOL FileExists(const char* path);
BOOL RenameDosFile(const char* newPath, const char* oldPath);
void UnpackDosTime(uint16_t dosTime, int16_t* hour, int16_t* minute, int16_t* seconds);
// Index of the last c among the first n characters (stopping at a NUL), or n.
int16_t FindLastChar(const char* text, char c, int16_t n);
// Whether two paths (DOS or host) name the same file, compared fully qualified and case-folded.
BOOL IsSameFilePath(const char* a, const char* b);
