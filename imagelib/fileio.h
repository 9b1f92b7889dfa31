// File and path helpers used by every reader and writer.
#pragma once

#include "imagelib/imagelib.h"

// Open-mode bits of OpenFileMode (the runtime library's values).
enum : uint16_t {
    OPEN_READ = 0x0000,
    OPEN_WRITE = 0x0001,
    OPEN_READ_WRITE = 0x0002,
    OPEN_CREATE = 0x0100,
    OPEN_TRUNCATE = 0x0200,
    OPEN_UNTRANSLATED = 0x8000,   // binary; ignored here
};
// Permission bits of OpenFileMode.
enum : uint16_t {
    SHARE_EXCLUSIVE = 0x0080,
    SHARE_DENY_WRITE = 0x0100,
};
// The pairs the library passes.
constexpr uint16_t OPEN_READ_MODE = OPEN_UNTRANSLATED | OPEN_READ;
constexpr uint16_t OPEN_CREATE_MODE = OPEN_UNTRANSLATED | OPEN_CREATE | OPEN_TRUNCATE | OPEN_READ_WRITE;
constexpr uint16_t OPEN_CREATE_WRITE_MODE = OPEN_UNTRANSLATED | OPEN_CREATE | OPEN_TRUNCATE | OPEN_WRITE;

HFILE OpenFileMode(const char* path, uint16_t mode, uint16_t permission);
uint32_t ReadLongBlock(void* buffer, uint16_t count, uint16_t size, HFILE file);
uint32_t WriteLongBlock(const void* buffer, uint16_t count, uint16_t size, HFILE file);
int16_t CloseFile(HFILE file);

// Every file the system writes goes through these: the data goes to a new file
// beside the target, and only once every write and the close have succeeded is
// it renamed over the target in one step. On any failure the new file is removed
// and the target, there or not, stays exactly as it was.
// The new file's handle (read-write), or HFILE_ERROR when none can be created.
HFILE OpenReplaceFile(const char* target);
// Ends the file: with result 1 closes it (checked) and renames it over the
// target, giving 1, ERR_WRITE (the close failed) or ERR_CREATE (the rename
// failed); with any other result, or after FailReplaceFile, removes it and gives
// result (ERR_WRITE when result was 1). A handle not from OpenReplaceFile is only closed.
int16_t CloseReplaceFile(HFILE file, int16_t result);
// Marks the file as failed: its close removes it whatever result is passed.
void FailReplaceFile(HFILE file);
// What the last CloseReplaceFile of this handle gave (for closes that return
// nothing, such as the stream writers'); 1 when none is known.
int16_t GetReplaceFileResult(HFILE file);
int32_t GetFileSizeByName(const char* path);
void GetFileNamePart(const char* path, char* out);   // out holds 13 bytes
int16_t GetFileExtension(const char* name, char* out);   // out holds 4 bytes
int16_t TrimSpaces(char* text);
void SwapWordBytes(const void* source, void* destination, uint16_t byteCount);
