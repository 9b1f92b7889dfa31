// MCU-row decoding: the decoder's set-up tables, the start of each scan or
// tile, the two MCU-row decoders and the decompression run's start and strip
// calls (declared in codec.h).
#pragma once

#include <cstdint>

#include "codec/codec.h"

// The viewer's row consumer: (bitmap, first row, row count, user value) ->
// 1 go on, anything else stops the decoding.
typedef int16_t (*LineCallback)(BitmapHandle* bitmap, uint8_t* rows, uint16_t count, int32_t user);

// Reads a JFIF or JTIF container header into the run's parameters (filling
// the table slots the run points at); installed by the container readers.
typedef int16_t (*ContainerReader)(int16_t container, CodecParameters* params);
void SetContainerReader(ContainerReader reader);

// Decoder words the viewer's path sets besides those of CodecState.
struct DecoderSettings {
    uint16_t scaleMode;             // SCALE_MODE_*
    const uint8_t* columnRepeats;   // one byte per image column
    const uint8_t* rowRepeats;      // one byte per stored row
    LineCallback lineCallback;
    int32_t lineCallbackUser;
    BitmapHandle* lineBitmap;
    int16_t adobeMarker;            // the scan carries an Adobe marker (restarts
                                    // still follow the T.81 count of MCUs)
};
DecoderSettings* GetDecoderSettings();

int16_t SetupDecoderTables(const ScanSetupRecord* setup);
int16_t StartScanDecode();
// rect: visible part of this MCU row relative to its first MCU column and
// first row; rows: one pointer per rectangle row at its left column.
int16_t DecodeMcuRowClipped(const CodecRect* rect, uint8_t** rows);
int16_t DecodeMcuRow(const CodecRect* rect, uint8_t** rows);
