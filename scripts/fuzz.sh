#!/usr/bin/env bash
# Builds the fuzz tree (build-fuzz/, clang, libFuzzer with AddressSanitizer
# and UndefinedBehaviorSanitizer) if needed and runs each fuzz target in turn
# for SECONDS seconds (default 60); the header walk and the FLAC reader, whose
# inputs are single files and which cover their code within seconds, for
# half of that. Each run starts from the seeds in
# tests/fuzz/corpus/<target>, copied to build-fuzz/corpus/<target>, where
# what the run finds stays (out of the repository) for the next run.
# Crashes, leaks and failed checks are written to build-fuzz/crashes/<target>/
# and make the script exit with status 1.
#
# Reproduce a finding: build-fuzz/bin/<target> build-fuzz/crashes/<target>/<file>
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
case "$seconds" in
  ''|*[!0-9]*) echo "usage: fuzz.sh [SECONDS]" >&2; exit 2 ;;
esac

bash scripts/build.sh fuzz || exit 1

root=$PWD/build-fuzz
status=0
# fuzz_settings' scratch folder, in memory where there is /dev/shm; gone at
# the end even when the target crashed. (fuzz_merge keeps its files in its
# own in-memory platform layer.)
shm=/dev/shm; [ -d "$shm" ] && [ -w "$shm" ] || shm=${TMPDIR:-/tmp}
QV_FUZZ_TEMP=$(mktemp -d "$shm/qv-fuzz.XXXXXX") || exit 1
export QV_FUZZ_TEMP
trap 'rm -rf "$QV_FUZZ_TEMP"' EXIT
for target in fuzz_settings fuzz_merge fuzz_workspace_path fuzz_wav_layout fuzz_flac_capture fuzz_ar_response fuzz_ripper_log; do
  time=$seconds
  case "$target" in
    fuzz_settings)       max_len=70000 ;;  # room for two lines of a full text slot
    fuzz_merge)          max_len=16384 ;;
    fuzz_workspace_path) max_len=4096 ;;
    fuzz_wav_layout)     max_len=8192; time=$(( (seconds + 1) / 2 )) ;;  # headers past the small block
    fuzz_flac_capture)   max_len=16384; time=$(( (seconds + 1) / 2 )) ;;
    fuzz_ar_response)    max_len=8192; time=$(( (seconds + 1) / 4 )) ;;  # a few records of many tracks
    fuzz_ripper_log)     max_len=16384; time=$(( (seconds + 1) / 2 )) ;;
  esac
  corpus=$root/corpus/$target
  crashes=$root/crashes/$target
  log=$root/logs/$target.log
  mkdir -p "$corpus" "$crashes" "$root/logs"
  cp tests/fuzz/corpus/"$target"/* "$corpus"/ || exit 1

  ASAN_OPTIONS=detect_leaks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$root/bin/$target" -max_total_time="$time" -rss_limit_mb=2048 -timeout=20 \
      -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$crashes/" \
      "$corpus" >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^Done \([0-9]*\) runs in .*/\1/p' "$log" | tail -n 1)
  if [ $rc -eq 0 ] && [ -n "$runs" ]; then
    echo "$target: $runs executions, 0 crashes"
  else
    status=1
    # Without the final line, the last progress line tells how far it got.
    runs=$(sed -n 's/^#\([0-9]*\)[[:space:]].*/\1/p' "$log" | tail -n 1)
    echo "$target: FAILED (exit status $rc) after about ${runs:-0} executions; log: $log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz_[a-z_]+:|artifact_prefix|Test unit written)' "$log" | head -n 20
  fi
done
exit $status
