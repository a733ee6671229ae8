#!/bin/sh
# Runs a decoder fuzz target for a bounded time from a small seed corpus made here: short sox tones
# encoded by oggenc (mono 8 kHz, stereo 44.1 kHz, and a chain of the two) for "vorbis"; WAV files
# of each sample depth and float, without their first 12 bytes, for "wav"; short sox tones encoded
# by flac (8-bit mono, 16-bit stereo with a seek table, 24-bit stereo without one, small blocks)
# for "flac"; short tones encoded by opusenc (mono from 8 kHz, stereo 48 kHz at a low bitrate, and
# a chain of the two) for "opus".
# Usage: fuzz_decoders_run.sh FUZZER SECONDS vorbis|wav|flac|opus
set -eu
fuzzer=$1
seconds=$2
kind=$3
dir=$(mktemp -d /tmp/nuvola-fuzz-XXXXXX)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/corpus"
if [ "$kind" = vorbis ]; then
  sox -R -n -r 8000 -c 1 -b 16 "$dir/a.wav" synth 0.3 sine 440
  sox -R -n -r 44100 -c 2 -b 16 "$dir/b.wav" synth 0.2 sine 300-900 sine 500
  oggenc -Q -q 0 -o "$dir/corpus/a.ogg" "$dir/a.wav"
  oggenc -Q -q 0 -o "$dir/corpus/b.ogg" "$dir/b.wav"
  cat "$dir/corpus/b.ogg" "$dir/corpus/a.ogg" > "$dir/corpus/chain.ogg"
  max_len=32768
elif [ "$kind" = flac ]; then
  sox -R -n -r 8000 -c 1 -b 8 -e unsigned "$dir/a.wav" synth 0.2 sine 440
  sox -R -n -r 44100 -c 2 -b 16 "$dir/b.wav" synth 0.1 sine 300-900 sine 500
  sox -R -n -r 48000 -c 2 -b 24 "$dir/c.wav" synth 0.05 sine 200-2000 sine 700
  flac -s -f -o "$dir/corpus/a.flac" "$dir/a.wav"
  flac -s -f -S 0.02s -o "$dir/corpus/b.flac" "$dir/b.wav"
  flac -s -f --no-seektable --no-padding -b 256 -o "$dir/corpus/c.flac" "$dir/c.wav"
  max_len=32768
elif [ "$kind" = opus ]; then
  sox -R -n -r 8000 -c 1 -b 16 "$dir/a.wav" synth 0.3 sine 440
  sox -R -n -r 48000 -c 2 -b 16 "$dir/b.wav" synth 0.2 sine 300-900 sine 500
  opusenc --quiet --bitrate 12 "$dir/a.wav" "$dir/corpus/a.opus"
  opusenc --quiet --bitrate 24 "$dir/b.wav" "$dir/corpus/b.opus"
  cat "$dir/corpus/b.opus" "$dir/corpus/a.opus" > "$dir/corpus/chain.opus"
  max_len=32768
else
  for depth in "8 unsigned" "16 signed" "24 signed" "32 signed" "32 floating-point" "64 floating-point"; do
    set -- $depth
    sox -R -n -r 22050 -c 2 -b "$1" -e "$2" -t wav "$dir/w.wav" synth 0.01 sine 440
    tail -c +13 "$dir/w.wav" > "$dir/corpus/w$1$2"
  done
  max_len=4096
fi
cd "$dir"
"$fuzzer" -max_total_time="$seconds" -timeout=10 -max_len=$max_len -rss_limit_mb=1024 -print_final_stats=1 corpus
