#!/bin/bash
# Reference files for the image file tests, made by tools we did not write: PIL, netpbm,
# libtiff's tiffcp, libjpeg-turbo's cjpeg/djpeg, dcmtk and OpenJPEG's opj_compress. CI lacks
# most of them, so the outputs are committed; run this again only to rebuild them.
#
# Every picture follows one pattern the tests recompute (pattern.h):
#   8-bit:  v(c, x, y) = (x * 7 + y * 13 + c * 50) & 255
#   16-bit: v(c, x, y) = (x * 2111 + y * 1597 + c * 10007) & 65535
#   12-bit: v(x, y)    = (x * 97 + y * 131) % 4096
# on 37 x 21 pixels (odd sizes, not a multiple of tiles or blocks).
set -euo pipefail
cd "$(dirname "$0")"
PY=/usr/bin/python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

$PY - "$tmp" <<'PYEOF'
import sys, struct
import numpy as np
from PIL import Image
tmp = sys.argv[1]
W, H = 37, 21
x, y = np.meshgrid(np.arange(W), np.arange(H))
def p8(c): return ((x * 7 + y * 13 + c * 50) & 255).astype(np.uint8)
def p16(c): return ((x * 2111 + y * 1597 + c * 10007) & 65535).astype(np.uint16)

rgb8 = np.dstack([p8(c) for c in range(3)])
rgba8 = np.dstack([p8(c) for c in range(4)])
Image.fromarray(p8(0), 'L').save('grey8.png')
Image.fromarray(rgb8, 'RGB').save('rgb8.png')
Image.fromarray(rgba8, 'RGBA').save(f'{tmp}/rgba8_plain.png')
Image.fromarray(np.dstack([p8(0), p8(1)]), 'LA').save('ga8.png')
# 1-bit grey: bit set where (x + y) is odd.
Image.fromarray(((x + y) % 2 * 255).astype(np.uint8), 'L').convert('1').save('grey1.png')
# Palette of 4 entries, index (x + 2y) % 4; one file with a transparency chunk.
pal = Image.fromarray(((x + 2 * y) % 4).astype(np.uint8), 'P')
pal.putpalette([10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120])
pal.save('palette.png')
pal.save('palette_trns.png', transparency=bytes([255, 0, 128, 64]))
Image.fromarray(p16(0), 'I;16').save('grey16.png')
Image.fromarray(p8(0), 'L').save('grey8.pgm')
Image.fromarray(rgb8, 'RGB').save('rgb8.ppm')
Image.fromarray(rgb8, 'RGB').save(f'{tmp}/rgb8.ppm')
Image.fromarray(p8(0), 'L').save(f'{tmp}/grey8.pgm')
Image.fromarray(rgb8, 'RGB').save('rgb8.tif')
Image.fromarray(p16(0), 'I;16').save('grey16.tif')
Image.fromarray(rgba8, 'RGBA').save('rgba8.tif')
Image.fromarray(np.zeros((H, W), np.float32), 'F').save('float32.tif')
# 16-bit RGBA PNG by hand: PIL cannot write it, and the layout is simple enough.
import zlib
raw = b''.join(b'\x00' + b''.join(struct.pack('>4H', *(int(p16(c)[j, i]) for c in range(4))) for i in range(W)) for j in range(H))
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
open('rgba16.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, 16, 6, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
# 12-bit grey for JPEG 2000 (maxval 4095) and for dcmtk (little-endian raw words).
v12 = ((x * 97 + y * 131) % 4096).astype(np.uint16)
with open(f'{tmp}/grey12.pgm', 'wb') as f:
    f.write(b'P5\n%d %d\n4095\n' % (W, H)); f.write(v12.astype('>u2').tobytes())
v12.astype('<u2').tofile(f'{tmp}/grey12.raw')
# P5 with a comment line, as netpbm tools accept.
with open('comment.pgm', 'wb') as f:
    f.write(b'P5\n# made by hand\n%d %d\n255\n' % (W, H)); f.write(p8(0).tobytes())
PYEOF

# Interlaced PNG (ImageMagick) of the 8-bit RGB pattern.
convert "$tmp/rgb8.ppm" -interlace PNG interlaced.png
# Tiled and planar-separate TIFF (tiffcp).
tiffcp -t -w 16 -l 16 rgb8.tif tiled.tif
tiffcp -p separate rgb8.tif separate.tif
# JPEG: grey and colour by cjpeg, one with a restart marker every MCU row; djpeg's
# decode is the reference.
cjpeg -quality 85 -grayscale "$tmp/grey8.pgm" > grey8.jpg
cjpeg -quality 85 "$tmp/rgb8.ppm" > rgb8.jpg
cjpeg -quality 85 -restart 1 "$tmp/grey8.pgm" > grey8_restart.jpg
djpeg -pnm grey8.jpg > grey8.jpg.pgm
djpeg -pnm rgb8.jpg > rgb8.jpg.ppm
djpeg -pnm grey8_restart.jpg > grey8_restart.jpg.pgm
# 12-bit JPEG stream (dcmtk extended sequential) and dcmdjpeg's decode of it.
cat > "$tmp/d.dump" <<DUMP
(0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI [1.2.3.4]
(0008,0060) CS [OT]
(0020,000d) UI [1.2.3]
(0020,000e) UI [1.2.3.1]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 21
(0028,0011) US 37
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(7fe0,0010) OW =$tmp/grey12.raw
DUMP
dump2dcm "$tmp/d.dump" "$tmp/d.dcm"
dcmcjpeg +ee "$tmp/d.dcm" "$tmp/c.dcm"
mkdir -p "$tmp/frag" "$tmp/dec"
(cd "$tmp/frag" && dcmdump +W . "$tmp/c.dcm" > /dev/null)
cp "$(ls -S "$tmp"/frag/*.raw | head -1)" grey12.jpg
dcmdjpeg "$tmp/c.dcm" "$tmp/u.dcm"
(cd "$tmp/dec" && dcmdump +W . "$tmp/u.dcm" > /dev/null)
cp "$(ls "$tmp"/dec/*.raw | head -1)" grey12.jpg.raw
# 12-bit and 8-bit RGB JPEG 2000 codestreams by opj_compress (lossless by default).
opj_compress -n 5 -i "$tmp/grey12.pgm" -o grey12.j2k > /dev/null
opj_compress -n 5 -i "$tmp/rgb8.ppm" -o rgb8.j2k > /dev/null
# A JP2-boxed file, which the readers must not take for a codestream.
opj_compress -n 5 -i "$tmp/grey8.pgm" -o grey8.jp2 > /dev/null
# A 12-bit stream with restart markers, from our small reference encoder.
$PY make_jpeg12_restart.py grey12_restart.jpg

# GeoTIFF by GDAL: geographic WGS 84 and UTM zone 33 south, on the 8-bit RGB picture.
gdal_translate -q -a_srs EPSG:4326 -a_ullr -10 50 27 29 rgb8.tif geo_wgs84.tif
gdal_translate -q -a_srs EPSG:32733 -a_ullr 500000 8000000 500370 7999790 rgb8.tif geo_utm33s.tif
rm -f *.aux.xml
# Georeferenced with separate planes: pixels refused, projection must not leak out.
tiffcp -p separate geo_wgs84.tif geo_separate.tif 2>/dev/null
