// File-information probe: recognises every supported format by content.
#pragma once

#include "imagelib/imagelib.h"

// 1 recognised, ERR_OPEN, ERR_READ (empty file) or ERR_FORMAT (nothing matched).
int16_t GetFileInfo(const char* path, ImageFileInfo* info);
// width x height x bits / 8 in integer arithmetic (rows not rounded).
int32_t ComputeImageSize(int32_t width, int32_t height, int32_t bits);

// The probes: 1 when they recognise the file and filled info, 0 otherwise.
// Buffer probes take the first bytes of the file (at least 18 of them readable).
int16_t CheckTargaHeader(const uint8_t* header);   // the 18-byte Targa header
int16_t ProbeTarga(const uint8_t* buffer, ImageFileInfo* info);
int16_t ProbeBmp(const uint8_t* buffer, ImageFileInfo* info);
int16_t ProbePcx(const uint8_t* buffer, ImageFileInfo* info);
int16_t ProbeTiff(HFILE file, ImageFileInfo* info);
int16_t ProbeGif(HFILE file, ImageFileInfo* info);
int16_t ProbeCompressedFile(const uint8_t* buffer, ImageFileInfo* info);
int16_t ProbeMetafile(HFILE file, const uint8_t* buffer, ImageFileInfo* info);
int16_t ProbeEps(const char* text, ImageFileInfo* info);   // zero-terminated text
int16_t ProbeJpeg(HFILE file, const uint8_t* buffer, ImageFileInfo* info);

// Helpers.
// 1 with the SOF0 size (or 1 and no size when none was found), ERR_SEEK when a
// segment length is out of range (the file is then not taken for JPEG).
int16_t ReadJpegSize(HFILE file, int16_t* width, int16_t* height);
// 1 with the size from the placeable header or the window/viewport extents; ERR_READ.
int16_t ReadMetafileSize(HFILE file, int16_t* width, int16_t* height);
// Passes over extensions ("!" already read); the first other byte, or -1 at the end.
int16_t SkipGifExtensions(HFILE file);
bool IsTemplateBoxLine(const char* line);
bool IsBoundingBoxLine(const char* line);
// Skips blanks, takes an optional sign and decimal digits; returns the position after.
const char* ParseDecimal(const char* text, int32_t* out);
// Little-endian values at a file offset; 0 when the seek or read fails.
uint16_t ReadWordAt(HFILE file, int32_t offset);
uint32_t ReadLongAt(HFILE file, int32_t offset);

// Module-level results of the JPEG probe, kept for the JPEG reader.
int16_t GetJpegProbeComponents();          // components of the last SOF0 seen
void ClearJpegProbeComponents();           // the decoder's reset clears it
bool GetShortDqtLengthSeen();              // a DQT length counted only one table
