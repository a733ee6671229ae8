#!/bin/sh
# Runs the loop tags' fuzz target for a bounded time from a small seed corpus made here: comments
# (a first byte odd) and ID3v2 tags of versions 2.2 to 2.4 with TXXX frames (even, without "ID3").
# Usage: fuzz_loop_tags_run.sh FUZZER SECONDS
set -eu
fuzzer=$1
seconds=$2
dir=$(mktemp -d /tmp/nuvola-fuzz-XXXXXX)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/corpus"
printf '\001LOOPSTART=1000\000LOOPLENGTH=5000\000TITLE=x' > "$dir/corpus/comments"
printf '\003loopstart= 7 \000LOOPEND=99999\000LOOPLENGTH=12' > "$dir/corpus/comments_end"
# Version 2.3: one TXXX frame of 16 bytes, Latin-1.
printf '\000\003\000\000\000\000\000\032TXXX\000\000\000\020\000\000\000LOOPSTART\00044100' > "$dir/corpus/v23"
# Version 2.4 unsynchronised, an extended header, a UTF-16 frame with a data length indicator.
printf '\002\004\000\300\000\000\000\100\000\000\000\006\001\000TXXX\000\000\000\046\000\003\000\000\000\042\001\377\376L\000O\000O\000P\000E\000N\000D\000\000\000\377\376\061\000\062\000' > "$dir/corpus/v24"
# Version 2.2: TXX.
printf '\004\002\000\000\000\000\000\030TXX\000\000\022\000LOOPLENGTH\0002000' > "$dir/corpus/v22"
cd "$dir"
"$fuzzer" -max_total_time="$seconds" -timeout=10 -max_len=1024 -rss_limit_mb=1024 -print_final_stats=1 corpus
