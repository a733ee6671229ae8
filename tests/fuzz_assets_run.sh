#!/bin/sh
# Runs one of the asset fuzz targets for a bounded time from a small seed corpus made here:
# the demo's data file unpacked (datafile), small BMPs of every kind read (bmp), or small
# pictures of every format read (image) or of one (png, jpeg, gif), written by ImageMagick.
# Usage: fuzz_assets_run.sh FUZZER SECONDS datafile|bmp|image|png|jpeg|gif [NUVOLA_DAT]
set -eu
fuzzer=$1
seconds=$2
kind=$3
dir=$(mktemp -d /tmp/nuvola-fuzz-XXXXXX)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/corpus"
picture="-size 13x7 gradient:red-blue -fill white -draw 'point 3,3'"
make() { eval convert "$picture" "$@"; }
case $kind in
datafile)
  tail -c +5 "$4" > "$dir/corpus/nuvola"  # past the "slh." magic
  ;;
bmp)
  make -alpha off -colors 2 -type palette -compress none "BMP2:$dir/corpus/os2-1.bmp"
  make -alpha off -colors 200 -type palette -compress none "BMP2:$dir/corpus/os2-8.bmp"
  make -alpha off -type truecolor "BMP2:$dir/corpus/os2-24.bmp"
  make -alpha off -colors 16 -type palette -compress none "BMP3:$dir/corpus/4.bmp"
  make -alpha off -type truecolor "BMP3:$dir/corpus/24.bmp"
  make -alpha off -define bmp:subtype=RGB555 "BMP3:$dir/corpus/555.bmp"
  make -alpha off -define bmp:subtype=RGB565 "BMP:$dir/corpus/565.bmp"
  make -alpha set -channel A -evaluate set 50% -type truecoloralpha "BMP:$dir/corpus/32.bmp"
  ;;
image)
  make -alpha set -channel A -evaluate set 50% "PNG32:$dir/corpus/a.png"
  make -colors 8 "PNG8:$dir/corpus/b.png"
  make -interlace PNG "PNG24:$dir/corpus/c.png"
  make -colors 8 "GIF:$dir/corpus/d.gif"
  make -depth 8 "PPM:$dir/corpus/e.ppm"
  make -colorspace Gray "PGM:$dir/corpus/f.pgm"
  make -compress RLE "TGA:$dir/corpus/g.tga"
  make "PPM:$dir/corpus/h.ppm"
  make -colors 16 -type palette -compress none "BMP2:$dir/corpus/i.bmp"
  ;;
png)
  make -alpha set -channel A -evaluate set 50% "PNG32:$dir/corpus/a.png"
  make -colors 8 "PNG8:$dir/corpus/b.png"
  make -interlace PNG "PNG24:$dir/corpus/c.png"
  make -depth 16 "PNG64:$dir/corpus/d.png"
  make -colorspace Gray -depth 2 -define png:bit-depth=2 -define png:color-type=0 "PNG:$dir/corpus/e.png"
  make -colorspace Gray -depth 16 -interlace PNG -define png:color-type=4 "PNG:$dir/corpus/f.png"
  ;;
jpeg)
  make -quality 90 "JPEG:$dir/corpus/a.jpg"
  make -interlace JPEG "JPEG:$dir/corpus/b.jpg"
  make -colorspace Gray "JPEG:$dir/corpus/c.jpg"
  make -sampling-factor 1x1 -define jpeg:restart-interval=1 "JPEG:$dir/corpus/d.jpg"
  ;;
gif)
  make -colors 8 "GIF:$dir/corpus/a.gif"
  make -colors 8 -interlace GIF "GIF:$dir/corpus/b.gif"
  make -fuzz 30% -transparent red -colors 8 "GIF:$dir/corpus/c.gif"
  ;;
*) echo "unknown kind $kind" >&2; exit 2 ;;
esac
cd "$dir"
"$fuzzer" -max_total_time="$seconds" -timeout=10 -max_len=8192 -rss_limit_mb=1024 -print_final_stats=1 corpus
