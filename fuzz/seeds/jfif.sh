#!/usr/bin/env bash
# fuzz/seeds/jfif.sh DIR -- seeds for fuzz_jfif: small JFIF files from our own
# writer (1x1, 2x2, 2x1, grey) and from cjpeg and ImageMagick (sampling,
# restarts, optimised tables, comments, progressive and arithmetic refusals).
set -euo pipefail
dir=${1:?usage: jfif.sh DIR}
mkdir -p "$dir"
python3 - "$dir" <<'PY'
import base64, os, sys
seeds = {
    'ours-1x1': '/9j/4AAQSkZJRgABAAAAAAAAAAD//gAfVk9STiBiYXNlbGluZSBKUEVHIGNvZGVyIDEuMQD/2wCEABALDA4MChAODQ4SERATGCgaGBYWGDEjJR0oOjM9PDkzODdASFxOQERXRTc4UG1RV19iZ2hnPk1xeXBkeFxlZ2MBERISGBUYLxoaL2NCOEJjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY//EAaIAAAEFAQEBAQEBAAAAAAAAAAABAgMEBQYHCAkKCwEAAwEBAQEBAQEBAQAAAAAAAAECAwQFBgcICQoLEAACAQMDAgQDBQUEBAAAAX0BAgMABBEFEiExQQYTUWEHInEUMoGRoQgjQrHBFVLR8CQzYnKCCQoWFxgZGiUmJygpKjQ1Njc4OTpDREVGR0hJSlNUVVZXWFlaY2RlZmdoaWpzdHV2d3h5eoOEhYaHiImKkpOUlZaXmJmaoqOkpaanqKmqsrO0tba3uLm6wsPExcbHyMnK0tPU1dbX2Nna4eLj5OXm5+jp6vHy8/T19vf4+foRAAIBAgQEAwQHBQQEAAECdwABAgMRBAUhMQYSQVEHYXETIjKBCBRCkaGxwQkjM1LwFWJy0QoWJDThJfEXGBkaJicoKSo1Njc4OTpDREVGR0hJSlNUVVZXWFlaY2RlZmdoaWpzdHV2d3h5eoKDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uLj5OXm5+jp6vLz9PX29/j5+v/AABEIABAAGAMBEQACEQEDEQH/2gAMAwEAAhEDEQA/AMbTouldpyHUadF0oATX5dtikQbBmk6Y6qP/AK+2vmaMvbYqdXddPyX4HuZVSvU5mtl+L/pmJp0XSvpjwzprNNseRXJjajpYeUl/V9Coq7MHxLO/2qRQGAhjCj5u7c59uo/KvMy2muVPue/SfsMDKot3/wAN+G4A/9k=',
    'ours-2x1': '/9j/4AAQSkZJRgABAAAAAAAAAAD//gAfVk9STiBiYXNlbGluZSBKUEVHIGNvZGVyIDEuMQD/2wCEABALDA4MChAODQ4SERATGCgaGBYWGDEjJR0oOjM9PDkzODdASFxOQERXRTc4UG1RV19iZ2hnPk1xeXBkeFxlZ2MBERISGBUYLxoaL2NCOEJjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY//EAaIAAAEFAQEBAQEBAAAAAAAAAAABAgMEBQYHCAkKCwEAAwEBAQEBAQEBAQAAAAAAAAECAwQFBgcICQoLEAACAQMDAgQDBQUEBAAAAX0BAgMABBEFEiExQQYTUWEHInEUMoGRoQgjQrHBFVLR8CQzYnKCCQoWFxgZGiUmJygpKjQ1Njc4OTpDREVGR0hJSlNUVVZXWFlaY2RlZmdoaWpzdHV2d3h5eoOEhYaHiImKkpOUlZaXmJmaoqOkpaanqKmqsrO0tba3uLm6wsPExcbHyMnK0tPU1dbX2Nna4eLj5OXm5+jp6vHy8/T19vf4+foRAAIBAgQEAwQHBQQEAAECdwABAgMRBAUhMQYSQVEHYXETIjKBCBRCkaGxwQkjM1LwFWJy0QoWJDThJfEXGBkaJicoKSo1Njc4OTpDREVGR0hJSlNUVVZXWFlaY2RlZmdoaWpzdHV2d3h5eoKDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uLj5OXm5+jp6vLz9PX29/j5+v/AABEIABAAGAMBIQACEQEDEQH/2gAMAwEAAhEDEQA/AMbTouldRp0XSu05BNfl22KRBsGaTpjqo/8Ar7awPKrwsM+aLn3bZ9ZlseXDrzJNOi6V01mm2PIr168uSlKS6Jnyi3MHxLO/2qRQGAhjCj5u7c59uo/Kud8yf/ntJ/30a5MBTj7BXR6eLq1KUacISa92+jtuAP/Z',
    'ours-2x2': '/9j/4AAQSkZJRgABAAAAAAAAAAD//gAfVk9STiBiYXNlbGluZSBKUEVHIGNvZGVyIDEuMQD/2wCEABALDA4MChAODQ4SERATGCgaGBYWGDEjJR0oOjM9PDkzODdASFxOQERXRTc4UG1RV19iZ2hnPk1xeXBkeFxlZ2MBERISGBUYLxoaL2NCOEJjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY//EAaIAAAEFAQEBAQEBAAAAAAAAAAABAgMEBQYHCAkKCwEAAwEBAQEBAQEBAQAAAAAAAAECAwQFBgcICQoLEAACAQMDAgQDBQUEBAAAAX0BAgMABBEFEiExQQYTUWEHInEUMoGRoQgjQrHBFVLR8CQzYnKCCQoWFxgZGiUmJygpKjQ1Njc4OTpDREVGR0hJSlNUVVZXWFlaY2RlZmdoaWpzdHV2d3h5eoOEhYaHiImKkpOUlZaXmJmaoqOkpaanqKmqsrO0tba3uLm6wsPExcbHyMnK0tPU1dbX2Nna4eLj5OXm5+jp6vHy8/T19vf4+foRAAIBAgQEAwQHBQQEAAECdwABAgMRBAUhMQYSQVEHYXETIjKBCBRCkaGxwQkjM1LwFWJy0QoWJDThJfEXGBkaJicoKSo1Njc4OTpDREVGR0hJSlNUVVZXWFlaY2RlZmdoaWpzdHV2d3h5eoKDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uLj5OXm5+jp6vLz9PX29/j5+v/AABEIABAAGAMBIgACEQEDEQH/2gAMAwEAAhEDEQA/AMbTouldRp0XSsPTouldNZptjyK6pzUIuT6HItSpr8u2xSINgzSdMdVH/wBfbWB5VXPEs7/apFAYCGMKPm7tzn26j8q53zJ/+e0n/fRry8HRlOnzvd6/efQU8XDBUowau2r/AHj/2Q==',
    'ours-grey': '/9j/4AAQSkZJRgABAAAAAAAAAAD//gAfVk9STiBiYXNlbGluZSBKUEVHIGNvZGVyIDEuMQD/2wBDABALDA4MChAODQ4SERATGCgaGBYWGDEjJR0oOjM9PDkzODdASFxOQERXRTc4UG1RV19iZ2hnPk1xeXBkeFxlZ2P/xADSAAABBQEBAQEBAQAAAAAAAAAAAQIDBAUGBwgJCgsQAAIBAwMCBAMFBQQEAAABfQECAwAEEQUSITFBBhNRYQcicRQygZGhCCNCscEVUtHwJDNicoIJChYXGBkaJSYnKCkqNDU2Nzg5OkNERUZHSElKU1RVVldYWVpjZGVmZ2hpanN0dXZ3eHl6g4SFhoeIiYqSk5SVlpeYmZqio6Slpqeoqaqys7S1tre4ubrCw8TFxsfIycrS09TV1tfY2drh4uPk5ebn6Onq8fLz9PX29/j5+v/AAAsIABAAGAEBEQD/2gAIAQEAAD8A5bTouldRp0XSuo06LpXnenRdK6jToulaWs3L6f4bvbmMNvEexSrbSpYhQwPtnP4U/9k=',
}
for name, data in seeds.items():
    with open(os.path.join(sys.argv[1], name + '.jff'), 'wb') as f:
        f.write(base64.b64decode(data))
PY

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$tmp/s.ppm" <<'PY'
import sys
w, h = 24, 16
px = bytes((x * 10 + y * 3 + c * 40) % 256 for y in range(h) for x in range(w) for c in range(3))
open(sys.argv[1], 'wb').write(b'P6 %d %d 255\n' % (w, h) + px)
PY
if command -v cjpeg >/dev/null; then
  for opt in "-sample 2x2" "-sample 2x1" "-sample 1x1" "-sample 4x1" "-sample 1x2" "-grayscale" \
             "-restart 1" "-optimize" "-quality 5 -baseline" "-quality 100" "-progressive" "-arithmetic" "-rgb"; do
    cjpeg $opt "$tmp/s.ppm" > "$dir/cjpeg$(echo "$opt" | tr -c 'a-z0-9' '_').jpg"
  done
  if command -v wrjpgcom >/dev/null; then
    cjpeg "$tmp/s.ppm" | wrjpgcom -comment "made by a peer" > "$dir/cjpeg-comment.jpg"
  fi
fi
if command -v convert >/dev/null; then
  convert "$tmp/s.ppm" -quality 80 "$dir/im-q80.jpg"
fi
