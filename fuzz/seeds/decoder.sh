#!/bin/sh
# Seeds for fuzz_decoder: our parameter bytes followed by the entropy-coded
# data of small cjpeg streams (Annex K-like tables), plus a few hand-made ones.
set -e
dir=${1:?usage: decoder.sh DIR}
mkdir -p "$dir"
python3 - "$dir" <<'PY'
import os, subprocess, sys, tempfile, struct
out = sys.argv[1]

def entropy(jpg):
    i = 2
    while i + 4 <= len(jpg):
        m, n = jpg[i + 1], (jpg[i + 2] << 8) | jpg[i + 3]
        if m == 0xDA:
            data = jpg[i + 2 + n:]
            return data[:-2] if data.endswith(b'\xff\xd9') else data
        i += 2 + n
    return b''

def ppm(w, h):
    px = bytearray()
    for y in range(h):
        for x in range(w):
            px += bytes(((x * 7 + y * 3) & 255, (x * y) & 255, (255 - x * 5) & 255))
    return b'P6 %d %d 255\n' % (w, h) + bytes(px)

cases = [  # name, w, h, layout byte, restart, cjpeg options
    ('2x1', 32, 16, 0, 0, '-sample 2x1'),
    ('1x1', 24, 24, 1, 0, '-sample 1x1'),
    ('2x2', 33, 17, 2, 0, '-sample 2x2'),
    ('4x1', 40, 8, 3, 0, '-sample 4x1'),
    ('1x1-restart2', 40, 16, 1, 2, '-sample 1x1 -restart 2B'),
    ('grey', 16, 16, 0x81, 0, '-grayscale'),
    ('2x1-lines', 48, 16, 0x40, 0, '-sample 2x1'),
]
with tempfile.TemporaryDirectory() as t:
    for name, w, h, lay, rst, opts in cases:
        src = os.path.join(t, 'in.ppm')
        with open(src, 'wb') as f:
            f.write(ppm(w, h))
        jpg = subprocess.run(['cjpeg', '-baseline', '-quality', '50'] + opts.split() + [src],
                             check=True, capture_output=True).stdout
        head = struct.pack('<HHBBBB', w, h, lay, rst | 0x30, 0xF8, 2)
        with open(os.path.join(out, name), 'wb') as f:
            f.write(head + entropy(jpg))
# over-filled DC table, corrupt AC table, zero quantiser, huge sizes
bad_dc = bytes([12] + [0] * 15 + list(range(12)))
with open(os.path.join(out, 'overfull-dc'), 'wb') as f:
    f.write(struct.pack('<HHBBBB', 16, 8, 0, 0, 1, 2) + bad_dc + b'\x55' * 64)
with open(os.path.join(out, 'corrupt-ac'), 'wb') as f:
    f.write(struct.pack('<HHBBBB', 16, 8, 1, 0, 2, 2) + bytes(range(178)) + b'\xff\xd0' * 8)
with open(os.path.join(out, 'zero-quant'), 'wb') as f:
    f.write(struct.pack('<HHBBBB', 8, 8, 1, 0, 4, 2) + bytes(64) + b'\x12\x34')
with open(os.path.join(out, 'wide'), 'wb') as f:
    f.write(struct.pack('<HHBBBB', 65535, 16, 0, 0, 0, 0x82) + b'\xaa' * 32)
with open(os.path.join(out, 'zero-size'), 'wb') as f:
    f.write(struct.pack('<HHBBBB', 0, 0, 0, 0, 0, 2) + b'\xaa' * 8)
PY
