#!/usr/bin/env bash
# many_workspaces.sh: a run over many small work spaces against one run per
# work space, and what --json costs.
#
#   bench/many_workspaces.sh [--quorvalen PATH] [--generator PATH] [--data DIR]
#                            [--workspaces N] [--megabytes M] [--rounds R] [--keep]
#
# Makes N work spaces (default 20) in DIR (default build/many-workspaces-data),
# each of 3 captures of M MB (default 8) with 0.1 % of words disturbed
# (make_bench_captures), reads every input once (warm cache), and times,
# interleaved over R rounds (default 9), each from the same state:
#   separate  one quorvalen --quiet --lang en WS per work space, one after another
#   together  one quorvalen --quiet --lang en WS1 ... WSN
#   json      the same with --json
# It prints the medians, together / separate and json / together, and the
# medians of those ratios round by round (targets: together <= 1.0 x
# separate; json <= 1.02 x together, nothing measurable), and checks once
# that the run over all gives each work space's result lines as its own run
# does and that --json gives an object per merged file and one closing each
# work space. Exit status 0, 1 a check failed, 2 set-up, 3 a target missed.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QUORVALEN=$ROOT/build/bin/quorvalen
GENERATOR=$ROOT/build/bin/make_bench_captures
DATA=$ROOT/build/many-workspaces-data
WORKSPACES=20
MEGABYTES=8
ROUNDS=9
KEEP=0
while [ $# -gt 0 ]; do
  case $1 in
    --quorvalen) QUORVALEN=${2:?}; shift 2 ;;
    --generator) GENERATOR=${2:?}; shift 2 ;;
    --data) DATA=${2:?}; shift 2 ;;
    --workspaces) WORKSPACES=${2:?}; shift 2 ;;
    --megabytes) MEGABYTES=${2:?}; shift 2 ;;
    --rounds) ROUNDS=${2:?}; shift 2 ;;
    --keep) KEEP=1; shift ;;
    *) echo "many_workspaces.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
for f in "$QUORVALEN" "$GENERATOR"; do
  [ -x "$f" ] || { echo "many_workspaces.sh: $f missing: build first (bash scripts/build.sh native)" >&2; exit 2; }
done
# shellcheck source=timing.sh
. "$ROOT/bench/timing.sh"
mkdir -p "$DATA"
DATA=$(cd "$DATA" && pwd)
[ "$KEEP" = 1 ] || trap 'rm -rf -- "$DATA"' EXIT

spaces=()
for ((n = 1; n <= WORKSPACES; n++)); do
  ws=$DATA/ws$n
  [ -f "$ws/a/take.wav" ] || "$GENERATOR" "$ws" --sources 3 --megabytes "$MEGABYTES" --disturb 0.001 --seed "$n" >/dev/null
  spaces+=("$ws")
done
cat "$DATA"/ws*/[abc]/take.wav >/dev/null
fresh() { rm -f "$DATA"/ws*/take.wav "$DATA"/ws*/summary.txt; }

# Checked once: the same lines, each work space's under its header.
fresh
expected=""
for ws in "${spaces[@]}"; do
  expected+="$ws/:"$'\n'"$("$QUORVALEN" --quiet --lang en "$ws")"$'\n\n'
done
fresh
together=$("$QUORVALEN" --quiet --lang en "${spaces[@]}"; echo .)
FAILED=0
[ "$together" = "$expected." ] || { echo "CHECK FAILED: the run over all differs from the separate runs"; FAILED=1; }
fresh
json=$("$QUORVALEN" --quiet --lang en --json "${spaces[@]}")
[ "$(grep -c '"line":' <<<"$json")" = "$WORKSPACES" ] && [ "$(grep -c '"status":0' <<<"$json")" = "$WORKSPACES" ] ||
  { echo "CHECK FAILED: --json did not give one merged file and one clean end per work space"; FAILED=1; }

separate=() all=() withjson=()
for ((round = 0; round < ROUNDS; round++)); do
  fresh
  start=$(now_ns)
  for ws in "${spaces[@]}"; do "$QUORVALEN" --quiet --lang en "$ws" >/dev/null; done
  separate+=($(($(now_ns) - start)))
  fresh
  start=$(now_ns)
  "$QUORVALEN" --quiet --lang en "${spaces[@]}" >/dev/null
  all+=($(($(now_ns) - start)))
  fresh
  start=$(now_ns)
  "$QUORVALEN" --quiet --lang en --json "${spaces[@]}" >/dev/null
  withjson+=($(($(now_ns) - start)))
done
seconds() { awk -v ns="$1" 'BEGIN {printf "%.4f", ns / 1e9}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
per_round() {
  local -a x=($1) y=($2)
  for ((i = 0; i < ${#x[@]}; i++)); do awk -v a="${x[i]}" -v b="${y[i]}" 'BEGIN {printf "%.4f\n", a / b}'; done |
    sort -g | awk '{v[NR] = $1} END {printf "%.3f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
s_ns=$(printf '%s\n' "${separate[@]}" | median)
a_ns=$(printf '%s\n' "${all[@]}" | median)
j_ns=$(printf '%s\n' "${withjson[@]}" | median)
together_ratio=$(per_round "${all[*]}" "${separate[*]}")
json_ratio=$(per_round "${withjson[*]}" "${all[*]}")
echo "$WORKSPACES work spaces of 3 x $MEGABYTES MB, medians of $ROUNDS interleaved rounds, warm cache:"
printf '  %-44s %9s s\n' "one run per work space" "$(seconds "$s_ns")"
printf '  %-44s %9s s  %s x separate (per round %s)\n' "one run over all" "$(seconds "$a_ns")" \
  "$(ratio "$a_ns" "$s_ns")" "$together_ratio"
printf '  %-44s %9s s  %s x together (per round %s)\n' "one run over all, --json" "$(seconds "$j_ns")" \
  "$(ratio "$j_ns" "$a_ns")" "$json_ratio"
MISSED=0
awk -v r="$together_ratio" 'BEGIN {exit !(r <= 1.0)}' || { echo "  MISSED: together <= 1.0 x separate"; MISSED=1; }
awk -v r="$json_ratio" 'BEGIN {exit !(r <= 1.02)}' || { echo "  MISSED: --json <= 1.02 x together"; MISSED=1; }
[ $FAILED = 0 ] || exit 1
[ $MISSED = 0 ] || exit 3
echo "  targets met; the run over all gives each work space's lines as its own run"
