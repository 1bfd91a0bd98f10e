#!/usr/bin/env bash
# verify_speed.sh: the copy checksums (src/engine/verify_checksums) on three
# real-size files, against the CRC-32 alone and zlib's crc32.
#
#   bench/verify_speed.sh [--tool PATH] [--generator PATH] [--data DIR]
#                         [--rounds R] [--streams S] [--keep]
#
# Makes, in DIR (default build/verify-speed-data):
#   capture.wav  capture a of the throughput benchmark's 3 x 300 MB case
#                (make_bench_captures, filtered random walk)
#   music.wav    1700 s (300 MB) of tones over pink noise (sox)
#   quiet.wav    1700 s of pink noise at -66 dB (sox): about one word in
#                nine is 0, the checksums' slowest case
# reads each once (warm cache), and runs verify_speed on them (R rounds,
# default 7; S parallel streams, default 4: three captures and the merged
# file). Checks that each file's CRC-32 is ffmpeg's crc32 hash of its
# samples. Exit status 0, 1 a check failed, 2 set-up.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TOOL=$ROOT/build/bin/verify_speed
GENERATOR=$ROOT/build/bin/make_bench_captures
DATA=$ROOT/build/verify-speed-data
ROUNDS=7
STREAMS=4
KEEP=0
while [ $# -gt 0 ]; do
  case $1 in
    --tool) TOOL=${2:?}; shift 2 ;;
    --generator) GENERATOR=${2:?}; shift 2 ;;
    --data) DATA=${2:?}; shift 2 ;;
    --rounds) ROUNDS=${2:?}; shift 2 ;;
    --streams) STREAMS=${2:?}; shift 2 ;;
    --keep) KEEP=1; shift ;;
    *) echo "verify_speed.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
for f in "$TOOL" "$GENERATOR"; do
  [ -x "$f" ] || { echo "verify_speed.sh: $f missing: build first (bash scripts/build.sh native)" >&2; exit 2; }
done
for t in sox ffmpeg; do command -v $t >/dev/null || { echo "verify_speed.sh: $t missing (scripts/setup.sh)" >&2; exit 2; }; done
mkdir -p "$DATA"
[ "$KEEP" = 1 ] || trap 'rm -rf -- "$DATA"' EXIT
if [ ! -f "$DATA/capture.wav" ]; then
  "$GENERATOR" "$DATA/captures" --sources 3 --megabytes 300 >/dev/null
  mv "$DATA/captures/a/take.wav" "$DATA/capture.wav"
  rm -rf -- "$DATA/captures"
fi
[ -f "$DATA/music.wav" ] || sox -R -n -r 44100 -c 2 -b 16 "$DATA/music.wav" synth 1700 sine 200-2000 sine 330 pinknoise gain -6
[ -f "$DATA/quiet.wav" ] || sox -R -n -r 44100 -c 2 -b 16 "$DATA/quiet.wav" synth 1700 pinknoise gain -66
files=("$DATA/capture.wav" "$DATA/music.wav" "$DATA/quiet.wav")
cat "${files[@]}" >/dev/null
out=$("$TOOL" --rounds "$ROUNDS" --streams "$STREAMS" "${files[@]}") || { echo "$out"; exit 1; }
grep -v '^crc32 ' <<< "$out"
mapfile -t crcs < <(sed -n 's/^crc32 //p' <<< "$out")
for k in "${!files[@]}"; do
  want=$(ffmpeg -hide_banner -loglevel error -i "${files[$k]}" -map 0:a -c copy -f hash -hash crc32 - | sed 's/^CRC32=//')
  [ "$want" = "${crcs[$k]}" ] || { echo "CHECK FAILED: ${files[$k]}: CRC-32 ${crcs[$k]}, ffmpeg's $want"; exit 1; }
done
echo "CRC-32 of every file equals ffmpeg's crc32 hash of its samples"
