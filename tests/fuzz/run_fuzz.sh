#!/bin/sh
# Builds one reader fuzzer with clang's libFuzzer and runs it for a bounded time.
# usage: run_fuzz.sh SOURCE_ROOT WORK_FOLDER SECONDS NAME SEEDS "SOURCES" ["LIBRARIES"]
# NAME.cpp in tests/fuzz/ is the fuzzer, NAME.dict its dictionary when there is one; SOURCES are the readers it
# feeds, relative to SOURCE_ROOT.
set -eu
root=$1
work=$2
seconds=$3
name=$4
seeds=$5
sources=""
for source in $6; do sources="$sources $root/$source"; done
libraries=${7:-}
dictionary=""
[ -f "$root/tests/fuzz/$name.dict" ] && dictionary="-dict=$root/tests/fuzz/$name.dict"
mkdir -p "$work/$name-corpus"
# shellcheck disable=SC2086 # the lists split into words on purpose
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" "$root/tests/fuzz/$name.cpp" $sources $libraries -o "$work/$name"
# shellcheck disable=SC2086
exec "$work/$name" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 $dictionary \
  "$work/$name-corpus" "$root/tests/fuzz/$seeds"
