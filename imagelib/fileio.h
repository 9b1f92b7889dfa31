// File and path helpers used by every reader and writer.
#pragma once

#include "imagelib/imagelib.h"

HFILE OpenFileMode(const char* path, uint16_t mode, uint16_t permission);
uint32_t ReadLongBlock(void* buffer, uint16_t count, uint16_t size, HFILE file);
uint32_t WriteLongBlock(const void* buffer, uint16_t count, uint16_t size, HFILE file);
int16_t CloseFile(HFILE file);
int32_t GetFileSizeByName(const char* path);
void GetFileNamePart(const char* path, char* out);   // out holds 13 bytes
int16_t GetFileExtension(const char* name, char* out);   // out holds 4 bytes
int16_t TrimSpaces(char* text);
void SwapWordBytes(const void* source, void* destination, uint16_t byteCount);
