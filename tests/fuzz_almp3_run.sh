#!/bin/sh
# Runs a music fuzz target for a bounded time from a small seed corpus of encoded tones (MPEG-1
# layer III CBR and VBR with an Info header, MPEG-2 mono, layer II, one behind an ID3v2 tag).
# The end-to-end target takes each behind its eight steering bytes (scan, loop once, seek at poll 5
# to a quarter, pause at poll 10); the scan target ("scan") behind its one byte (pieces of 8 bytes).
# Usage: fuzz_almp3_run.sh FUZZER SECONDS [scan]
set -eu
fuzzer=$1
seconds=$2
kind=${3:-stream}
dir=$(mktemp -d /tmp/nuvola-fuzz-XXXXXX)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/corpus"
sox -n -r 44100 -c 2 -b 16 "$dir/a.wav" synth 0.4 sine 440
sox -n -r 22050 -c 1 -b 16 "$dir/b.wav" synth 0.4 sine 440
lame --quiet -b 128 "$dir/a.wav" "$dir/a.mp3"
lame --quiet -V 4 --id3v2-only --tt Nuvola "$dir/a.wav" "$dir/v.mp3"
lame --quiet -b 32 "$dir/b.wav" "$dir/b.mp3"
twolame --quiet -b 192 "$dir/a.wav" "$dir/a.mp2"
# The scan target's inputs stay short (a few MPEG frames), so that it runs at speed.
max_len=65536
[ "$kind" = scan ] && max_len=4096
for f in a.mp3 v.mp3 b.mp3 a.mp2; do
  if [ "$kind" = scan ]; then
    { printf '\003'; cat "$dir/$f"; } > "$dir/corpus/$f"
  else
    { printf '\003\003\000\000\101\205\100\212'; cat "$dir/$f"; } > "$dir/corpus/$f"
  fi
done
cd "$dir"
"$fuzzer" -max_total_time="$seconds" -timeout=10 -max_len=$max_len -rss_limit_mb=1024 -print_final_stats=1 corpus
