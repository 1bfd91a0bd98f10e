#!/usr/bin/env bash
# run_bench.sh: times the merge of real-size captures against the I/O floor.
#
#   bench/run_bench.sh [--quorvalen PATH] [--generator PATH] [--flac-speed PATH]
#                      [--data DIR] [--rounds R] [--cases LIST] [--scale F] [--keep]
#                      [--report] [--verify] [--baseline PATH]
#
# Builds nothing: it takes quorvalen and make_bench_captures from build/bin
# unless given (`make -C build bench` builds both and runs this with the
# defaults). For each case it generates a work space under DIR (default
# build/bench-data, or $BENCH_DATA), reads every input once so that all
# timings are warm-cache (the page cache cannot be dropped here), and then
# times, interleaved over R rounds (default 7):
#   floor  cat of every input to /dev/null, then cat of capture a into a new
#          file in the work-space folder
#   merge  quorvalen --quiet --lang en DIR (exit status 0, result line given)
# Each timed step starts from a synced disk and without the previous round's
# output. It reports the median of each, their ratio, and the merge's peak
# memory (maximum resident set, from /usr/bin/time -f %M), and checks the
# merged file and counts once per case against what the generator reports.
#
# Cases (LIST is a comma-separated subset, default all):
#   3x300   3 captures of 300 MB, clean          target ratio <= 1.5
#   3x300d  the same with 0.1 % of words disturbed target ratio <= 2
#   26x40   26 captures of 40 MB, clean          target ratio <= 1.5
#   26x40d  the same with 0.1 % of words disturbed target ratio <= 2
#   5x120   5 captures of 120 MB, clean          target ratio <= 1.5
#   5x120d  the same with 0.1 % of words disturbed target ratio <= 2
#   3x300s  3 captures of 300 MB, clean, capture b shifted by 3 frames
#           (disagreeing nearly everywhere; merged without --align)
#                                                target ratio <= 2
# the cost of --align (not among the defaults: it generates two work spaces):
#   3x300dd 3 captures of 300 MB, 0.1 % of words disturbed, timed in the same
#           rounds four ways: the floor; the merge without --align; with
#           --align (no shifts there: target <= 1.10 x the merge without);
#           and with --align on the same captures after 20 dropouts or
#           repeats of 1 to 4,096 frames each (target <= 1.5 x the merge
#           without). Checked once: --align leaves the result line and the
#           merged file of the set without dropouts as they are, and the
#           merge of the set with dropouts differs from the clean samples at
#           no more than 0.01 % of the words.
# and peak memory under 32 MB (10^6 bytes) for every case; FLAC captures,
# each 300 MB of samples (a little under half that as FLAC) with 0.1 % of
# words disturbed, written by make_bench_captures --flac with libFLAC:
#   3x300f  3 FLAC captures                      target ratio <= 1.2
#   5x300f  5 FLAC captures                      target ratio <= 1.2
# timed against their own floor, one after the other: flac_speed decode of
# every capture (libFLAC through the program's reader, to /dev/null), then
# flac_speed encode of the clean samples (the program's writer: level 5,
# verify on), with peak memory under 96 MB (the read budget of 64 MiB and
# 32 MB); the merged file is decoded and checked as the disturbed WAV cases
# are. And, not timed,
# traced with strace for what a disk would have to do:
#   3x200t     3 captures of 200 MB              target share >= 85 %
#   26x40t     26 captures of 40 MB              target share >= 60 %
#   26x40t256  the same with --memory 256        target share >= 85 %
# A traced case runs the merge once under strace -f (openat, close, lseek,
# read, pread64, fadvise64), and bench/trace_disk.awk works out what a disk
# would have done: every byte read once, a run the merge asks the system to
# read ahead (POSIX_FADV_WILLNEED) when asked, a read of anything else when
# read; a skip forward in a file costs reading through the gap or a head
# move, whichever is less. It prints the head moves, the skips and the time
# a disk with 10 ms per head move and 150 MB/s would take, as a share of its
# sequential rate. With no disk here the reads themselves come from the
# page cache.
#
# Peak memory under 32 MB (10^6 bytes) for every case. --scale F
# multiplies every size by F (for a quick try; the targets are for F = 1).
#
# --report adds a third timed step to every round, right after the merge:
#   report quorvalen --quiet --lang en --report RDIR DIR
# and reports the median of the report runs against the merge's (target
# <= 1.10), checking once per case that the result line and the merged file
# are those of the run without --report. E.g.
#   bench/run_bench.sh --cases 3x300d --report
#
# --verify adds, the same way, a step right after the merge (and the report):
#   verify quorvalen --quiet --lang en --verify DIR
# and reports the median of the verify runs against the merge's and the
# median of each round's verify / merge (target <= 1.10), checking once per
# case that the result line and the merged file are those of the run without
# --verify and that the printed CRC-32 of the merged file is Python's
# zlib.crc32 of its samples. E.g.
#   bench/run_bench.sh --cases 3x300d --verify
#
# --baseline PATH adds another quorvalen (an earlier build, say) to every
# round, right after the merge and timed the same way, and reports its
# median and ratio beside the merge's, and the median of merge / baseline
# over the rounds; it checks once per case that the two give the same result
# line and merged file (a FLAC case: the same decoded samples, as the seek
# tables may differ). E.g. a before-and-after table of a change:
#   bench/run_bench.sh --baseline /tmp/quorvalen-main
#
# Exit status: 0 every check passed and every target met, 1 a correctness
# check failed, 2 a usage or set-up problem, 3 a target was missed.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QUORVALEN=$ROOT/build/bin/quorvalen
GENERATOR=$ROOT/build/bin/make_bench_captures
FLAC_SPEED=$ROOT/build/bin/flac_speed
DATA=${BENCH_DATA:-$ROOT/build/bench-data}
ROUNDS=7
CASES=3x300,3x300d,26x40,26x40d,5x120,5x120d,3x300s,3x300f,5x300f,3x200t,26x40t,26x40t256
KEEP=0
REPORT=0
REPORT_TARGET=1.10
VERIFY=0
VERIFY_TARGET=1.10
BASELINE=
SCALE=1
SEED=20240601
FRACTION=0.001

die() { echo "run_bench.sh: $*" >&2; exit 2; }
usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; }

while [ $# -gt 0 ]; do
  case $1 in
    --quorvalen) QUORVALEN=${2:?}; shift 2 ;;
    --generator) GENERATOR=${2:?}; shift 2 ;;
    --flac-speed) FLAC_SPEED=${2:?}; shift 2 ;;
    --data) DATA=${2:?}; shift 2 ;;
    --rounds) ROUNDS=${2:?}; shift 2 ;;
    --cases) CASES=${2:?}; shift 2 ;;
    --scale) SCALE=${2:?}; shift 2 ;;
    --keep) KEEP=1; shift ;;
    --report) REPORT=1; shift ;;
    --verify) VERIFY=1; shift ;;
    --baseline) BASELINE=${2:?}; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) die "unknown argument $1 (see --help)" ;;
  esac
done

[ -x "$QUORVALEN" ] || die "no quorvalen at $QUORVALEN; build first (cmake -S $ROOT -B $ROOT/build && make -C $ROOT/build -j8)"
[ -z "$BASELINE" ] || [ -x "$BASELINE" ] || die "no quorvalen at $BASELINE (--baseline)"
[ -x "$GENERATOR" ] || die "no make_bench_captures at $GENERATOR; build first (make -C $ROOT/build make_bench_captures)"
[[ ,$CASES, != *f,* ]] || [ -x "$FLAC_SPEED" ] || die "no flac_speed at $FLAC_SPEED for the FLAC cases; build first (make -C $ROOT/build flac_speed)"
[[ $ROUNDS =~ ^[1-9][0-9]*$ ]] || die "--rounds needs a positive number"
[[ $SCALE =~ ^[0-9]*\.?[0-9]+$ ]] && awk -v s="$SCALE" 'BEGIN {exit !(s > 0)}' || die "--scale needs a positive number"

if [ ! -x /usr/bin/time ]; then
  echo "Installing /usr/bin/time (package time) to measure peak memory ..."
  if [ "$(id -u)" = 0 ]; then SUDO=; else SUDO=sudo; fi
  { $SUDO apt-get install -y time >/dev/null 2>&1 || { $SUDO apt-get update >/dev/null 2>&1 &&
    $SUDO apt-get install -y time >/dev/null 2>&1; }; } || true
  [ -x /usr/bin/time ] || die "/usr/bin/time is missing and could not be installed (apt-get install time)"
fi

# name -> sources megabytes fraction target shift-frames memory-MB traced flac
# (target: the ratio, or for a traced case the share in percent; memory 0:
# the default)
case_spec() {
  local n mb fraction target shift=0 memory=0 traced=0 flac=0
  case $1 in
    3x300) n=3 mb=300 fraction=0 target=1.5 ;;
    3x300d) n=3 mb=300 fraction=$FRACTION target=2 ;;
    26x40) n=26 mb=40 fraction=0 target=1.5 ;;
    26x40d) n=26 mb=40 fraction=$FRACTION target=2 ;;
    5x120) n=5 mb=120 fraction=0 target=1.5 ;;
    5x120d) n=5 mb=120 fraction=$FRACTION target=2 ;;
    3x300s) n=3 mb=300 fraction=0 target=2 shift=3 ;;
    3x300dd) n=3 mb=300 fraction=$FRACTION target=1.5 traced=align ;;
    3x200t) n=3 mb=200 fraction=0 target=85 traced=1 ;;
    26x40t) n=26 mb=40 fraction=0 target=60 traced=1 ;;
    26x40t256) n=26 mb=40 fraction=0 target=85 memory=256 traced=1 ;;
    3x300f) n=3 mb=300 fraction=$FRACTION target=1.2 flac=1 ;;
    5x300f) n=5 mb=300 fraction=$FRACTION target=1.2 flac=1 ;;
    *) return 1 ;;
  esac
  echo "$n $(awk -v m=$mb -v s="$SCALE" 'BEGIN {print m * s}') $fraction $target $shift $memory $traced $flac"
}

IFS=, read -r -a CASE_LIST <<< "$CASES"
[ ${#CASE_LIST[@]} -gt 0 ] || die "--cases is empty"
for name in "${CASE_LIST[@]}"; do case_spec "$name" >/dev/null || die "unknown case $name"; done
if printf '%s\n' "${CASE_LIST[@]}" | grep -Eq 't(256)?$' && ! command -v strace >/dev/null; then
  echo "Installing strace for the traced cases ..."
  if [ "$(id -u)" = 0 ]; then SUDO=; else SUDO=sudo; fi
  { $SUDO apt-get install -y strace >/dev/null 2>&1 || { $SUDO apt-get update >/dev/null 2>&1 &&
    $SUDO apt-get install -y strace >/dev/null 2>&1; }; } || true
  command -v strace >/dev/null || die "strace is missing and could not be installed (apt-get install strace)"
fi

CREATED=()
cleanup() {
  [ $KEEP = 1 ] && return 0
  for path in "${CREATED[@]}"; do rm -rf -- "$path"; done
  rmdir -- "$DATA" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Disk: a case's captures, its merged file and the floor's copy, and the
# clean reference of each size (a FLAC case: its captures at about half
# size, a samples file of each and of the merged samples, the merged file,
# the floor's and the decoded merged samples for the check); cases run one
# after the other and are removed after measuring unless --keep. 1 GB stays
# free for everyone else.
need=$(for name in "${CASE_LIST[@]}"; do case_spec "$name"; done |
       awk -v keep=$KEEP '{one = $8 ? (1.5 * $1 + 3) * $2 : ($7 == "align" ? 2 * $1 + 2 : $1 + 2) * $2
                           if (keep) sum += one; else if (one > most) most = one
                           if (!($2 in ref)) { ref[$2] = 1; refs += $2 } }
                           END {printf "%d", sum + most + refs + 1000}')
mkdir -p "$DATA" || die "cannot create $DATA"
DATA=$(cd "$DATA" && pwd)
free=$(( $(df -P -k "$DATA" | awk 'NR==2 {print $4}') / 1000 ))
if [ $free -lt $need ]; then
  echo "run_bench.sh: NOT ENOUGH DISK SPACE in $DATA: $free MB free, $need MB needed." >&2
  echo "  Free some space, pick another place with --data DIR, or run fewer --cases." >&2
  exit 2
fi
echo "Work spaces in $DATA ($free MB free, $need MB needed); $ROUNDS rounds per case."
echo "All timings are warm-cache: every input is read once before timing."
echo "Peak memory: maximum resident set of quorvalen from /usr/bin/time -f %M."

# shellcheck source=timing.sh
. "$ROOT/bench/timing.sh"
seconds() { awk -v ns="$1" 'BEGIN {printf "%.4f", ns / 1e9}'; }

# value_of KEY FILE: the value of a "key value" line of the generator's report.
value_of() { awk -v key="$1" '$1 == key {print $2}' "$2"; }

FAILED=0
MISSED=0
fail() { echo "  CHECK FAILED: $*"; FAILED=1; }

# The clean samples depend only on the seed and the size, so capture a of a
# clean case is the reference for the disturbed case of the same size.
ensure_reference() {
  local mb=$1 ref=$DATA/reference-${1}MB.wav tmp=$DATA/reference-work
  CREATED+=("$ref" "$tmp")
  [ -f "$ref" ] && return
  "$GENERATOR" "$tmp" --sources 3 --megabytes "$mb" --seed $SEED >/dev/null || die "make_bench_captures failed"
  mv "$tmp/a/take.wav" "$ref"
  rm -rf -- "$tmp"
}

# check_result NAME DIR SOURCES MEGABYTES FRACTION STATS LINE SHIFT
check_result() {
  local name=$1 dir=$2 n=$3 mb=$4 fraction=$5 stats=$6 line=$7 shift=$8
  local ng poor k letter count disturbed
  ng=$(sed -n 's/.*NG=\([0-9]*\).*/\1/p' <<< "$line")
  poor=$(sed -n 's/.*Poor=\([0-9]*\).*/\1/p' <<< "$line")
  declare -A counts
  for (( k = 0; k < n; k++ )); do
    letter=$(printf "\\$(printf %o $((97 + k)))")
    counts[$letter]=$(sed -n "s/.*, $letter=\([0-9]*\).*/\1/p" <<< "$line")
    [ -n "${counts[$letter]}" ] || fail "$name: no count for $letter in: $line"
  done
  if [ "$shift" != 0 ]; then
    # Captures a and c agree everywhere, so they win every word as a pair
    # (Poor) wherever the shifted b differs from them, which is nearly
    # everywhere.
    local words
    words=$(value_of words "$stats")
    cmp -s "$dir/take.wav" "$dir/a/take.wav" || fail "$name: merged file differs from capture a"
    [ "$ng" = 0 ] && [ "${counts[a]}" = 0 ] && [ "${counts[c]}" = 0 ] || fail "$name: expected NG=0, a=0, c=0: $line"
    [ "$poor" = "${counts[b]}" ] || fail "$name: Poor=$poor differs from b=${counts[b]}"
    [ $(( 10 * poor )) -ge $(( 9 * words )) ] || fail "$name: b disagrees at only $poor of $words words"
    echo "  check: merged = capture a, NG=0, Poor = b = $poor of $words words"
    return
  fi
  if [ "$fraction" = 0 ]; then
    cmp -s "$dir/take.wav" "$dir/a/take.wav" || fail "$name: merged file differs from capture a"
    [ "$ng" = 0 ] && [ "$poor" = 0 ] || fail "$name: expected NG=0, Poor=0: $line"
    for letter in "${!counts[@]}"; do
      [ "${counts[$letter]}" = 0 ] || fail "$name: capture $letter counted ${counts[$letter]}"
    done
    return
  fi
  local any multi most ref=$DATA/reference-${mb}MB.wav differing
  ensure_reference "$mb"
  any=$(value_of any_disturbed "$stats")
  multi=$(value_of multi_disturbed "$stats")
  most=$(value_of max_disturbed "$stats")
  # Words (not bytes) where the merged file differs from the clean samples.
  differing=$(cmp -l "$dir/take.wav" "$ref" 2>/dev/null | awk '{w[int(($1 - 45) / 2)] = 1} END {print length(w)}' || true)
  [ "$(stat -c %s "$dir/take.wav")" = "$(stat -c %s "$ref")" ] || fail "$name: merged file has the wrong size"
  if [ "$n" = 3 ]; then
    # Three captures: a word disturbed in one capture is a Poor win of the
    # other two; one disturbed in two or three is NG, or Poor where two
    # disturbed values happen to agree. Only those can come out wrong.
    [ $(( ng + poor )) = "$any" ] || fail "$name: NG + Poor = $(( ng + poor )), expected $any"
    [ "$ng" -le "$multi" ] || fail "$name: NG=$ng above the $multi multiply disturbed words"
    [ "$differing" -le "$multi" ] || fail "$name: $differing words differ from the clean samples (at most $multi may)"
    for letter in "${!counts[@]}"; do
      disturbed=$(awk -v l="$letter" '$1 == "disturbed" && $2 == l {print $3}' "$stats")
      count=${counts[$letter]}
      [ "$count" -ge $(( disturbed - multi )) ] && [ "$count" -le $(( disturbed + multi )) ] ||
        fail "$name: capture $letter counted $count, disturbed $disturbed (+-$multi)"
    done
    echo "  check: NG=$ng, Poor=$poor = $any disturbed words; $differing words off the clean samples (<= $multi)"
  elif [ $(( n - most )) -ge 3 ] && [ $(( n - most )) -gt "$most" ]; then
    # The clean samples always hold a clear majority of three or more.
    [ "$ng" = 0 ] && [ "$poor" = 0 ] || fail "$name: expected NG=0, Poor=0: $line"
    [ "$differing" = 0 ] || fail "$name: $differing words differ from the clean samples"
    for letter in "${!counts[@]}"; do
      disturbed=$(awk -v l="$letter" '$1 == "disturbed" && $2 == l {print $3}' "$stats")
      [ "${counts[$letter]}" = "$disturbed" ] ||
        fail "$name: capture $letter counted ${counts[$letter]}, disturbed $disturbed"
    done
    echo "  check: NG=0, Poor=0, every capture's count equals its disturbed words; merged = clean samples"
  else
    echo "  check: (no exact expectation for $n captures with up to $most disturbed at a word)"
  fi
}

# ratio_of A B: A / B to two places; per_round_median A... / B...: the
# median of the per-round ratios of two arrays given as strings.
# judge_case TARGET MEMORY-MB: from the rounds' floors and merges and the
# peak (KiB), sets floor_ns, merge_ns (medians), ratio, peak_mb and verdict
# of the caller's case; a missed target marks the run.
judge_case() {
  floor_ns=$(printf '%s\n' "${floors[@]}" | median)
  merge_ns=$(printf '%s\n' "${merges[@]}" | median)
  ratio=$(awk -v m="$merge_ns" -v f="$floor_ns" 'BEGIN {printf "%.2f", m / f}')
  peak_mb=$(awk -v k="$peak" 'BEGIN {printf "%.1f", k * 1024 / 1e6}')
  verdict=met
  awk -v r="$ratio" -v t="$1" 'BEGIN {exit !(r <= t)}' || verdict="MISSED (ratio)"
  awk -v m="$peak_mb" -v limit="$2" 'BEGIN {exit !(m < limit)}' || verdict="MISSED (memory)"
  [ "$verdict" = met ] || MISSED=1
}

ratio_of() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
per_round_median() {
  local -a x=($1) y=($2)
  for (( i = 0; i < ${#x[@]}; i++ )); do awk -v a="${x[i]}" -v b="${y[i]}" 'BEGIN {printf "%.4f\n", a / b}'; done |
    sort -g | awk '{v[NR] = $1} END {printf "%.3f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

# timed_run OUT MEM DIR [OPTIONS]: one timed quorvalen run; prints its
# nanoseconds, or nothing when it failed.
timed_run() {
  local out=$1 mem=$2 dir=$3 t0 t1 status=0
  shift 3
  rm -f -- "$dir/take.wav"; sync
  t0=$(now_ns)
  /usr/bin/time -f %M -o "$mem" "$QUORVALEN" --quiet --lang en "$@" "$dir" > "$out" 2>> "$out.err" || status=$?
  t1=$(now_ns)
  [ $status = 0 ] && echo $(( t1 - t0 ))
}

# align_case NAME N MB: what --align costs, with and without dropouts (see
# 3x300dd above).
ALIGN_ROWS=()
align_case() {
  local name=$1 n=$2 mb=$3
  local plain=$DATA/case-$name-plain drop=$DATA/case-$name-dropouts stats=$DATA/case-$name.stats
  local out=$DATA/case-$name.out mem=$DATA/case-$name.mem ref=$DATA/reference-${mb}MB.wav
  CREATED+=("$plain" "$drop" "$stats" "$out" "$out.err" "$mem")
  echo
  echo "== $n x $mb MB, $(awk -v f="$FRACTION" 'BEGIN {print f * 100}') % disturbed: --align without shifts, and with 20 dropouts per capture"
  rm -rf -- "$plain" "$drop"
  "$GENERATOR" "$plain" --sources "$n" --megabytes "$mb" --disturb "$FRACTION" --seed $SEED > /dev/null ||
    die "make_bench_captures failed for case $name"
  "$GENERATOR" "$drop" --sources "$n" --megabytes "$mb" --disturb "$FRACTION" --seed $SEED --dropouts 20 > "$stats" ||
    die "make_bench_captures failed for case $name"
  ensure_reference "$mb"
  local inputs=() k letter
  for (( k = 0; k < n; k++ )); do
    letter=$(printf "\\$(printf %o $((97 + k)))")
    inputs+=("$plain/$letter/take.wav")
  done
  sync
  cat "$plain"/*/take.wav "$drop"/*/take.wav > /dev/null
  local floors=() plains=() aligns=() drops=() peak=0 kb t0 t1 v r plain_line plain_sum
  local floor_copy=$plain/floor-copy.out
  for (( r = 1; r <= ROUNDS; r++ )); do
    rm -f -- "$floor_copy"; sync
    t0=$(now_ns)
    cat "${inputs[@]}" > /dev/null
    cat "${inputs[0]}" > "$floor_copy"
    t1=$(now_ns)
    floors+=($(( t1 - t0 )))
    rm -f -- "$floor_copy"
    v=$(timed_run "$out" "$mem" "$plain") || true
    [ -n "$v" ] || { fail "$name: quorvalen exited with an error:"; sed 's/^/    /' "$out" "$out.err"; return; }
    plains+=("$v")
    if [ $r = 1 ]; then plain_line=$(grep -m1 '^take.wav: NG=' "$out"); plain_sum=$(cksum < "$plain/take.wav"); fi
    v=$(timed_run "$out" "$mem" "$plain" --align) || true
    [ -n "$v" ] || { fail "$name: quorvalen --align exited with an error:"; sed 's/^/    /' "$out" "$out.err"; return; }
    aligns+=("$v")
    kb=$(tail -n 1 "$mem"); [ "$kb" -gt "$peak" ] && peak=$kb
    if [ $r = 1 ]; then
      [ "$(grep -m1 '^take.wav: NG=' "$out")" = "$plain_line" ] || fail "$name: --align changed the result line"
      [ "$(cksum < "$plain/take.wav")" = "$plain_sum" ] || fail "$name: --align changed the merged file"
      echo "  without dropouts: $plain_line (the same with --align)"
    fi
    : > "$out.err"
    v=$(timed_run "$out" "$mem" "$drop" --align) || true
    [ -n "$v" ] || { fail "$name: quorvalen --align on the dropouts exited with an error:"; sed 's/^/    /' "$out" "$out.err"; return; }
    drops+=("$v")
    kb=$(tail -n 1 "$mem"); [ "$kb" -gt "$peak" ] && peak=$kb
    if [ $r = 1 ]; then
      local words changes found differing
      words=$(value_of words "$stats")
      changes=$(grep -c '^dropout ' "$stats")
      found=$(grep -c "shift changes part way" "$out.err" || true)
      differing=$(cmp -l "$drop/take.wav" "$ref" 2>/dev/null | awk '{w[int(($1 - 45) / 2)] = 1} END {print length(w)}' || true)
      [ "$(stat -c %s "$drop/take.wav")" = "$(stat -c %s "$ref")" ] || fail "$name: the merge of the dropouts has the wrong size"
      [ "$found" = "$changes" ] || fail "$name: $found of the $changes dropouts warned about"
      [ $(( differing * 10000 )) -le "$words" ] || fail "$name: $differing of $words words off the clean samples"
      echo "  with dropouts: $(grep -m1 '^take.wav: NG=' "$out"); $found of $changes dropouts found;" \
           "$differing of $words words off the clean samples"
    fi
  done
  local floor_ns plain_ns align_ns drop_ns align_ratio drop_ratio verdict=met
  floor_ns=$(printf '%s\n' "${floors[@]}" | median)
  plain_ns=$(printf '%s\n' "${plains[@]}" | median)
  align_ns=$(printf '%s\n' "${aligns[@]}" | median)
  drop_ns=$(printf '%s\n' "${drops[@]}" | median)
  align_ratio=$(ratio_of "$align_ns" "$plain_ns")
  drop_ratio=$(ratio_of "$drop_ns" "$plain_ns")
  echo "  floor rounds (s): $(for v in "${floors[@]}"; do seconds "$v"; echo -n ' '; done)"
  echo "  merge rounds (s): $(for v in "${plains[@]}"; do seconds "$v"; echo -n ' '; done)"
  echo "  --align rounds (s): $(for v in "${aligns[@]}"; do seconds "$v"; echo -n ' '; done)"
  echo "  --align, dropouts, rounds (s): $(for v in "${drops[@]}"; do seconds "$v"; echo -n ' '; done)"
  echo "  per round: --align / merge $(per_round_median "${aligns[*]}" "${plains[*]}")," \
       "dropouts / merge $(per_round_median "${drops[*]}" "${plains[*]}")"
  awk -v r="$align_ratio" 'BEGIN {exit !(r <= 1.10)}' || verdict="MISSED (--align)"
  awk -v r="$drop_ratio" 'BEGIN {exit !(r <= 1.5)}' || verdict="MISSED (dropouts)"
  local peak_mb
  peak_mb=$(awk -v k="$peak" 'BEGIN {printf "%.1f", k * 1024 / 1e6}')
  awk -v m="$peak_mb" 'BEGIN {exit !(m < 32)}' || verdict="MISSED (memory)"
  [ "$verdict" = met ] || MISSED=1
  ALIGN_ROWS+=("$(printf '%-24s %8s %8s %8s %9s %7s %9s %7s %8s  %s' "$n x $mb MB disturbed" "$(seconds "$floor_ns")" \
    "$(seconds "$plain_ns")" "$(seconds "$align_ns")" "$align_ratio" "<= 1.10" "$(seconds "$drop_ns")" "$drop_ratio" \
    "$peak_mb" "$verdict")")
  [ $KEEP = 1 ] || rm -rf -- "$plain" "$drop"
}

# traced_case NAME N MB TARGET MEMORY: one run under strace, and what a disk
# would have had to do for it.
TRACED_ROWS=()
traced_case() {
  local name=$1 n=$2 mb=$3 target=$4 memory=$5
  local dir=$DATA/case-$name trace=$DATA/case-$name.trace model=$DATA/case-$name.model
  local mem=$DATA/case-$name.mem out=$DATA/case-$name.out options=() status=0 line peak verdict
  CREATED+=("$dir" "$trace" "$model" "$mem" "$out")
  [ "$memory" = 0 ] || options=(--memory "$memory")
  local label="$n x $mb MB${options[*]:+ ${options[*]}}"
  echo
  echo "== $label, traced"
  rm -rf -- "$dir"
  "$GENERATOR" "$dir" --sources "$n" --megabytes "$mb" --seed $SEED > /dev/null || die "make_bench_captures failed for case $name"
  /usr/bin/time -f %M -o "$mem" strace -f -o "$trace" -e trace=openat,close,lseek,read,pread64,fadvise64 \
    "$QUORVALEN" --quiet --lang en "${options[@]}" "$dir" > "$out" || status=$?
  line=$(grep -m1 '^take.wav: NG=' "$out" || true)
  if [ $status != 0 ] || [ -z "$line" ]; then
    fail "$name: quorvalen under strace exited with $status:"; sed 's/^/    /' "$out"
    TRACED_ROWS+=("$(printf '%-24s %8s %8s %9s %8s %8s %7s %8s  %s' "$label" - - - - - ">= $target" - FAILED)")
    return
  fi
  cmp -s "$dir/take.wav" "$dir/a/take.wav" || fail "$name: merged file differs from capture a"
  awk -f "$ROOT/bench/trace_disk.awk" "$trace" > "$model"
  echo "  result: $line"
  echo "  $(tr '\n' ' ' < "$model")"
  # strace's own peak is not the merge's: the merge is measured untraced.
  rm -f -- "$dir/take.wav"
  /usr/bin/time -f %M -o "$mem" "$QUORVALEN" --quiet --lang en "${options[@]}" "$dir" > "$out" || true
  peak=$(awk -v k="$(tail -n 1 "$mem")" 'BEGIN {printf "%.1f", k * 1024 / 1e6}')
  verdict=met
  awk -v s="$(value_of share "$model")" -v t="$target" 'BEGIN {exit !(s >= t)}' || verdict="MISSED (share)"
  awk -v m="$peak" 'BEGIN {exit !(m < 32)}' || verdict="MISSED (memory)"
  [ "$verdict" = met ] || MISSED=1
  TRACED_ROWS+=("$(printf '%-24s %8s %8s %9s %8s %8s %7s %8s  %s' "$label" "$(value_of moves "$model")" \
    "$(value_of skips "$model")" \
    "$(awk -v b="$(value_of bytes "$model")" 'BEGIN {printf "%.0f", b / 1e6}')" "$(value_of disk_seconds "$model")" \
    "$(value_of share "$model")" ">= $target" "$peak" "$verdict")")
  [ $KEEP = 1 ] || rm -rf -- "$dir" "$trace"
}

# baseline_columns: with --baseline, the case's baseline rounds, and in
# base_columns the table's columns of them (empty without): the baseline's
# median, its ratio to floor_ns, and the median over the rounds of each
# merge against the baseline run just after it (from merges and baselines).
baseline_columns() {
  base_columns=
  [ -n "$BASELINE" ] && [ ${#baselines[@]} = "$ROUNDS" ] || return 0
  local base_ns base_ratio per_round i
  base_ns=$(printf '%s\n' "${baselines[@]}" | median)
  base_ratio=$(awk -v m="$base_ns" -v f="$floor_ns" 'BEGIN {printf "%.2f", m / f}')
  per_round=$(for (( i = 0; i < ROUNDS; i++ )); do
    awk -v a="${merges[i]}" -v b="${baselines[i]}" 'BEGIN {printf "%.4f\n", a / b}'; done |
    sort -g | awk '{v[NR] = $1} END {printf "%.2f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')
  echo "  baseline rounds (s): $(for v in "${baselines[@]}"; do seconds "$v"; echo -n ' '; done)"
  base_columns=$(printf ' %9s %7s %9s' "$(seconds "$base_ns")" "$base_ratio" "$per_round")
}

# flac_case NAME N MB FRACTION TARGET: FLAC captures, timed against decoding
# every capture and encoding the merged samples with the same libFLAC.
flac_case() {
  local name=$1 n=$2 mb=$3 fraction=$4 target=$5
  local dir=$DATA/case-$name stats=$DATA/case-$name.stats out=$DATA/case-$name.out mem=$DATA/case-$name.mem
  local ref=$DATA/reference-${mb}MB.wav floor_out=$DATA/case-$name.floor.flac
  local label="$n x $mb MB FLAC, $(awk -v f="$fraction" 'BEGIN {print f * 100}') %"
  local inputs=() floors=() merges=() decodes=() encodes=() baselines=() peak=0 line= status k r t0 t1 t2 kb
  local merged_sum=
  CREATED+=("$dir" "$stats" "$out" "$mem" "$floor_out")
  echo
  echo "== $label"
  rm -rf -- "$dir"
  ensure_reference "$mb"
  t0=$(now_ns)
  "$GENERATOR" "$dir" --sources "$n" --megabytes "$mb" --disturb "$fraction" --seed $SEED --flac > "$stats" ||
    die "make_bench_captures --flac failed for case $name"
  echo "  generated in $(seconds $(( $(now_ns) - t0 ))) s ($(du -cm "$dir"/*/take.flac | tail -n 1 | cut -f1) MB of FLAC)"
  for (( k = 0; k < n; k++ )); do inputs+=("$dir/$(printf "\\$(printf %o $((97 + k)))")/take.flac"); done
  sync
  cat "${inputs[@]}" "$ref" > /dev/null
  for (( r = 1; r <= ROUNDS; r++ )); do
    rm -f -- "$floor_out" "$dir/take.flac"; sync
    t0=$(now_ns)
    for input in "${inputs[@]}"; do "$FLAC_SPEED" decode "$input" /dev/null || die "flac_speed decode failed on $input"; done
    t1=$(now_ns)
    "$FLAC_SPEED" encode "${inputs[0]}" "$ref" "$floor_out" || die "flac_speed encode failed"
    t2=$(now_ns)
    floors+=($(( t2 - t0 )))
    decodes+=($(( t1 - t0 )))
    encodes+=($(( t2 - t1 )))
    rm -f -- "$floor_out" "$dir/take.flac"; sync

    t0=$(now_ns)
    status=0
    /usr/bin/time -f %M -o "$mem" "$QUORVALEN" --quiet --lang en "$dir" > "$out" 2> "$out.err" || status=$?
    t1=$(now_ns)
    merges+=($(( t1 - t0 )))
    if [ $status != 0 ]; then
      fail "$name: quorvalen exited with $status:"; sed 's/^/    /' "$out" "$out.err"; break
    fi
    line=$(grep -m1 '^take.flac: NG=' "$out" || true)
    [ -n "$line" ] || { fail "$name: no result line in the output:"; sed 's/^/    /' "$out"; break; }
    [ -s "$out.err" ] && { fail "$name: messages on standard error:"; sed 's/^/    /' "$out.err"; }
    kb=$(tail -n 1 "$mem")
    [ "$kb" -gt "$peak" ] && peak=$kb
    if [ $r = 1 ]; then
      echo "  result: $line"
      # The merged samples behind the reference's header, for the checks of
      # a disturbed WAV case.
      if "$FLAC_SPEED" decode "$dir/take.flac" "$dir/merged.raw"; then
        merged_sum=$(cksum < "$dir/merged.raw")
        { head -c 44 "$ref"; cat "$dir/merged.raw"; } > "$dir/take.wav"
        check_result "$name" "$dir" "$n" "$mb" "$fraction" "$stats" "${line/take.flac/take.wav}" 0
      else
        fail "$name: the merged file does not decode whole with a matching MD5"
      fi
      rm -f -- "$dir/take.wav" "$dir/merged.raw"
    fi
    if [ -n "$BASELINE" ]; then
      # The same merge by the baseline: the same result line and decoded
      # samples (its FLAC file's seek table may be laid out otherwise).
      rm -f -- "$dir/take.flac"; sync
      t0=$(now_ns)
      status=0
      "$BASELINE" --quiet --lang en "$dir" > "$out" 2> "$out.err" || status=$?
      t1=$(now_ns)
      baselines+=($(( t1 - t0 )))
      [ $status = 0 ] || { fail "$name: the baseline exited with $status:"; sed 's/^/    /' "$out" "$out.err"; break; }
      if [ $r = 1 ]; then
        [ "$(grep -m1 '^take.flac: NG=' "$out" || true)" = "$line" ] || fail "$name: the baseline's result line differs"
        if "$FLAC_SPEED" decode "$dir/take.flac" "$dir/merged.raw"; then
          [ "$(cksum < "$dir/merged.raw")" = "$merged_sum" ] || fail "$name: the baseline's merged samples differ"
        else
          fail "$name: the baseline's merged file does not decode whole with a matching MD5"
        fi
        rm -f -- "$dir/merged.raw"
      fi
    fi
  done
  if [ ${#merges[@]} -lt "$ROUNDS" ] || [ -z "$line" ]; then
    ROWS+=("$(printf '%-24s %9s %9s %7s %7s %8s  %s' "$label" - - - "<= $target" - FAILED)")
    return
  fi
  local floor_ns merge_ns ratio peak_mb verdict
  judge_case "$target" 96
  echo "  floor rounds (s): $(for v in "${floors[@]}"; do seconds "$v"; echo -n ' '; done)"
  echo "    (medians: decoding the captures $(seconds "$(printf '%s\n' "${decodes[@]}" | median)") s," \
       "encoding the output $(seconds "$(printf '%s\n' "${encodes[@]}" | median)") s)"
  echo "  merge rounds (s): $(for v in "${merges[@]}"; do seconds "$v"; echo -n ' '; done)"
  baseline_columns
  ROWS+=("$(printf '%-24s %9s %9s %7s %7s %8s  %-16s' "$label" "$(seconds "$floor_ns")" "$(seconds "$merge_ns")" \
            "$ratio" "<= $target" "$peak_mb" "$verdict")$base_columns")
  [ $KEEP = 1 ] || rm -rf -- "$dir" "$floor_out"
}

ROWS=()
for name in "${CASE_LIST[@]}"; do
  read -r n mb fraction target shift memory traced flac <<< "$(case_spec "$name")"
  if [ "$flac" = 1 ]; then
    flac_case "$name" "$n" "$mb" "$fraction" "$target"
    continue
  fi
  if [ "$traced" = align ]; then
    align_case "$name" "$n" "$mb"
    continue
  fi
  if [ "$traced" = 1 ]; then
    traced_case "$name" "$n" "$mb" "$target" "$memory"
    continue
  fi
  dir=$DATA/case-$name
  stats=$DATA/case-$name.stats
  CREATED+=("$dir" "$stats")
  rm -rf -- "$dir"
  label="$n x $mb MB $([ "$fraction" = 0 ] && echo clean || echo "$(awk -v f="$fraction" 'BEGIN {print f * 100}') % disturbed")"
  [ "$shift" = 0 ] || label="$n x $mb MB, b shifted"
  echo
  echo "== $label"
  start=$(now_ns)
  "$GENERATOR" "$dir" --sources "$n" --megabytes "$mb" --disturb "$fraction" --seed $SEED --shift "$shift" > "$stats" ||
    die "make_bench_captures failed for case $name"
  echo "  generated in $(seconds $(( $(now_ns) - start ))) s"

  inputs=()
  for (( k = 0; k < n; k++ )); do
    inputs+=("$dir/$(printf "\\$(printf %o $((97 + k)))")/take.wav")
  done
  sync
  cat "${inputs[@]}" > /dev/null  # warm the page cache

  floor_copy=$dir/floor-copy.out
  merged=$dir/take.wav
  out=$DATA/case-$name.out
  mem=$DATA/case-$name.mem
  CREATED+=("$out" "$mem")
  floors=()
  merges=()
  peak=0
  line=
  floor_reads=()
  floor_copies=()
  reports=()
  verifies=()
  ar_runs=()
  baselines=()
  report_dir=$DATA/case-$name.reports
  CREATED+=("$report_dir")
  mkdir -p "$report_dir"
  for (( r = 1; r <= ROUNDS; r++ )); do
    rm -f -- "$floor_copy" "$merged"; sync
    t0=$(now_ns)
    cat "${inputs[@]}" > /dev/null
    t1=$(now_ns)
    cat "${inputs[0]}" > "$floor_copy"
    t2=$(now_ns)
    floors+=($(( t2 - t0 )))
    floor_reads+=($(( t1 - t0 )))
    floor_copies+=($(( t2 - t1 )))
    rm -f -- "$floor_copy" "$merged"; sync

    t0=$(now_ns)
    status=0
    /usr/bin/time -f %M -o "$mem" "$QUORVALEN" --quiet --lang en "$dir" > "$out" || status=$?
    t1=$(now_ns)
    merges+=($(( t1 - t0 )))
    if [ $status != 0 ]; then
      fail "$name: quorvalen exited with $status:"; sed 's/^/    /' "$out"; break
    fi
    line=$(grep -m1 '^take.wav: NG=' "$out" || true)
    [ -n "$line" ] || { fail "$name: no result line in the output:"; sed 's/^/    /' "$out"; break; }
    kb=$(tail -n 1 "$mem")
    [ "$kb" -gt "$peak" ] && peak=$kb
    if [ $r = 1 ]; then
      echo "  result: $line"
      check_result "$name" "$dir" "$n" "$mb" "$fraction" "$stats" "$line" "$shift"
    fi
    if [ -n "$BASELINE" ]; then
      [ $r = 1 ] && plain_sum=$(cksum < "$merged")
      rm -f -- "$merged"; sync
      t0=$(now_ns)
      status=0
      "$BASELINE" --quiet --lang en "$dir" > "$out" || status=$?
      t1=$(now_ns)
      baselines+=($(( t1 - t0 )))
      [ $status = 0 ] || { fail "$name: the baseline exited with $status:"; sed 's/^/    /' "$out"; break; }
      if [ $r = 1 ]; then
        [ "$(grep -m1 '^take.wav: NG=' "$out" || true)" = "$line" ] || fail "$name: the baseline's result line differs"
        [ "$(cksum < "$merged")" = "$plain_sum" ] || fail "$name: the baseline's merged file differs"
      fi
    fi
    if [ $REPORT = 1 ]; then
      [ $r = 1 ] && plain_sum=$(cksum < "$merged")
      rm -f -- "$merged"; sync
      t0=$(now_ns)
      status=0
      "$QUORVALEN" --quiet --lang en --report "$report_dir" "$dir" > "$out" || status=$?
      t1=$(now_ns)
      reports+=($(( t1 - t0 )))
      [ $status = 0 ] || { fail "$name: quorvalen --report exited with $status:"; sed 's/^/    /' "$out"; break; }
      if [ $r = 1 ]; then
        report_line=$(grep -m1 '^take.wav: NG=' "$out" || true)
        [ "$report_line" = "$line" ] || fail "$name: --report changed the result line: $report_line"
        [ "$(cksum < "$merged")" = "$plain_sum" ] || fail "$name: --report changed the merged file"
        echo "  report: $(( $(wc -l < "$report_dir/take.wav.disagreements.csv") - 1 )) stretches," \
             "CSV $(stat -c %s "$report_dir/take.wav.disagreements.csv") bytes," \
             "SVG $(stat -c %s "$report_dir/take.wav.timeline.svg") bytes"
      fi
    fi
    if [ $VERIFY = 1 ]; then
      [ $r = 1 ] && plain_sum=$(cksum < "$merged")
      rm -f -- "$merged"; sync
      t0=$(now_ns)
      status=0
      # Its warnings (captures with the same samples) into the output file too.
      "$QUORVALEN" --quiet --lang en --verify "$dir" > "$out" 2>&1 || status=$?
      t1=$(now_ns)
      verifies+=($(( t1 - t0 )))
      [ $status = 0 ] || { fail "$name: quorvalen --verify exited with $status:"; sed 's/^/    /' "$out"; break; }
      if [ $r = 1 ]; then
        [ "$(grep -m1 '^take.wav: NG=' "$out" || true)" = "$line" ] || fail "$name: --verify changed the result line"
        [ "$(cksum < "$merged")" = "$plain_sum" ] || fail "$name: --verify changed the merged file"
        printed=$(sed -n 's/^  merged  CRC32 \([0-9A-F]*\) .*/\1/p' "$out")
        want=$(python3 -c 'import sys, zlib
with open(sys.argv[1], "rb") as f:
    f.seek(44)
    print("%08X" % zlib.crc32(f.read()))' "$merged")
        [ "$printed" = "$want" ] || fail "$name: --verify printed CRC32 $printed for the merged file, zlib says $want"
        echo "  verify: merged CRC32 $printed (zlib.crc32 of its samples: $want)"
        # A saved response for the one-track disc, holding the merged file's
        # AR v2 sum (a run with --disc, not timed, prints it).
        "$QUORVALEN" --quiet --lang en --verify --disc "$dir" > "$out" 2>&1 || true
        ar_v2=$(sed -n 's/^  merged  CRC32.*AR v2 \([0-9A-F]*\).*/\1/p' "$out")
        python3 -c 'import struct, sys
with open(sys.argv[1], "wb") as f:
    f.write(struct.pack("<BLLLBLL", 1, 1, 2, 3, 7, int(sys.argv[2], 16), 0))' "$DATA/case-$name.response.bin" "$ar_v2"
      fi
      # --accuraterip on that response: the checksums and the lookup of each stream.
      rm -f -- "$merged"; sync
      t0=$(now_ns)
      status=0
      "$QUORVALEN" --quiet --lang en --accuraterip "$DATA/case-$name.response.bin" "$dir" > "$out" 2>&1 || status=$?
      t1=$(now_ns)
      ar_runs+=($(( t1 - t0 )))
      [ $status = 0 ] || { fail "$name: quorvalen --accuraterip exited with $status:"; sed 's/^/    /' "$out"; break; }
      if [ $r = 1 ]; then
        grep -q '^  merged  AccurateRip v2 confidence 7$' "$out" ||
          fail "$name: --accuraterip did not confirm the merged file with the response made for it"
        [ "$(cksum < "$merged")" = "$plain_sum" ] || fail "$name: --accuraterip changed the merged file"
      fi
    fi
  done
  if [ ${#merges[@]} -lt "$ROUNDS" ] || [ -z "$line" ]; then
  ROWS+=("$(printf '%-24s %9s %9s %7s %7s %8s  %s' "$label" - - - "<= $target" - FAILED)")
    continue
  fi
  judge_case "$target" 32
  echo "  floor rounds (s): $(for v in "${floors[@]}"; do seconds "$v"; echo -n ' '; done)"
  echo "    (medians: reading the inputs $(seconds "$(printf '%s\n' "${floor_reads[@]}" | median)") s," \
       "copying capture a $(seconds "$(printf '%s\n' "${floor_copies[@]}" | median)") s)"
  echo "  merge rounds (s): $(for v in "${merges[@]}"; do seconds "$v"; echo -n ' '; done)"
  if [ $REPORT = 1 ] && [ ${#reports[@]} = "$ROUNDS" ]; then
    report_ns=$(printf '%s\n' "${reports[@]}" | median)
    report_ratio=$(awk -v a="$report_ns" -v m="$merge_ns" 'BEGIN {printf "%.3f", a / m}')
    echo "  report rounds (s): $(for v in "${reports[@]}"; do seconds "$v"; echo -n ' '; done)"
    # Also per round, each report run against the merge just before it.
    echo "  report / merge per round: $(for (( i = 0; i < ROUNDS; i++ )); do
      awk -v a="${reports[i]}" -v m="${merges[i]}" 'BEGIN {printf "%.3f ", a / m}'; done)"
    report_verdict=met
    awk -v r="$report_ratio" -v t="$REPORT_TARGET" 'BEGIN {exit !(r <= t)}' || { report_verdict=MISSED; MISSED=1; }
    echo "  --report: median $(seconds "$report_ns") s against $(seconds "$merge_ns") s:" \
         "ratio $report_ratio (target <= $REPORT_TARGET) $report_verdict"
  fi
  if [ $VERIFY = 1 ] && [ ${#verifies[@]} = "$ROUNDS" ]; then
    verify_ns=$(printf '%s\n' "${verifies[@]}" | median)
    verify_ratio=$(awk -v a="$verify_ns" -v m="$merge_ns" 'BEGIN {printf "%.3f", a / m}')
    echo "  verify rounds (s): $(for v in "${verifies[@]}"; do seconds "$v"; echo -n ' '; done)"
    per_round=$(for (( i = 0; i < ROUNDS; i++ )); do
      awk -v a="${verifies[i]}" -v m="${merges[i]}" 'BEGIN {printf "%.4f\n", a / m}'; done |
      sort -g | awk '{v[NR] = $1} END {printf "%.3f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')
    verify_verdict=met
    awk -v r="$verify_ratio" -v t="$VERIFY_TARGET" 'BEGIN {exit !(r <= t)}' || { verify_verdict=MISSED; MISSED=1; }
    echo "  --verify: median $(seconds "$verify_ns") s against $(seconds "$merge_ns") s:" \
         "ratio $verify_ratio, median of the rounds' verify / merge $per_round (target <= $VERIFY_TARGET) $verify_verdict"
  fi
  if [ $VERIFY = 1 ] && [ ${#ar_runs[@]} = "$ROUNDS" ]; then
    ar_ns=$(printf '%s\n' "${ar_runs[@]}" | median)
    ar_ratio=$(awk -v a="$ar_ns" -v m="$merge_ns" 'BEGIN {printf "%.3f", a / m}')
    echo "  accuraterip rounds (s): $(for v in "${ar_runs[@]}"; do seconds "$v"; echo -n ' '; done)"
    ar_verdict=met
    awk -v r="$ar_ratio" -v t="$VERIFY_TARGET" 'BEGIN {exit !(r <= t)}' || { ar_verdict=MISSED; MISSED=1; }
    echo "  --accuraterip (no offset search, no repair): median $(seconds "$ar_ns") s against $(seconds "$merge_ns") s:" \
         "ratio $ar_ratio (target <= $VERIFY_TARGET) $ar_verdict"
  fi
  if command -v fincore >/dev/null; then
    resident=$(fincore -n -b "${inputs[@]}" | awk '{sum += $1} END {printf "%d", sum}')
    total=$(stat -c %s "${inputs[@]}" | awk '{sum += $1} END {printf "%d", sum}')
    echo "  inputs in the page cache after the rounds: $(awk -v r="$resident" -v t="$total" 'BEGIN {p = 100 * r / t; if (p > 100) p = 100; printf "%.1f", p}') %"
  fi
  baseline_columns
  ROWS+=("$(printf '%-24s %9s %9s %7s %7s %8s  %-16s' "$label" "$(seconds "$floor_ns")" "$(seconds "$merge_ns")" \
            "$ratio" "<= $target" "$peak_mb" "$verdict")$base_columns")
  if [ $KEEP = 0 ]; then
    [ "$fraction" = 0 ] && [ "$shift" = 0 ] && [ ! -f "$DATA/reference-${mb}MB.wav" ] && mv "$dir/a/take.wav" "$DATA/reference-${mb}MB.wav" &&
      CREATED+=("$DATA/reference-${mb}MB.wav")
    rm -rf -- "$dir"
  fi
done

if [ ${#ROWS[@]} -gt 0 ]; then
  echo
  echo "Medians of $ROUNDS interleaved rounds, warm cache; peak memory in MB (10^6 bytes), target < 32"
  echo "(FLAC cases < 96)."
  header=$(printf '%-24s %9s %9s %7s %7s %8s  %-16s' case "floor s" "merge s" ratio target "peak MB" verdict)
  [ -z "$BASELINE" ] || header+=$(printf ' %9s %7s %9s' "base s" "b.ratio" "merge/base")
  echo "$header"
  for row in "${ROWS[@]}"; do echo "$row"; done
fi
if [ ${#ALIGN_ROWS[@]} -gt 0 ]; then
  echo
  echo "The cost of --align: medians of $ROUNDS interleaved rounds (s), ratios to the merge without --align."
  printf '%-24s %8s %8s %8s %9s %7s %9s %7s %8s  %s\n' case floor merge --align ratio target dropouts ratio "peak MB" verdict
  for row in "${ALIGN_ROWS[@]}"; do echo "$row"; done
fi
if [ ${#TRACED_ROWS[@]} -gt 0 ]; then
  echo
  echo "Traced runs: a disk of 10 ms per head move and 150 MB/s; share of its sequential rate in %."
  printf '%-24s %8s %8s %9s %8s %8s %7s %8s  %s\n' case moves skips "MB read" "disk s" "share" target "peak MB" verdict
  for row in "${TRACED_ROWS[@]}"; do echo "$row"; done
fi
[ $KEEP = 1 ] && echo "Work spaces kept in $DATA."

[ $FAILED = 0 ] || exit 1
[ $MISSED = 0 ] || exit 3
exit 0
