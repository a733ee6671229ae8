#!/bin/sh
# Runs the decoding-stream fuzz target for a bounded time from a small seed corpus of encoded
# tones (MPEG-1 layer III, MPEG-2 mono, layer II), each behind the eight steering bytes (scan, loop once, seek at poll 5 to a quarter, pause at poll 10).
# Usage: fuzz_almp3_run.sh FUZZER SECONDS
set -eu
fuzzer=$1
seconds=$2
dir=$(mktemp -d /tmp/nuvola-fuzz-XXXXXX)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/corpus"
sox -n -r 44100 -c 2 -b 16 "$dir/a.wav" synth 0.4 sine 440
sox -n -r 22050 -c 1 -b 16 "$dir/b.wav" synth 0.4 sine 440
lame --quiet -b 128 "$dir/a.wav" "$dir/a.mp3"
lame --quiet -b 32 "$dir/b.wav" "$dir/b.mp3"
twolame --quiet -b 192 "$dir/a.wav" "$dir/a.mp2"
for f in a.mp3 b.mp3 a.mp2; do
  { printf '\003\003\000\000\101\205\100\212'; cat "$dir/$f"; } > "$dir/corpus/$f"
done
cd "$dir"
"$fuzzer" -max_total_time="$seconds" -timeout=10 -max_len=65536 -rss_limit_mb=1024 -print_final_stats=1 corpus
