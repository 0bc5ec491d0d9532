#!/bin/sh
# Builds the answer-reader fuzzer with clang's libFuzzer and runs it for a bounded time.
# usage: run_fuzz.sh SOURCE_ROOT WORK_FOLDER SECONDS
set -eu
root=$1
work=$2
seconds=$3
mkdir -p "$work/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" "$root/tests/fuzz/net_parse_fuzz.cpp" "$root/src/net_parse.cpp" -o "$work/net_parse_fuzz"
exec "$work/net_parse_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
  "$work/corpus" "$root/tests/fuzz/seeds"
