#!/usr/bin/env bash
# fuzz/seeds/ccitt.sh DIR -- seeds for fuzz_ccitt: strips coded by libtiff's own
# compression-2 coder (through its shared library), each behind the harness's
# 3-byte header (width, row count); a few hand-made strips when libtiff is absent.
set -euo pipefail
dir=${1:?usage: ccitt.sh DIR}
mkdir -p "$dir"
python3 - "$dir" <<'PY'
import ctypes, os, random, sys
d = sys.argv[1]
def seed(name, width, rows, strip):
    open(os.path.join(d, name), 'wb').write(bytes([width & 255, width >> 8, rows - 1]) + strip)
seed('white0', 0, 1, bytes([0x35]))
seed('eol', 100, 1, bytes([0x00, 0x10, 0x00, 0x10]))
try:
    lt = ctypes.CDLL('libtiff.so.6')
except OSError:
    sys.exit(0)
lt.TIFFOpen.restype = ctypes.c_void_p
lt.TIFFOpen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
lt.TIFFRawStripSize.restype = ctypes.c_int64
lt.TIFFReadRawStrip.restype = ctypes.c_int64
rnd = random.Random(5)
tmp = os.path.join(d, 'tmp.tif')
for width, rows in ((1, 3), (8, 4), (100, 8), (1728, 6), (2700, 4), (300, 20)):
    rb = (width + 7) // 8
    t = ctypes.c_void_p(lt.TIFFOpen(tmp.encode(), b'w'))
    for tag, v in ((256, width), (257, rows), (258, 1), (277, 1), (259, 2), (262, 0), (278, rows)):
        lt.TIFFSetField(t, ctypes.c_uint32(tag), ctypes.c_int(v))
    for y in range(rows):
        row = bytearray(rb)
        x = 0
        black = y % 3 == 0
        while x < width:
            n = rnd.choice((1, 2, 5, 20, 64, 200, 2600))
            if black:
                for i in range(x, min(width, x + n)): row[i // 8] |= 0x80 >> (i % 8)
            x += n; black = not black
        lt.TIFFWriteScanline(t, ctypes.create_string_buffer(bytes(row), rb), ctypes.c_uint32(y), ctypes.c_uint16(0))
    lt.TIFFClose(t)
    t = ctypes.c_void_p(lt.TIFFOpen(tmp.encode(), b'r'))
    size = lt.TIFFRawStripSize(t, ctypes.c_uint32(0))
    buf = ctypes.create_string_buffer(size)
    got = lt.TIFFReadRawStrip(t, ctypes.c_uint32(0), buf, ctypes.c_int64(size))
    lt.TIFFClose(t)
    seed('peer_%d_%d' % (width, rows), width, rows, buf.raw[:got])
os.remove(tmp)
PY
