#!/usr/bin/env bash
# The demo disc (make_demo_workspace --disc): its AccurateRip response and
# its log checked against the true tracks by other programs' code (whipper's
# disc ids, response parser and accuraterip-checksum, Python's zlib), the
# faults checked to be where the demo says, and quorvalen run on it with the
# response and the log: track 01 confirmed, 02 and 03 not.
#
#   demo_disc_test.sh QUORVALEN MAKE_DEMO [EMULATOR]
#
# With EMULATOR (the Windows tree's wine-run.sh) both programs are .exe files
# run through it. Exits 77 (skipped) without python3, whipper's Python code
# or accuraterip-checksum.
set -u

# shellcheck source=checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
take_programs "$@"
here=$(cd "$(dirname "$0")" && pwd)
DISC_PY=$here/demo_disc.py
AR_PY=$here/ar_response.py
ID_PY=$here/whipper_disc_id.py

if ! command -v python3 >/dev/null || ! command -v accuraterip-checksum >/dev/null ||
   ! python3 "$DISC_PY" --imports-only 2>/dev/null; then
  echo "skipped: needs python3, whipper and its accuraterip-checksum" >&2
  exit 77
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# holds NAME TEXT PATTERN: TEXT matches the extended regular expression.
holds() {
  if grep -Eq -- "$3" <<< "$2"; then ok; else bad "$1" "expected to match: $3" "actual: $2"; fi
}

in_emulator() { if [ -n "$EMULATOR" ]; then "$EMULATOR" "$@"; else "$@"; fi; }
make_demo() { in_emulator "$MAKE_DEMO" "$@" </dev/null; }
# run ARGS...: quorvalen; sets RC, OUT and ERR (without CRs).
run() {
  in_emulator "$QUORVALEN" "$@" </dev/null >"$tmp/stdout" 2>"$tmp/stderr"
  RC=$?
  OUT=$(tr -d '\r' <"$tmp/stdout")
  ERR=$(tr -d '\r' <"$tmp/stderr")
}
wav_names() { (cd "$1" && ls -- *.wav | sort); }

# --- the generator -------------------------------------------------------------

ws=$tmp/disc
true=$tmp/true
if make_demo --disc --true-tracks "$true" "$ws" >"$tmp/made.txt" 2>&1; then
  ok
else
  bad "make_demo_workspace --disc --true-tracks TRUE DIR" "$(cat "$tmp/made.txt")"
fi
make_demo --disc --true-tracks "$tmp/true2" "$tmp/disc2" >/dev/null 2>&1
if diff -r "$ws" "$tmp/disc2" >/dev/null && diff -r "$true" "$tmp/true2" >/dev/null; then
  ok
else
  bad "the demo disc is the same bytes every time"
fi

mapfile -t names < <(wav_names "$true")
check "three true tracks" 3 "${#names[@]}"
for letter in a b c; do
  check "rip $letter holds the true tracks' names" "$(printf '%s\n' "${names[@]}")" "$(wav_names "$ws/$letter")"
done
response=$(cd "$ws" && ls -- dBAR-*.bin 2>/dev/null)
check "beside the three rips: one response and the log" "a b c $response disc.log" "$(ls "$ws" | tr '\n' ' ' | sed 's/ $//')"
response=$ws/$response

# Usage errors write nothing. Each row: arguments (@ a folder that must stay
# unmade).
while read -r args; do
  read -r -a argv <<<"${args//@/$tmp/unmade}"
  make_demo "${argv[@]}" >/dev/null 2>&1
  check "make_demo_workspace $args: usage (exit status 2)" 2 "$?"
  if [ -e "$tmp/unmade" ]; then bad "make_demo_workspace $args: nothing written"; else ok; fi
done <<'EOF'
--disc --expected @
--true-tracks @/true @
--disc @ --true-tracks
EOF

# --- the response, as whipper reads it -------------------------------------------

true_files=("${names[@]/#/$true/}")
mapfile -t sectors < <(python3 "$DISC_PY" sectors "${true_files[@]}")
check "the true tracks are whole sectors of CD audio" "" "$(printf '%s\n' "${sectors[@]}" | grep -v '^[0-9][0-9]*$')"
read -r want_name want_cddb <<< "$(python3 "$ID_PY" "${sectors[@]}")"
check "the response's name is the disc's, as whipper works it out for the tracks back to back" \
  "$want_name" "$(basename "$response")"
IFS=- read -r _ _ id1 id2 cddb <<< "${want_name%.bin}"

v1=() v2=() window=()
for k in 1 2 3; do
  file=${true_files[k - 1]}
  v1[k]=$(accuraterip-checksum --accuraterip-v1 "$file" $k 3 | tr A-F a-f)
  v2[k]=$(accuraterip-checksum --accuraterip-v2 "$file" $k 3 | tr A-F a-f)
  window[k]=$(python3 "$DISC_PY" window "$file")
done
mapfile -t crc < <(python3 "$DISC_PY" crc "${true_files[@]}")

mapfile -t records < <(python3 "$DISC_PY" response "$response")
kinds=()
for record in "${records[@]}"; do
  read -r rid1 rid2 rcddb entries <<< "$record"
  check "a record's ids are the disc's" "$id1 $id2 $cddb" "$rid1 $rid2 $rcddb"
  sums="" offsets="" unconfident=""
  for entry in $entries; do
    IFS=: read -r confidence sum offset <<< "$entry"
    sums+="${sums:+ }$sum"
    offsets+="${offsets:+ }$offset"
    [ "$confidence" -ge 1 ] || unconfident+=" $entry"
  done
  check "a record's offset-finding sums are the true tracks'" "${window[*]}" "$offsets"
  check "a record holds a checksum of every track (confidence 1 or more)" "" "$unconfident"
  case "$sums" in
    "${v1[*]}") kinds+=(v1) ;;
    "${v2[*]}") kinds+=(v2) ;;
    *) kinds+=("other: $sums") ;;
  esac
done
check "the records: the true tracks' v1 sums and their v2 sums" "v1 v2" "$(printf '%s\n' "${kinds[@]}" | sort | tr '\n' ' ' | sed 's/ $//')"

# --- the log, read by its lines and checked with zlib ------------------------------

want_log="" start=0
for k in 1 2 3; do
  want_log+="toc"$'\t'"$start"$'\t'"$((start + sectors[k - 1] - 1))"$'\n'
  start=$((start + sectors[k - 1]))
done
for k in 1 2 3; do
  want_log+="track"$'\t'"$k"$'\t'"${names[k - 1]%.wav}"$'\t'"${crc[k - 1]}"$'\t'"${v2[k]^^}"$'\n'
done
check "disc.log (UTF-8): the disc's table of contents, and per track its file, copy CRC and AR v2 sum" \
  "${want_log%$'\n'}" "$(python3 "$DISC_PY" log "$ws/disc.log" 2>&1)"
holds "disc.log is in Exact Audio Copy's layout" "$(head -n 1 "$ws/disc.log")" '^Exact Audio Copy V'

# --- where the faults are -------------------------------------------------------------

run --lang en "$ws"
truth() { python3 "$DISC_PY" truth "$true/$1" "$ws/$1" "$ws"/[abc]/"$1"; }
check "01: the vote gives the true track" "differs 0 none 0 a=0 b=0 c=0" "$(truth "${names[0]}")"
cmp -s "$ws/${names[0]}" "${true_files[0]}" && ok || bad "01: the merged file is the true track, byte for byte"
read -r _ wrong _ none held <<< "$(truth "${names[1]}")"
wrong02=$wrong
holds "02: the vote is wrong at some words" "$wrong" '^[1-9][0-9]*$'
check "02: a alone holds the true words wherever the vote is wrong" "0 a=$wrong b=0 c=0" "$none $held"
read -r _ wrong _ none _ <<< "$(truth "${names[2]}")"
holds "03: the vote is wrong at some words" "$wrong" '^[1-9][0-9]*$'
holds "03: no rip holds some of the true words" "$none" '^[1-9][0-9]*$'

# --- quorvalen with the response and the log ----------------------------------------------

run --lang en --accuraterip "$response" --log "$ws/disc.log" "$ws"
check "--accuraterip --log: exit status (02 and 03 not confirmed)" 1 "$RC"
check "--accuraterip --log: the tracks not confirmed, on stderr" \
  "quorvalen: Not confirmed by the AccurateRip response or the logs: ${names[1]}
quorvalen: Not confirmed by the AccurateRip response or the logs: ${names[2]}" "$ERR"
# The lines after a file's result line in OUT, up to the next unindented one.
block_of() { awk -v name="$1: " 'index($0, name) == 1 { on = 1; next } /^[^ ]/ { on = 0 } on' <<< "$OUT"; }
# Each stream's line: the response's verdict as whipper reads it for the
# file's sums by accuraterip-checksum, and the log's by zlib's CRC (and the
# AR v2 sum the log gives).
for k in 1 2 3; do
  name=${names[k - 1]}
  want=""
  for stream in merged a b c; do
    file=$ws/$name
    [ $stream != merged ] && file=$ws/$stream/$name
    s1=$(accuraterip-checksum --accuraterip-v1 "$file" $k 3)
    s2=$(accuraterip-checksum --accuraterip-v2 "$file" $k 3)
    verdict="differs (log ${crc[k - 1]})"
    [ "$(python3 "$DISC_PY" crc "$file")" == "${crc[k - 1]}" ] && [ "${s2,,}" == "${v2[k]}" ] && verdict=matches
    want+="$(printf '  %-8s%s  log disc.log %s' $stream "$(python3 "$AR_PY" line "$response" $k "$s1" "$s2")" "$verdict")"$'\n'
  done
  check "--accuraterip --log: $name's lines" "${want%$'\n'}" "$(block_of "$name" | grep '  AccurateRip ')"
done
# A stream some record and the log confirm.
confirmed='^AccurateRip v(1|2|1\+v2) confidence [1-9][0-9]*( \([0-9]+ records\))?  log disc\.log matches$'
# The stream's verdict line in a track's lines, without the stream's name.
verdict_of() { block_of "$1" | sed -n "s/^  $2  *\(AccurateRip .*\)/\1/p"; }
holds "01: merged confirmed by the response and the log" "$(verdict_of "${names[0]}" merged)" \
  "$confirmed"
check "02: merged confirmed by neither" "AccurateRip none  log disc.log differs (log ${crc[1]})" \
  "$(verdict_of "${names[1]}" merged)"
holds "02: rip a is the true copy" "$(verdict_of "${names[1]}" a)" \
  "$confirmed"
check "03: merged confirmed by neither" "AccurateRip none  log disc.log differs (log ${crc[2]})" \
  "$(verdict_of "${names[2]}" merged)"
check "--accuraterip --log: the disc line last" "disc $want_name, CDDB $want_cddb" "$(tail -n 1 <<< "$OUT")"

# --- and --repair, as make demo runs it ------------------------------------------------------

run --lang en --accuraterip "$response" --log "$ws/disc.log" --repair "$ws"
check "--repair: exit status (03 not confirmed)" 1 "$RC"
check "--repair: only 03 named on stderr" \
  "quorvalen: Not confirmed by the AccurateRip response or the logs: ${names[2]}" "$ERR"
check "--repair: 02 repaired with rip a's values at the words it alone held" \
  "  repaired: $wrong02 words in 2 stretches, now matches AccurateRip v1+v2 (confidence 17) and log disc.log" \
  "$(block_of "${names[1]}" | grep 'repaired')"
cmp -s "$ws/${names[1]}" "${true_files[1]}" && ok || bad "--repair: 02's merged file is the true track, byte for byte"
holds "--repair: 02's merged line now confirmed" "$(verdict_of "${names[1]}" merged)" "$confirmed"
check "--repair: 02's merged sums are accuraterip-checksum's of the file" \
  "$(accuraterip-checksum --accuraterip-v2 "$ws/${names[1]}" 2 3)" \
  "$(block_of "${names[1]}" | sed -n 's/^  merged  CRC32.*AR v2 \([0-9A-F]*\)$/\1/p')"
holds "--repair: 03 stays unconfirmed, and says why" "$(block_of "${names[2]}" | grep 'repaired')" \
  '^  not repaired: (no combination matches|too many open positions \([0-9]+\))$'
check "--repair: 01 needed none" "" "$(block_of "${names[0]}" | grep 'repaired')"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
