#!/usr/bin/env bash
# Every test: the native unit, fault-injection and command-line tests, the
# same under AddressSanitizer and UndefinedBehaviorSanitizer, the threaded
# batch and the checksum workers under ThreadSanitizer, the Windows build of
# all of them (and the window) under Wine, and a minute of fuzzing per fuzz
# target (half of one for the header walk and the FLAC reader).
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
bash scripts/build.sh native asan tsan win || exit 1

status=0
run() {
  echo "== $1"
  shift
  "$@" || status=1
}
run "native" ctest --test-dir build --output-on-failure
run "native, AddressSanitizer and UndefinedBehaviorSanitizer" \
  env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure
run "native, ThreadSanitizer: the batch on a worker thread, the checksum workers, FLAC sets on decoder threads and their rings" \
  env TSAN_OPTIONS=halt_on_error=1 build-tsan/bin/unit_tests --gtest_brief=1 --gtest_filter='Batch*:VerifyPass*:*VerifySame*:*HandOver*:FlacSets*:DecodeRing*'
run "Windows build under Wine" ctest --test-dir build-win --output-on-failure
# Leave no Wine server behind for the next run.
server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
WINEPREFIX="$PWD/build-win/wineprefix" "$server" -k 2>/dev/null || true
run "fuzzing, 60 s per target (30 s for the header walk, the FLAC reader and the log reader, 15 s for the response reader)" bash scripts/fuzz.sh 60

if [ $status -eq 0 ]; then echo "All test trees passed."; else echo "Some tests FAILED."; fi
exit $status
