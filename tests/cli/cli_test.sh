#!/usr/bin/env bash
# Runs the real quorvalen program on work spaces made here (the demo
# generator's and tiny hand-built ones) and checks its command-line contract:
# exit status, standard output, summary.txt, merged bytes, temporary files and
# the progress line.
#
#   cli_test.sh QUORVALEN MAKE_DEMO [EMULATOR]
#
# With EMULATOR (the Windows tree's wine-run.sh) both programs are .exe files
# run through it: paths go in as Unix paths, which Wine sees on drive Z:, and
# come back in the output as Z:\...; standard output has CR LF line ends and
# the Japanese texts in Shift_JIS.
set -u

# shellcheck source=checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
take_programs "$@"
CLI_TESTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A path as the program prints it: under Wine a Unix path is on drive Z:.
shown() {
  if [ -n "$EMULATOR" ]; then
    local p=$1
    printf 'Z:%s' "${p//\//\\}"
  else
    printf '%s' "$1"
  fi
}

# Program output as UTF-8 text: the Windows program writes its ANSI code page.
to_utf8() {
  local raw
  raw=$(cat)
  if [ -n "$EMULATOR" ] && ! printf '%s' "$raw" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1; then
    printf '%s' "$raw" | iconv -f CP932 -t UTF-8
  else
    printf '%s' "$raw"
  fi
}

# run ARGS...: runs quorvalen from the current folder, standard input from
# the file $RUN_INPUT (default /dev/null). Sets RC, OUT (stdout
# without CRs, in UTF-8), ERR (stderr); RAW is the file with stdout's bytes.
# Any temporary file or lock file a run leaves in a work space is noted in
# LEFTOVERS (not while $BESIDE_A_RUN is set: another run's are there). A run
# that takes over five minutes is stopped (RC 124): nothing here should
# wait.
RAW=$tmp/stdout.raw
LEFTOVERS=""
run() {
  if [ -n "$EMULATOR" ]; then
    timeout -k 10 300 "$EMULATOR" "$QUORVALEN" "$@" <"${RUN_INPUT:-/dev/null}" >"$RAW" 2>"$tmp/stderr"
  else
    timeout -k 10 300 "$QUORVALEN" "$@" <"${RUN_INPUT:-/dev/null}" >"$RAW" 2>"$tmp/stderr"
  fi
  RC=$?
  OUT=$(tr -d '\r' <"$RAW" | to_utf8)
  ERR=$(tr -d '\r' <"$tmp/stderr" | to_utf8)
  local left
  [ -n "${BESIDE_A_RUN:-}" ] && return
  left=$(find "$tmp" \( -name '.quorvalen-*.tmp' -o -name .quorvalen.lock \) 2>/dev/null)
  if [ -n "$left" ]; then
    LEFTOVERS+="quorvalen $*: $left"$'\n'
    find "$tmp" \( -name '.quorvalen-*.tmp' -o -name .quorvalen.lock \) -delete
  fi
}

make_demo() {
  if [ -n "$EMULATOR" ]; then "$EMULATOR" "$MAKE_DEMO" "$@" </dev/null; else "$MAKE_DEMO" "$@" </dev/null; fi
}

# The sorted names of the .wav files of a folder.
wav_names() { (cd "$1" && ls -- *.wav | sort); }

# --- the demo generator ----------------------------------------------------

demo=$tmp/demo
if make_demo "$demo" >"$tmp/demo.txt" 2>&1; then ok; else bad "make_demo_workspace DIR" "$(cat "$tmp/demo.txt")"; fi
names=$(wav_names "$demo/a")
name_count=$(echo "$names" | wc -l)
if [ "$name_count" -ge 3 ]; then ok; else bad "the demo has several tracks" "found: $names"; fi
for letter in b c d; do
  check "demo capture $letter holds the same names as a" "$names" "$(wav_names "$demo/$letter")"
done

make_demo --expected "$tmp/demo2" >"$tmp/expected.raw" 2>&1
if diff -r "$demo" "$tmp/demo2" >/dev/null; then ok; else bad "the demo generator writes the same bytes every time"; fi
expected_lines=$(tr -d '\r' <"$tmp/expected.raw" | sort)

before=$(cksum "$demo"/a/*.wav)
if make_demo "$demo" >/dev/null 2>"$tmp/refuse.txt"; then
  bad "make_demo_workspace refuses a folder that is not empty"
else
  ok
fi
check "a refused run leaves the captures as they were" "$before" "$(cksum "$demo"/a/*.wav)"
if make_demo --force "$demo" >/dev/null 2>&1; then ok; else bad "make_demo_workspace --force writes into it"; fi

# --- usage ---------------------------------------------------------------------

# Each row: expected status | arguments, separated by spaces (@ is the demo).
while IFS='|' read -r status args; do
  read -r -a argv <<<"${args//@/$demo}"
  run "${argv[@]}"
  check "quorvalen $args: exit status" "$status" "$RC"
  if [ "$status" == 2 ]; then
    check "quorvalen $args: nothing on stdout" "" "$OUT"
    case $ERR in *usage:* | *使い方:*) ok ;; *) bad "quorvalen $args: usage on stderr" "stderr: $ERR" ;; esac
  else
    case $OUT in *quorvalen*) ok ;; *) bad "quorvalen $args: text on stdout" "stdout: $OUT" ;; esac
  fi
done <<'EOF'
2|
2|--bogus @
2|--lang xx @
2|--lang
2|--lang en
2|@ @/sesion2
2|@/sesion2 @
2|--from
2|--from @/not-there.txt @
2|--log @/x.log @ @
2|--report
2|--report @/a/01_morning.wav @
2|--memory
2|--memory 15 @
2|--memory 2049 @
2|--memory 64MB @
2|--memory -64 @
2|--report @/a/01_morning.wav/sub @
2|@/sesion2
2|@/not-there.wav
2|--report @/new-reports @/sesion2
0|--help
0|--version
EOF
# Each usage error's line says what is wrong (the option or PATH it is
# about), in the language a --lang anywhere on the line asks for, also after
# the error; the usage line follows in it. Each row: the line | arguments
# (@ is the demo, in both).
while IFS='|' read -r line args; do
  read -r -a argv <<<"${args//@/$demo}"
  run "${argv[@]}"
  check "quorvalen $args: exit status" 2 "$RC"
  check "quorvalen $args: the line" "quorvalen: ${line//@/$demo}" "$(echo "$ERR" | head -n 1)"
  word="usage: quorvalen"
  if printf '%s' "$line" | LC_ALL=C grep -q '[^ -~]'; then word="使い方: quorvalen"; fi
  check "quorvalen $args: the usage line" "$word" "$(echo "$ERR" | sed -n '2s/ \[.*//p')"
done <<'EOF'
unknown option: --bogus|--lang en --bogus @
知らないオプションです： --bogus|--bogus @ --lang ja
知らないオプションです： -x|-x --lang ja @
--accuraterip と --log は一枚のディスクのものです。作業フォルダを一つだけ指定してください|@ @/b --log x.log --lang ja
no such file or folder: @/sesion2|--lang ja --lang en @ @/sesion2
can't read the list of work spaces: @/none.txt|--lang en --from @/none.txt @
PATHがありません|--lang ja
PATHがありません|--quiet --lang ja --align
--memoryには16から2048までのMB数を指定してください|--memory 15 @ --lang ja
--discは--verifyと一緒に指定してください|--disc @ --lang ja
--reportのフォルダが作れません： @/a/01_morning.wav|--report @/a/01_morning.wav @ --lang ja
そのようなファイルもフォルダもありません： @/sesion2|@/sesion2 --lang ja
--reportにはフォルダを指定してください|--lang ja --report
--lang needs en or ja|--lang en --lang xx @
EOF

# --help in Japanese, wherever --lang stands: every option, each line of its
# text under the one before.
for args in "--lang ja --help" "--help --lang ja"; do
  run $args
  check "quorvalen $args: exit status" 0 "$RC"
  check "quorvalen $args: the usage line first" "使い方: quorvalen" "$(echo "$OUT" | sed -n '1s/ \[.*//p')"
  check "quorvalen $args: what it does" "作業フォルダのサブフォルダ a、b、c … のキャプチャを16ビットごとの多数決で" \
    "$(echo "$OUT" | sed -n '2,${/^ /d;p;q}')"
  check "quorvalen $args: every option" \
    "--lang --no-source-counts --quiet --report --align --memory --verify --disc --all --accuraterip --log --repair --from --json --help --version" \
    "$(echo "$OUT" | sed -n 's/^  \(--[a-z-]*\).*/\1/p' | tr '\n' ' ' | sed 's/ $//')"
  check "quorvalen $args: --report's lines" "  --report DIR        マージしたファイル NAME ごとに DIR/NAME.disagreements.csv
                      （NGとPoorの区間）と DIR/NAME.timeline.svg。DIR が無ければ
                      作ります" "$(echo "$OUT" | grep -A2 '^  --report')"
done

absent "a usage error starts no run" "$demo/summary.txt"
absent "a usage error makes no report folder" "$demo/new-reports"

# A PATH that names nothing (a typo) is refused as it was typed; nothing is
# merged from the folder it would lie in.
pushd "$demo" >/dev/null || exit 2
run --lang en sesion2
popd >/dev/null || exit 2
check "typo PATH: exit status" 2 "$RC"
check "typo PATH: the message first on stderr" "quorvalen: no such file or folder: sesion2" "$(echo "$ERR" | head -n 1)"
check "typo PATH: nothing on stdout" "" "$OUT"
absent "typo PATH: nothing merged" "$demo/summary.txt"

# --- a run on the demo -----------------------------------------------------

run --lang en "$demo"
check "demo run: exit status" 0 "$RC"
check "demo run: stderr stays empty when it is not a terminal" "" "$ERR"
check "demo run: one line per file" "$name_count" "$(echo "$OUT" | wc -l)"
check "demo run: one line per name of a" "$names" "$(echo "$OUT" | sed 's/: .*//' | sort)"
pattern='^[^:]+: NG=[0-9]+, Poor=[0-9]+, a=[0-9]+, b=[0-9]+, c=[0-9]+, d=[0-9]+$'
check "demo run: every line has the result form" "" "$(echo "$OUT" | grep -Ev "$pattern")"
check "demo run: the figures the faults give" "$expected_lines" "$(echo "$OUT" | sort)"
if echo "$OUT" | grep -Eq 'NG=[1-9]'; then ok; else bad "the demo shows NG" "$OUT"; fi
if echo "$OUT" | grep -Eq 'Poor=[1-9]'; then ok; else bad "the demo shows Poor" "$OUT"; fi
if echo "$OUT" | grep -Eq ', [a-d]=[1-9]'; then ok; else bad "the demo shows per-capture counts" "$OUT"; fi
if [ -n "$EMULATOR" ]; then
  check "demo run: stdout lines end in CR LF" "$name_count" "$(grep -c $'\r$' "$RAW")"
else
  check "demo run: stdout lines end in LF" 0 "$(grep -c $'\r' "$RAW")"
fi
tr -d '\r' <"$RAW" | sed 's/$/\r/' >"$tmp/summary.expected"
if cmp -s "$tmp/summary.expected" "$demo/summary.txt"; then
  ok
else
  bad "demo run: summary.txt is stdout's lines with CR LF" "$(cmp "$tmp/summary.expected" "$demo/summary.txt" 2>&1)"
fi
# Capture a is clean but in the stretch where no capture agrees, and there the
# vote keeps to the capture chosen before it, which is a: every merged file is
# a's, header included.
for name in $names; do
  if cmp -s "$demo/a/$name" "$demo/$name"; then ok; else bad "demo run: merged $name equals the clean capture" "$(cmp "$demo/a/$name" "$demo/$name" 2>&1)"; fi
done
demo_out=$OUT
demo_summary=$(cat "$demo/summary.txt" 2>/dev/null)

# The read-ahead changes how the captures are read, never what is merged.
for memory in 16 2048; do
  rm -f "$demo/summary.txt"
  run --lang en --memory "$memory" "$demo"
  check "--memory $memory: exit status" 0 "$RC"
  check "--memory $memory: stdout as without it" "$demo_out" "$OUT"
  check "--memory $memory: summary.txt as without it" "$demo_summary" "$(cat "$demo/summary.txt" 2>/dev/null)"
  for name in $names; do
    if cmp -s "$demo/a/$name" "$demo/$name"; then ok; else bad "--memory $memory: merged $name as without it"; fi
  done
done

run --lang en --no-source-counts "$demo"
check "--no-source-counts: exit status" 0 "$RC"
check "--no-source-counts: every per-capture count is 0, NG and Poor stay" \
  "$(echo "$demo_out" | sed -E 's/(, [a-z])=[0-9]+/\1=0/g')" "$OUT"

# --- the forms of PATH -------------------------------------------------------

# Each gives the work space in $tmp/demo; the runs are made from $tmp.
first=$(echo "$names" | head -n 1)
while read -r path; do
  pushd "$tmp" >/dev/null || exit 2
  run --lang en "$path"
  popd >/dev/null || exit 2
  check "PATH $path: exit status" 0 "$RC"
  check "PATH $path: the same result as the folder" "$demo_out" "$OUT"
  check "PATH $path: the same summary.txt" "$demo_summary" "$(cat "$demo/summary.txt" 2>/dev/null)"
done <<EOF
$demo/
$demo/$first
$demo/summary.txt
demo
./demo/
.//demo//./
demo/$first
EOF

# --- error lines -------------------------------------------------------------

mkdir "$tmp/empty"
missing_c=$tmp/missing-c
cp -r "$demo" "$missing_c"
rm -f "$missing_c"/*.wav "$missing_c/summary.txt" "$missing_c/c/$first"
# Each row: language | PATH | expected last line of stdout. @empty is a work
# space without captures, @missing one whose capture c lacks the first name;
# in the expected line their paths are as the program prints them.
empty_shown=$(shown "$tmp/empty/")
missing_shown=$(shown "$missing_c/c/")
while IFS='|' read -r lang path line; do
  path=${path//@empty/$tmp/empty}
  path=${path//@missing/$missing_c}
  expect=${line//@empty\//"$empty_shown"}
  expect=${expect//@missing\/c\//"$missing_shown"}
  run --lang "$lang" "$path"
  check "--lang $lang '$path': exit status" 1 "$RC"
  check "--lang $lang '$path': the error line on stderr" "quorvalen: $expect" "$(echo "$ERR" | tail -n 1)"
  check "--lang $lang '$path': no message on stdout" "" "$(echo "$OUT" | grep -v ': NG=')"
done <<EOF
ja|@empty|入力ファイルが見つかりません。 @empty/
en|@empty|Can't find any input file @empty/
en|@empty/|Can't find any input file @empty/
en|@missing|Can't find any input file @missing/c/$first
EOF
# The path shown is the full one, without "." components or doubled
# separators.
pushd "$tmp" >/dev/null || exit 2
run --lang en .//empty/./
popd >/dev/null || exit 2
check "PATH .//empty/./: the folder shown plainly" "quorvalen: Can't find any input file $empty_shown" "$ERR"
run --lang en ""
check "empty PATH: exit status" 2 "$RC"
check "empty PATH: the message" "quorvalen: no such file or folder: " "$(echo "$ERR" | head -n 1)"

# A PATH inside a capture folder (a file of a or of c, or a itself): the
# error names the folder to give instead, and nothing is written into the
# capture folder.
ws=$tmp/inside
cp -r "$demo" "$ws"
rm -f "$ws"/*.wav "$ws/summary.txt"
for inside in "$ws/a/$first" "$ws/c/$first" "$ws/a"; do
  run --lang en "$inside"
  what="PATH ${inside#"$tmp/"}"
  check "$what: exit status" 1 "$RC"
  check "$what: the error line names the work space" \
    "quorvalen: That is a capture folder; give the folder that holds a, b, c ... instead: $(shown "$ws/")" "$ERR"
  absent "$what: no summary.txt in a" "$ws/a/summary.txt"
  absent "$what: no summary.txt in c" "$ws/c/summary.txt"
  absent "$what: no summary.txt in the work space" "$ws/summary.txt"
done
run --lang ja "$ws/a"
check "PATH inside a, in Japanese" \
  "quorvalen: キャプチャのフォルダです。a、b、c…を入れたフォルダを指定してください： $(shown "$ws/")" "$ERR"

# A folder bearing the name of an output blocks it; nothing is written over it.
for blocked in "$first" summary.txt; do
  ws=$tmp/blocked-$blocked
  cp -r "$demo" "$ws"
  rm -f "$ws"/*.wav "$ws/summary.txt"
  mkdir "$ws/$blocked"
  run --lang en "$ws"
  check "output $blocked blocked by a folder: exit status" 1 "$RC"
  if [ "$blocked" == summary.txt ]; then
    message="Can't write the summary file."
    check "summary.txt blocked: every file is merged first" "$name_count" "$(echo "$OUT" | grep -c ': NG=')"
  else
    message="Can't create the output file."
    # summary.txt is this run's, not an earlier one's: what it merged (nothing) and why it stopped.
    check "output $blocked blocked: summary.txt says why" "$message$(shown "$ws/$blocked")" \
      "$(tr -d '\r' <"$ws/summary.txt" | to_utf8)"
  fi
  check "output $blocked blocked: the error line" "quorvalen: $message $(shown "$ws/$blocked")" "$ERR"
  check "output $blocked blocked: the folder is left as it was" "" "$(ls -A "$ws/$blocked")"
done

# --- merged bytes of tiny hand-built captures --------------------------------

# Little-endian hex of a number of bytes.
le() {
  local value=$1 bytes=$2 out="" i
  for ((i = 0; i < bytes; i++)); do
    out+=$(printf '%02x' $(((value >> (8 * i)) & 0xFF)))
  done
  printf '%s' "$out"
}
ascii() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
# Mono 16-bit headers declaring SIZE bytes of samples.
fmt_chunk() { printf '%s' "$(ascii 'fmt ')10000000""0100""0100""$(le 44100 4)$(le 88200 4)""0200""1000"; }
canonical() { printf '%s' "$(ascii RIFF)$(le $((36 + $1)) 4)$(ascii WAVE)$(fmt_chunk)$(ascii data)$(le "$1" 4)"; }
ffmpeg() {
  printf '%s' "$(ascii RIFF)$(le $((70 + $1)) 4)$(ascii WAVE)$(fmt_chunk)"
  printf '%s' "$(ascii LIST)$(le 26 4)$(ascii INFO)$(ascii ISFT)$(le 14 4)$(ascii Lavf60.16.100)00"
  printf '%s' "$(ascii data)$(le "$1" 4)"
}
LETTERS=abc
# Words as 16-bit hex values, written little-endian.
words() {
  local word
  for word in "$@"; do printf '%s%s' "${word:2:2}" "${word:0:2}"; done
}
write_hex() {
  local hex=$1 escaped=""
  while [ -n "$hex" ]; do
    escaped+="\\x${hex:0:2}"
    hex=${hex:2}
  done
  printf '%b' "$escaped" >"$2"
}

# Each row: the headers of a, b and c | the data sizes they declare | the
# words of a | of b | of c | the merged words | the result line. The votes,
# worked out by hand:
#  1: word 0 b and c agree (a is off), word 1 a and c (b is off), word 2 no
#     two agree and the capture chosen two words earlier, b, is taken. b and
#     c declare 8 bytes: the header and the size are a's.
#  2: the LIST chunks of a and c put their samples at byte 78, b's at 44.
#     Word 1 has no agreement at all (a is kept), word 2 only a and b agree.
#  3: b ends after two words, c after one: an ended capture has no vote, so
#     word 1 is a against b and word 2 is a alone, both without agreement.
n=0
while IFS='|' read -r headers sizes wa wb wc merged line; do
  n=$((n + 1))
  ws=$tmp/tiny$n
  read -r -a kinds <<<"$headers"
  read -r -a size <<<"$sizes"
  i=0
  for w in "$wa" "$wb" "$wc"; do
    letter=${LETTERS:i:1}
    mkdir -p "$ws/$letter"
    read -r -a w <<<"$w"
    write_hex "$(${kinds[i]} "${size[i]}")$(words "${w[@]}")" "$ws/$letter/tiny.wav"
    i=$((i + 1))
  done
  read -r -a m <<<"$merged"
  write_hex "$(${kinds[0]} "${size[0]}")$(words "${m[@]}")" "$tmp/tiny$n.expected"
  run --lang en "$ws"
  check "tiny fixture $n: exit status" 0 "$RC"
  check "tiny fixture $n: the result line" "$line" "$OUT"
  if cmp -s "$tmp/tiny$n.expected" "$ws/tiny.wav"; then
    ok
  else
    bad "tiny fixture $n: the merged bytes" "expected: $(od -An -tx1 "$tmp/tiny$n.expected" | tr -d '\n')" \
      "actual:   $(od -An -tx1 "$ws/tiny.wav" 2>&1 | tr -d '\n')"
  fi
done <<'EOF'
canonical canonical canonical|6 8 8|7F09 0A05 0303|0102 0B02 4404|0102 0A05 0707|0102 0A05 4404|tiny.wav: NG=1, Poor=2, a=2, b=2, c=1
ffmpeg canonical ffmpeg|6 6 6|1000 2000 3000|1000 2001 3000|1000 2002 3001|1000 2000 3000|tiny.wav: NG=1, Poor=1, a=1, b=1, c=2
canonical canonical canonical|6 4 2|0100 0201 0300|0100 0207|0100|0100 0201 0300|tiny.wav: NG=2, Poor=0, a=2, b=2, c=2
EOF

# --- real files written by sox and ffmpeg --------------------------------------

# Captures as users hold them: written to a pipe, RF64, tagged, with chunks
# after the samples. Capture c is damaged in 50 words at byte 20,000 of the
# file, so a and b outvote it there: the merged samples are the clean ones,
# and the merged file is read by sox and ffprobe without a warning.
real=$tmp/real
mkdir -p "$real"
sox -n -r 44100 -c 2 -b 16 "$real/src.wav" synth 2 sine 440 sine 660 2>/dev/null
sox "$real/src.wav" -t raw "$real/src.raw"
# tail_chunks: a LIST INFO chunk of an odd-sized title and an id3 chunk, in hex.
tail_chunks() {
  printf '%s' "$(ascii LIST)$(le 21 4)$(ascii INFO)$(ascii INAM)$(le 9 4)$(ascii 'Take one')0000"
  printf '%s' "$(ascii 'id3 ')$(le 20 4)$(ascii ID3)0400000000000a$(ascii TIT2)000000020000006100"
}
make_real() {  # make_real KIND FILE
  case $1 in
    ffmpeg_pipe) command ffmpeg -v error -i "$real/src.wav" -f wav - >"$2" ;;
    sox_pipe) sox "$real/src.wav" -t wav - >"$2" ;;
    rf64) command ffmpeg -v error -i "$real/src.wav" -rf64 always -y "$2" ;;
    tagged) command ffmpeg -v error -i "$real/src.wav" -metadata title="Take one" -metadata artist=Quartet -y "$2" ;;
    tail_chunks)
      local size
      size=$(($(stat -c %s "$real/src.raw") ))
      write_hex "$(ascii RIFF)$(le $((36 + size + 8 + 21 + 1 + 8 + 20)) 4)$(ascii WAVE)$(printf '%s' "$(ascii 'fmt ')10000000""0100""0200""$(le 44100 4)$(le 176400 4)""0400""1000")$(ascii data)$(le "$size" 4)" "$2"
      cat "$real/src.raw" >>"$2"
      write_hex "$(tail_chunks)" "$real/tail.bin"
      cat "$real/tail.bin" >>"$2"
      ;;
  esac
}
damage() { printf '%0100d' 0 | tr 0 U | dd of="$1" bs=1 seek=20000 conv=notrunc status=none; }
for kind in ffmpeg_pipe sox_pipe rf64 tagged tail_chunks; do
  ws=$real/$kind
  for letter in a b c; do
    mkdir -p "$ws/$letter"
    make_real "$kind" "$ws/$letter/x.wav"
  done
  damage "$ws/c/x.wav"
  run --lang en "$ws"
  check "$kind: exit status" 0 "$RC"
  check "$kind: the counts of the real samples" "x.wav: NG=0, Poor=50, a=0, b=0, c=50" "$OUT"
  check "$kind: no warning" "" "$ERR"
  merged=$ws/x.wav
  check "$kind: sox reads the merged file without a warning" "" "$(sox "$merged" -t raw "$real/merged.raw" 2>&1)"
  if cmp -s "$real/src.raw" "$real/merged.raw"; then ok; else bad "$kind: the merged samples are the clean ones"; fi
  check "$kind: ffprobe reads it without a warning" "" "$(ffprobe -v warning -i "$merged" 2>&1)"
  check "$kind: a's format" "$(ffprobe -v error -show_entries stream=codec_name,channels,sample_rate -of csv "$ws/a/x.wav")" \
    "$(ffprobe -v error -show_entries stream=codec_name,channels,sample_rate -of csv "$merged")"
  check "$kind: a's tags" "$(ffprobe -v error -show_entries format_tags -of csv "$ws/a/x.wav")" \
    "$(ffprobe -v error -show_entries format_tags -of csv "$merged")"
done
# The RF64 file stays one, and the chunks after the samples are a's.
check "rf64: the merged file is RF64" RF64 "$(head -c 4 "$real/rf64/x.wav")"
check "tail_chunks: the merged file ends with a's chunks" "$(od -An -tx1 "$real/tail.bin")" \
  "$(tail -c "$(stat -c %s "$real/tail.bin")" "$real/tail_chunks/x.wav" | od -An -tx1)"
check "tagged: the title is kept" "Take one" "$(ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 "$real/tagged/x.wav")"

# A capture that is not of its set's format. As capture a, the set is not
# merged: the error line, no merged file, summary.txt with the error. As capture b, a
# warning, and the merged file is the clean one (a WAV set's, capture a's
# bytes; a FLAC set's, the clean samples).
#   not_of_format LABEL EXT CLEAN NOT_IT PLACE [RESULT]
# Every capture starts as CLEAN (x.EXT), and the one at PLACE becomes
# NOT_IT: a file, or "folder" or "pipe" (a FIFO no one writes: opening it
# would wait for ever); RESULT: the result line the merge must print, when
# given.
not_of_format() {
  local label=$1 ext=$2 clean=$3 not_it=$4 place=$5 result=${6-}
  local kind error warning
  case $ext in
    wav) kind=WAV; warning="it is outvoted" ;;
    flac) kind=FLAC; warning="it casts no vote" ;;
  esac
  local ws=$tmp/not-of-format/$label-$place
  for letter in a b c; do
    mkdir -p "$ws/$letter"
    cp "$clean" "$ws/$letter/x.$ext"
  done
  case $not_it in
    folder) rm "$ws/$place/x.$ext" && mkdir "$ws/$place/x.$ext" ;;
    pipe) rm "$ws/$place/x.$ext" && mkfifo "$ws/$place/x.$ext" ;;
    *) cp "$not_it" "$ws/$place/x.$ext" ;;
  esac
  run --lang en "$ws"
  if [ "$place" == a ]; then
    check "$label as a: exit status" 1 "$RC"
    check "$label as a: the error line" "quorvalen: Not a $kind file. $(shown "$ws/a/x.$ext")" "$ERR"
    absent "$label as a: no merged file" "$ws/x.$ext"
    check "$label as a: summary.txt says why" "Not a $kind file.$(shown "$ws/a/x.$ext")" \
      "$(tr -d '\r' <"$ws/summary.txt" | to_utf8)"
    return
  fi
  check "$label as b: exit status" 0 "$RC"
  [ -z "$result" ] || check "$label as b: the result" "$result" "$OUT"
  check "$label as b: the warning" \
    "quorvalen: Capture is not a $kind file, $warning: $(shown "$ws/b/x.$ext")" "$ERR"
  local same
  if [ "$ext" == wav ]; then
    cmp -s "$ws/a/x.wav" "$ws/x.wav"
  else
    cmp -s <(sox "$clean" -t raw -) <(sox "$ws/x.$ext" -t raw -)
  fi
  same=$?
  if [ $same = 0 ]; then ok; else bad "$label as b: the merged file is the clean one"; fi
}

# In WAV sets: an empty file, a header cut short, an MP3, a FLAC.
sox "$real/src.wav" -C 128 "$real/src.mp3" 2>/dev/null || command ffmpeg -v error -i "$real/src.wav" -y "$real/src.mp3"
sox "$real/src.wav" "$real/src.flac"
: >"$real/empty"
head -c 30 "$real/src.wav" >"$real/cut"
for not_it in empty cut src.mp3 src.flac; do
  for place in a b; do not_of_format "not a WAV (${not_it#src.})" wav "$real/src.wav" "$real/$not_it" "$place"; done
done
# Names that are not files: a folder, a pipe.
for not_it in folder pipe; do
  for place in a b; do not_of_format "not a WAV ($not_it)" wav "$real/src.wav" "$not_it" "$place"; done
done
# A capture of another format: a warning, and the vote as ever.
ws=$real/other-format
for letter in a b c; do
  mkdir -p "$ws/$letter"
  cp "$real/src.wav" "$ws/$letter/x.wav"
done
sox "$real/src.wav" -r 48000 "$ws/c/x.wav" 2>/dev/null
run --lang en "$ws"
check "another format: exit status" 0 "$RC"
check "another format: the warning" \
  "quorvalen: Capture's format (channels, rate, bits) differs from a's: $(shown "$ws/c/x.wav")" "$ERR"
if cmp -s "$ws/a/x.wav" "$ws/x.wav"; then ok; else bad "another format: the merged file is the clean one"; fi
run --lang ja "$ws"
check "another format, in Japanese" \
  "quorvalen: キャプチャの形式（チャンネル数、レート、ビット数）がaと違います： $(shown "$ws/c/x.wav")" "$ERR"

# --- FLAC captures ----------------------------------------------------------------

# FLAC sets as flac (at several block sizes), sox and ffmpeg write them:
# capture a with tags and a picture, capture c damaged inside a frame. The
# damaged frame casts no vote, a and b win it as a pair: the merged audio is
# the clean source's, in a FLAC file that keeps a's tags and picture, has a
# seek table, and passes flac -t and ffprobe without a warning. WAVs of the
# same stem are a set of their own.
fl=$tmp/flac
mkdir -p "$fl"
sox -n -r 44100 -c 2 -b 16 "$fl/src.wav" synth 3 sine 440 sine 661 2>/dev/null
sox "$fl/src.wav" -t raw "$fl/src.raw"
command ffmpeg -v error -f lavfi -i color=c=red:s=8x8 -frames:v 1 -y "$fl/cover.png"
# flac_frames FILE: the byte offsets of its frames, from flac's analysis.
flac_frames() { flac -s -a -o - "$1" 2>/dev/null | sed -n 's/^frame=[0-9]*[[:space:]]*offset=\([0-9]*\).*/\1/p'; }
ws=$fl/set
mkdir -p "$ws/a" "$ws/b" "$ws/c"
flac -s -b 1152 -T TITLE="Take one" -T ARTIST=Quartet -o "$ws/a/x.flac" "$fl/src.wav"
metaflac --import-picture-from="$fl/cover.png" "$ws/a/x.flac"
sox "$fl/src.wav" "$ws/b/x.flac"
flac -s -b 4096 -o "$ws/c/x.flac" "$fl/src.wav"
# Corrupt bytes half way into c's fifth frame.
frame=$(flac_frames "$ws/c/x.flac" | sed -n 5,6p | tr '\n' ' ')
read -r start next <<< "$frame"
printf 'UUUUUUUU' | dd of="$ws/c/x.flac" bs=1 seek=$(( (start + next) / 2 )) conv=notrunc status=none
for letter in a b c; do cp "$fl/src.wav" "$ws/$letter/x.wav"; done
run --lang en "$ws"
check "FLAC set: exit status" 0 "$RC"
flac_line=$(sed -n 1p <<< "$OUT")
gap=$(sed -n 's/^x\.flac: NG=0, Poor=\([1-9][0-9]*\), a=0, b=0, c=\([0-9]*\)$/\1 \2/p' <<< "$flac_line")
read -r poor c_count <<< "$gap"
if [ -n "$gap" ] && [ "$poor" = "$c_count" ] && [ "$poor" -le $(( 2 * 4096 * 2 )) ]; then ok; else
  bad "FLAC set: c alone disagrees, over at most two frames" "$flac_line"; fi
check "FLAC set: the WAVs of the same stem merge on their own" "x.wav: NG=0, Poor=0, a=0, b=0, c=0" "$(sed -n 2p <<< "$OUT")"
check "FLAC set: the damaged capture's MD5 is warned about" \
  "quorvalen: Capture's audio does not match its FLAC MD5: $(shown "$ws/c/x.flac")" "$ERR"
merged=$ws/x.flac
check "FLAC set: flac -t passes the merged file" "" "$(flac -s -t "$merged" 2>&1)"
flac -s -d -f -o "$fl/merged.wav" "$merged" 2>/dev/null
sox "$fl/merged.wav" -t raw "$fl/merged.raw"
if cmp -s "$fl/src.raw" "$fl/merged.raw"; then ok; else bad "FLAC set: the merged audio is the clean source"; fi
check "FLAC set: ffprobe reads it without a warning" "" "$(ffprobe -v warning -i "$merged" 2>&1)"
check "FLAC set: a's format" \
  "$(ffprobe -v error -show_entries stream=codec_name,channels,sample_rate,bits_per_raw_sample -of csv "$ws/a/x.flac")" \
  "$(ffprobe -v error -show_entries stream=codec_name,channels,sample_rate,bits_per_raw_sample -of csv "$merged")"
check "FLAC set: a's tags" "$(printf 'TITLE=Take one\nARTIST=Quartet')" \
  "$(metaflac --export-tags-to=- "$merged")"
check "FLAC set: a's picture" "$(metaflac --export-picture-to=- "$ws/a/x.flac" | od -An -tx1)" \
  "$(metaflac --export-picture-to=- "$merged" | od -An -tx1)"
check "FLAC set: a seek table, before a's blocks" "STREAMINFO SEEKTABLE VORBIS_COMMENT" \
  "$(metaflac --list "$merged" | sed -n 's/^  type: [0-9]* (\(.*\))$/\1/p' | grep -v PADDING | head -3 | tr '\n' ' ' | sed 's/ $//')"
if metaflac --list --block-type=SEEKTABLE "$merged" | grep -q 'seek points: [1-9]'; then ok; else bad "FLAC set: the seek table has points"; fi
check "FLAC set: the MD5 of the merged audio" "$(sox "$fl/src.wav" -t raw - | md5sum | cut -c1-32)" \
  "$(metaflac --show-md5sum "$merged")"
run --lang ja "$ws"
check "FLAC set: the MD5 warning in Japanese" \
  "quorvalen: キャプチャの音声がFLACのMD5と合いません： $(shown "$ws/c/x.flac")" "$ERR"

# 24-bit captures from flac at two block sizes and from ffmpeg.
ws=$fl/deep
mkdir -p "$ws/a" "$ws/b" "$ws/c"
sox -n -r 48000 -c 2 -b 24 "$fl/src24.wav" synth 2 sine 300 sine 500 2>/dev/null
flac -s -b 576 -o "$ws/a/x.flac" "$fl/src24.wav" 2>/dev/null
flac -s -b 4608 -o "$ws/b/x.flac" "$fl/src24.wav" 2>/dev/null
command ffmpeg -v error -i "$fl/src24.wav" -c:a flac -y "$ws/c/x.flac"
run --lang en "$ws"
check "24-bit FLAC set: the result" "x.flac: NG=0, Poor=0, a=0, b=0, c=0" "$OUT"
check "24-bit FLAC set: flac -t" "" "$(flac -s -t "$ws/x.flac" 2>&1)"
if cmp -s <(sox "$fl/src24.wav" -t raw -) <(sox "$ws/x.flac" -t raw -); then ok; else bad "24-bit FLAC set: the merged audio"; fi

# In FLAC sets: a WAV named .flac. As capture b it casts no vote, counted
# as disagreeing everywhere.
words=$(( $(stat -c %s "$fl/src.raw") / 2 ))
flac -s -o "$fl/src.flac" "$fl/src.wav"
for place in a b; do
  not_of_format "not a FLAC (a WAV)" flac "$fl/src.flac" "$fl/src.wav" "$place" \
    "x.flac: NG=0, Poor=$words, a=0, b=$words, c=0"
  for not_it in folder pipe; do
    not_of_format "not a FLAC ($not_it)" flac "$fl/src.flac" "$not_it" "$place" \
      "x.flac: NG=0, Poor=$words, a=0, b=$words, c=0"
  done
done

# The offset check and --align work on a FLAC set's decoded samples as on
# a WAV set's: b, 100 frames late, is warned about and merged in place.
ws=$fl/shifted
mkdir -p "$ws/a" "$ws/b" "$ws/c"
sox -n -r 44100 -c 2 -b 16 "$fl/noise.wav" synth 3 pinknoise vol 0.5 2>/dev/null
flac -s -o "$ws/a/x.flac" "$fl/noise.wav"
flac -s -o "$ws/c/x.flac" "$fl/noise.wav"
sox "$fl/noise.wav" "$ws/b/x.flac" pad 100s trim 0 3
run --lang en --align "$ws"
check "shifted FLAC capture: the warning" \
  "quorvalen: Capture shifted against a, in frames: +100 $(shown "$ws/b/x.flac")" "$ERR"
check "shifted FLAC capture: merged in place, b short of its last 100 frames" \
  "x.flac: NG=0, Poor=200, a=0, b=200, c=0" "$OUT"
if cmp -s <(sox "$fl/noise.wav" -t raw -) <(sox "$ws/x.flac" -t raw -); then ok; else bad "shifted FLAC capture: the merged audio"; fi
# --report: the same stretches as for the WAVs of the same samples.
wav_ws=$fl/shifted-wav
for letter in a b c; do mkdir -p "$wav_ws/$letter"; sox "$ws/$letter/x.flac" "$wav_ws/$letter/x.wav"; done
run --lang en --align --report "$fl/reports" "$ws"
run --lang en --align --report "$fl/wav-reports" "$wav_ws"
if [ -s "$fl/reports/x.flac.disagreements.csv" ] &&
   cmp -s "$fl/reports/x.flac.disagreements.csv" "$fl/wav-reports/x.wav.disagreements.csv"; then ok; else
  bad "shifted FLAC capture: --report gives the WAV set's stretches"; fi

# --- the progress line -------------------------------------------------------

# On a terminal (script gives the program one) progress goes to stderr and
# never into stdout; --quiet turns it off. Wine's console is not a Unix
# terminal, so this part runs natively only.
if [ -z "$EMULATOR" ] && command -v script >/dev/null; then
  for quiet in "" --quiet; do
    script -qec "'$QUORVALEN' --lang en $quiet '$demo' >'$tmp/tty.out'" /dev/null </dev/null >"$tmp/tty.err" 2>&1
    rc=$?
    check "on a terminal $quiet: exit status" 0 "$rc"
    check "on a terminal $quiet: stdout holds the result lines only" "$demo_out" "$(cat "$tmp/tty.out")"
    if [ -z "$quiet" ]; then
      if grep -q "file 1 of $name_count" "$tmp/tty.err"; then ok; else bad "on a terminal: a progress line on stderr" "stderr: $(cat -v "$tmp/tty.err")"; fi
    else
      check "on a terminal --quiet: nothing on stderr" "" "$(tr -d '\r' <"$tmp/tty.err")"
    fi
  done
  # In Japanese; redrawn at most ten times a second, besides when a file
  # starts and ends: a long file comes in many blocks, each reported.
  ws=$tmp/progress
  mkdir -p "$ws"/{a,b,c}
  sox -n -r 44100 -c 2 -b 16 "$ws/a/long.wav" synth 240 sine 440 2>/dev/null
  cp "$ws/a/long.wav" "$ws/b/long.wav"
  cp "$ws/a/long.wav" "$ws/c/long.wav"
  started=$(date +%s%N)
  script -qec "'$QUORVALEN' --lang ja '$ws' >'$tmp/tty.out'" /dev/null </dev/null >"$tmp/tty.err" 2>&1
  elapsed_ms=$((($(date +%s%N) - started) / 1000000))
  drawn=$(grep -o 'ファイル 1 / 1、' "$tmp/tty.err" | wc -l)
  check "progress in Japanese: the result line" "long.wav: NG=0, Poor=0, a=0, b=0, c=0" "$(cat "$tmp/tty.out")"
  if [ "$drawn" -ge 2 ]; then ok; else bad "progress in Japanese: drawn at the file's start and end" "stderr: $(cat -v "$tmp/tty.err")"; fi
  if [ "$drawn" -le $((elapsed_ms / 100 + 5)) ]; then ok; else
    bad "progress: at most ten redraws a second" "$drawn redraws in $elapsed_ms ms"; fi
  rm -rf "$ws"
fi

# --- the disagreement report ----------------------------------------------------

# Each merged file gets NAME.disagreements.csv and NAME.timeline.svg in the
# report folder; stdout, summary.txt and the merged files stay as they were.
csv_header="kind,start,first_word,last_word,first_frame,last_frame,words,positions,captures"
reports=$tmp/reports
mkdir "$reports"
cp "$demo/summary.txt" "$tmp/summary.before"
for name in $names; do cp "$demo/$name" "$tmp/merged-$name"; done
run --lang en --report "$reports" "$demo"
check "--report: exit status" 0 "$RC"
check "--report: stdout as without it" "$demo_out" "$OUT"
if cmp -s "$tmp/summary.before" "$demo/summary.txt"; then ok; else bad "--report: summary.txt as without it"; fi
for name in $names; do
  if cmp -s "$tmp/merged-$name" "$demo/$name"; then ok; else bad "--report: merged $name as without it"; fi
  check "--report: $name's CSV starts with its header" "$csv_header" "$(head -n 1 "$reports/$name.disagreements.csv" 2>&1)"
  check "--report: $name's timeline is a whole SVG" "</svg>" "$(tail -n 1 "$reports/$name.timeline.svg" 2>&1)"
done
# The demo's faults, where the generator put them: the finale's 200 frames
# without agreement at 1.20 s; the waltz's Poor positions (b's clicks after
# d has ended) add up to its Poor count; the clean morning has none.
check "--report: the finale's NG stretch" "NG,00:01.200,105840,106239,52920,53119,400,400,abcd" \
  "$(sed -n 2p "$reports/04_finale.wav.disagreements.csv")"
check "--report: a track without NG or Poor has the header only" "$csv_header" \
  "$(cat "$reports/01_morning.wav.disagreements.csv")"
waltz_poor=$(echo "$demo_out" | sed -n 's/^03_waltz.wav: NG=0, Poor=\([0-9]*\),.*/\1/p')
check "--report: the waltz's Poor stretches hold its Poor positions" "$waltz_poor" \
  "$(awk -F, '$1 == "Poor" {n += $8} END {print n}' "$reports/03_waltz.wav.disagreements.csv")"
check "--report: the waltz's Poor stretches lie after d ended (3.25 s)" "" \
  "$(awk -F, 'NR > 1 && $5 < 3.25 * 44100 {print}' "$reports/03_waltz.wav.disagreements.csv")"
cp "$reports/04_finale.wav.disagreements.csv" "$tmp/finale.csv"
run --lang en --no-source-counts --report "$reports" "$demo"
check "--report --no-source-counts: exit status" 0 "$RC"
if cmp -s "$tmp/finale.csv" "$reports/04_finale.wav.disagreements.csv"; then ok; else bad "--report --no-source-counts: the same CSV"; fi
run --lang en --align "$demo"
check "--align without shifted captures: stdout as without it" "$demo_out" "$OUT"

# Report files that cannot be written: the run goes on, its merged files and
# summary.txt stand, and each such file gets an error line after its result.
blocked_reports=$tmp/blocked-reports
mkdir -p "$blocked_reports/$first.timeline.svg"
run --lang en --report "$blocked_reports" "$demo"
check "report blocked by a folder: exit status" 1 "$RC"
check "report blocked: the result lines alone on stdout" "$demo_out" "$OUT"
check "report blocked: the error line on stderr" \
  "quorvalen: Can't write the output file. $(shown "$blocked_reports/$first.timeline.svg")" "$ERR"
if cmp -s "$tmp/summary.before" "$demo/summary.txt"; then ok; else bad "report blocked: summary.txt as without it"; fi
check "report blocked: the folder is left as it was" "" "$(ls -A "$blocked_reports/$first.timeline.svg")"
if [ -z "$EMULATOR" ] && [ -d /proc ]; then
  run --lang ja --report /proc "$demo"  # a folder nothing can be created in
  check "report folder not writable: exit status" 1 "$RC"
  check "report folder not writable: two error lines a file" "$((2 * name_count))" \
    "$(echo "$ERR" | grep -c '^quorvalen: 出力ファイルに書き込めません。 /proc/')"
  check "report folder not writable: every result line" "$name_count" "$(echo "$OUT" | grep -c ': NG=')"
  if cmp -s "$tmp/summary.before" "$demo/summary.txt"; then ok; else bad "report folder not writable: summary.txt as without it"; fi
fi

# --- a capture shifted against capture a ----------------------------------------

# Captures a and b of the morning track, and c the same samples 588 stereo
# frames (2,352 bytes) late behind other sound, or with its first 588 frames
# missing.
for shift in 588 -588; do
  ws=$tmp/shifted$shift
  mkdir -p "$ws/a" "$ws/b" "$ws/c"
  cp "$demo/a/01_morning.wav" "$ws/a/"
  cp "$demo/a/01_morning.wav" "$ws/b/"
  if [ "$shift" -gt 0 ]; then
    { head -c 44 "$demo/a/01_morning.wav"; tail -c +1001 "$demo/a/02_ballad.wav" | head -c 2352
      tail -c +45 "$demo/a/01_morning.wav"; } >"$ws/c/01_morning.wav"
  else
    { head -c 44 "$demo/a/01_morning.wav"; tail -c +$((45 + 2352)) "$demo/a/01_morning.wav"; } >"$ws/c/01_morning.wav"
  fi
  warning="$(shown "$ws/c/01_morning.wav")"
  sign=$([ "$shift" -gt 0 ] && echo + || echo)
  run --lang en "$ws"
  check "shift $shift: exit status" 0 "$RC"
  check "shift $shift: the warning on stderr" \
    "quorvalen: Capture shifted against a, in frames: $sign$shift $warning" "$ERR"
  check "shift $shift: the result line alone on stdout" "$(tr -d '\r' <"$ws/summary.txt")" "$OUT"
  run --lang ja "$ws"
  check "shift $shift: the warning in Japanese" \
    "quorvalen: キャプチャがaとずれています（フレーム）： $sign$shift $warning" "$ERR"
  run --lang en --align "$ws"
  if [ "$shift" -gt 0 ]; then
    expected_line="01_morning.wav: NG=0, Poor=0, a=0, b=0, c=0"
  else
    expected_line="01_morning.wav: NG=0, Poor=1176, a=0, b=0, c=1176"  # c has no vote where it lacks samples
  fi
  check "shift $shift --align: exit status" 0 "$RC"
  check "shift $shift --align: the merge of aligned captures" "$expected_line" "$(echo "$OUT" | tail -n 1)"
  if cmp -s "$demo/a/01_morning.wav" "$ws/01_morning.wav"; then ok; else bad "shift $shift --align: merged file is capture a"; fi
done

# --- a capture whose shift changes part way ---------------------------------------

# The morning track (3 s of 16-bit stereo) as a, b without the 300 frames
# from 1.000 s on (a transfer that dropped them), c with the 100 frames
# before 2.000 s twice (one that repeated them).
ws=$tmp/dropouts
mkdir -p "$ws/a" "$ws/b" "$ws/c"
morning=$demo/a/01_morning.wav
cp "$morning" "$ws/a/"
{ head -c $((44 + 176400)) "$morning"; tail -c +$((45 + 176400 + 1200)) "$morning"; } >"$ws/b/01_morning.wav"
{ head -c $((44 + 352800)) "$morning"; tail -c +$((45 + 352800 - 400)) "$morning"; } >"$ws/c/01_morning.wav"
b_path="$(shown "$ws/b/01_morning.wav")"
c_path="$(shown "$ws/c/01_morning.wav")"
run --lang en --report "$tmp/dropout-reports" "$ws"
check "dropouts: exit status" 0 "$RC"
check "dropouts: each change warned about, not applied" \
  "quorvalen: Capture's shift changes part way, not applied (--align applies it): 00:01.000 -300 $b_path
quorvalen: Capture's shift changes part way, not applied (--align applies it): 00:02.000 +100 $c_path" "$ERR"
check "dropouts: the result line alone on stdout" "$(tr -d '\r' <"$ws/summary.txt")" "$OUT"
check "dropouts: SHIFT rows in the report, in the order of the file" \
  "SHIFT,00:01.000,88200,88799,44100,44399,600,-300,b
SHIFT,00:02.000,176400,176401,88200,88200,0,+100,c" "$(grep '^SHIFT' "$tmp/dropout-reports/01_morning.wav.disagreements.csv" | tr -d '\r')"
if grep -q 'fill="#7b3294"' "$tmp/dropout-reports/01_morning.wav.timeline.svg"; then ok; else bad "dropouts: no change marked on the timeline"; fi
run --lang ja "$ws"
check "dropouts: the warning in Japanese" \
  "quorvalen: キャプチャのずれが途中で変わります（--alignで合わせます）： 00:01.000 -300 $b_path" "$(echo "$ERR" | head -n 1)"
run --lang en --align "$ws"
check "dropouts --align: exit status" 0 "$RC"
check "dropouts --align: applied" \
  "quorvalen: Capture's shift changes part way, merged at each new shift: 00:01.000 -300 $b_path
quorvalen: Capture's shift changes part way, merged at each new shift: 00:02.000 +100 $c_path" "$ERR"
# b has no vote over the 600 words it lacks: a and c win them as a pair.
check "dropouts --align: the merge" "01_morning.wav: NG=0, Poor=600, a=0, b=600, c=0" "$OUT"
if cmp -s "$morning" "$ws/01_morning.wav"; then ok; else bad "dropouts --align: merged file is not capture a"; fi
run --lang ja --align "$ws"
check "dropouts --align: applied, in Japanese" \
  "quorvalen: キャプチャのずれが途中で変わります（変わった所から合わせました）： 00:02.000 +100 $c_path" \
  "$(echo "$ERR" | tail -n 1)"

# --- a capture's own log: its suspicious positions ------------------------------

# b and c hold the same wrong samples for 300 frames from 2.0227 s (a burst
# sox made), so the plain vote takes them. b's own EAC log names that
# second (0:00:02) suspicious: with --log b=FILE, b casts no vote from 1 s
# to 4 s, a and c are left (a pair, and NG where they differ), and the
# merged samples are a's, the source's, as sox reads them. The same for a
# FLAC set, and with --align where b is 100 frames late (the log's second
# is then b's own). b's log still matches b: its samples are read again.
if command -v python3 >/dev/null; then
  sus=$tmp/suspect
  mkdir -p "$sus"
  # The rate is the input's: synth makes the 300 frames at it.
  sox -R -r 44100 -c 2 -n -b 16 "$sus/src.wav" synth 5 pinknoise vol 0.5 2>/dev/null
  sox -R -r 44100 -c 2 -n -b 16 "$sus/burst.wav" synth 300s sine 1000 2>/dev/null
  sox "$sus/src.wav" "$sus/head.wav" trim 0 89200s
  sox "$sus/src.wav" "$sus/tail.wav" trim 89500s
  sox "$sus/head.wav" "$sus/burst.wav" "$sus/tail.wav" "$sus/wrong.wav"
  sox "$sus/src.wav" -t raw "$sus/src.raw"
  sox "$sus/wrong.wav" "$sus/late.wav" pad 100s
  raw_crc() { sox "$1" -t raw - | python3 -c 'import sys, zlib; print("%08X" % zlib.crc32(sys.stdin.buffer.read()))'; }
  # eac_log FILE NAME CRC: b's log in EAC's layout, as UTF-16LE as EAC writes it.
  eac_log() {
    printf '%s\r\n' "Exact Audio Copy V1.3 from 2. September 2016" "" "Track  1" "" "     Filename C:\\Rips\\$2" "" \
      "     Suspicious position 0:00:02" "" "     Peak level 100.0 %" "     Copy CRC $3" "     Copy finished" "" |
      iconv -f UTF-8 -t UTF-16LE | { printf '\377\376'; cat; } >"$1"
  }
  # The words b casts no vote at: 3 s of stereo; NG where a and c differ.
  muted=$((3 * 44100 * 2)) burst=$((300 * 2))
  for kind in wav flac; do
    for late in "" 100; do
      ws=$sus/$kind$late
      mkdir -p "$ws/a" "$ws/b" "$ws/c"
      b_wav=$sus/wrong.wav
      [ -n "$late" ] && b_wav=$sus/late.wav
      for pair in "a $sus/src.wav" "b $b_wav" "c $sus/wrong.wav"; do
        read -r letter from <<< "$pair"
        if [ "$kind" = flac ]; then flac -s -f -o "$ws/$letter/01.flac" "$from"; else cp "$from" "$ws/$letter/01.wav"; fi
      done
      name=01.$kind
      eac_log "$sus/b-$kind$late.log" "$name" "$(raw_crc "$b_wav")"
      align=() what="$kind set"
      [ -n "$late" ] && align=(--align) what="$kind set, b late, --align"
      run --lang en "${align[@]}" "$ws"
      check "suspect, $what, no log: the plain vote takes b and c" "$name: NG=0, Poor=$burst, a=$burst, b=0, c=0" \
        "$(grep "^$name" <<< "$OUT")"
      if cmp -s "$sus/src.raw" <(sox "$ws/$name" -t raw -); then bad "suspect, $what, no log: b and c's samples merged"; else ok; fi
      run --lang en "${align[@]}" --log "b=$sus/b-$kind$late.log" --report "$ws/reports" "$ws"
      check "suspect, $what: exit status" 0 "$RC"
      check "suspect, $what: b casts no vote over the log's second and one on either side" \
        "$name: NG=$burst, Poor=$((muted - burst)), a=$burst, b=$muted, c=$burst" "$(grep "^$name" <<< "$OUT")"
      if cmp -s "$sus/src.raw" <(sox "$ws/$name" -t raw -); then ok; else bad "suspect, $what: the merged samples are a's"; fi
      check "suspect, $what: b's own log matches b" "  b       log b-$kind$late.log matches" "$(grep '  log ' <<< "$OUT")"
      # The Suspect row first: b's 3 s in the vote's frames (100 earlier where
      # b is late), the log's one position, before the Poor row that starts
      # with it.
      muted_from=$((44100 - ${late:-0}))
      if [ -n "$late" ]; then start=00:00.997; else start=00:01.000; fi
      check "suspect, $what: the CSV's Suspect row, before the rows from its first word" \
        "Suspect,$start,$((2 * muted_from)),$((2 * (muted_from + 3 * 44100) - 1)),$muted_from,$((muted_from + 3 * 44100 - 1)),$muted,1,b
Poor,$start,$((2 * muted_from))" "$(sed -n '2p; 3s/^\(Poor,[^,]*,[^,]*\),.*/\1/p' "$ws/reports/$name.disagreements.csv" | tr -d '\r')"
    done
  done
fi

# --- every name accounted for ----------------------------------------------------

tiny_wav=$tmp/tiny-one.wav
write_hex "$(canonical 4)$(words 0102 0304)" "$tiny_wav"
# make_takes WS LETTERS NAMES...: the same tiny capture under each name.
make_takes() {
  local ws=$1 letters=$2 letter name
  shift 2
  for letter in $(echo "$letters" | grep -o .); do
    mkdir -p "$ws/$letter"
    for name in "$@"; do cp "$tiny_wav" "$ws/$letter/$name"; done
  done
}
# Names outside the ANSI code page: under Wine with code page 932 a name of
# Latin letters it lacks, with 1252 a Japanese one; each is merged under its
# real name and printed as it is (UTF-8), while summary.txt keeps the
# window's code page, where such a name is spelt as the code page best can
# (é as e under 932, a character it cannot spell at all as ?).
latin='Beyoncé – Café.wav'
japanese='二番目の曲.wav'
ws=$tmp/names-outside
make_takes "$ws" abc "$latin" "$japanese"
for code_page in 932 1252; do
  [ -z "$EMULATOR" ] && [ "$code_page" == 1252 ] && continue  # natively the names are bytes: once is enough
  if [ "$code_page" == 932 ]; then export QV_WINE_LANG=ja_JP.UTF-8; else export QV_WINE_LANG=en_US.UTF-8; fi
  rm -f "$ws/$latin" "$ws/$japanese"
  run --lang en "$ws"
  unset QV_WINE_LANG
  what="names outside the code page${EMULATOR:+ ($code_page)}"
  check "$what: exit status" 0 "$RC"
  check "$what: the real names on stdout" \
    "$latin: NG=0, Poor=0, a=0, b=0, c=0
$japanese: NG=0, Poor=0, a=0, b=0, c=0" "$OUT"
  check "$what: nothing on stderr" "" "$ERR"
  if cmp -s "$tiny_wav" "$ws/$latin" && cmp -s "$tiny_wav" "$ws/$japanese"; then ok; else
    bad "$what: merged under their real names" "$(ls "$ws")"; fi
  if [ -z "$EMULATOR" ]; then
    shown_latin=$latin shown_japanese=$japanese summary=$(tr -d '\r' <"$ws/summary.txt")
  elif [ "$code_page" == 932 ]; then
    shown_latin='Beyonce ? Cafe.wav' shown_japanese=$japanese summary=$(tr -d '\r' <"$ws/summary.txt" | iconv -f CP932 -t UTF-8)
  else
    shown_latin=$latin shown_japanese='?????.wav' summary=$(tr -d '\r' <"$ws/summary.txt" | iconv -f CP1252 -t UTF-8)
  fi
  check "$what: summary.txt in the code page" \
    "$shown_latin: NG=0, Poor=0, a=0, b=0, c=0
$shown_japanese: NG=0, Poor=0, a=0, b=0, c=0" "$summary"
done
# A work space and a report folder whose own names the code page lacks.
ws=$tmp/Café\ 二/ws
make_takes "$ws" abc x.wav
export QV_WINE_LANG=ja_JP.UTF-8
run --lang en --report "$tmp/Café 二/reports é" "$ws"
unset QV_WINE_LANG
check "a work space named outside the code page: exit status" 0 "$RC"
check "a work space named outside the code page: the result" "x.wav: NG=0, Poor=0, a=0, b=0, c=0" "$OUT"
if [ -s "$tmp/Café 二/reports é/x.wav.timeline.svg" ] && [ -s "$ws/x.wav" ]; then ok; else
  bad "a work space named outside the code page: the merged file and its report"; fi

# Names in NTFS order: letters as upper case, so '_' (after 'Z') comes last.
ws=$tmp/order
make_takes "$ws" abc z4.wav _c3.wav B2.wav a1.wav
run --lang en "$ws"
check "order: exit status" 0 "$RC"
check "order: the names as NTFS lists them" "a1.wav B2.wav z4.wav _c3.wav" "$(echo "$OUT" | sed 's/: .*//' | tr '\n' ' ' | sed 's/ $//')"
check "order: the demo's names in order" "$names" "$(echo "$demo_out" | sed 's/: .*//')"

# 130 takes: the first 100 are merged; the line after the results says 30
# were left out (summary.txt too), each of them is named after it on stderr,
# one a line as folder a holds it, and the status is 1. With --all every one
# is merged, in order across each hundred, and summary.txt holds every line.
ws=$tmp/takes130
make_takes "$ws" abc $(seq -f 'take%03g.wav' 130 -1 1)
run --lang en "$ws"
check "130 takes: exit status" 1 "$RC"
check "130 takes: the first 100 on stdout" "$(seq -f 'take%03g.wav' 1 100)" "$(echo "$OUT" | sed 's/: .*//')"
check "130 takes: the number left out on stderr, then their names" \
  "quorvalen: Files left out, at most 100 in a run: 30
$(seq -f 'take%03g.wav' 101 130)" "$ERR"
check "130 takes: summary.txt ends with the count line, without the names" \
  "Files left out, at most 100 in a run: 30" "$(tr -d '\r' <"$ws/summary.txt" | tail -n 1)"
check "130 takes: summary.txt holds the 100 results first" "$OUT" "$(tr -d '\r' <"$ws/summary.txt" | head -n 100)"
absent "130 takes: the 101st is not merged" "$ws/take101.wav"
run --lang ja "$ws"
check "130 takes: the line in Japanese" "quorvalen: 処理しなかったファイル（一度に100個まで）： 30" "$(echo "$ERR" | head -n 1)"
check "130 takes: the names in a Japanese run" "$(seq -f 'take%03g.wav' 101 130)" "$(echo "$ERR" | tail -n +2)"
run --lang en --all "$ws"
check "130 takes --all: exit status" 0 "$RC"
check "130 takes --all: every name, in order" "$(seq -f 'take%03g.wav' 1 130)" "$(echo "$OUT" | sed 's/: .*//')"
check "130 takes --all: nothing on stderr" "" "$ERR"
check "130 takes --all: summary.txt holds every line" "$OUT" "$(tr -d '\r' <"$ws/summary.txt")"
if cmp -s "$tiny_wav" "$ws/take130.wav"; then ok; else bad "130 takes --all: the 130th is merged"; fi
run --lang en --all --verify --report "$tmp/reports130" "$ws"
check "130 takes --all --verify: exit status" 0 "$RC"
check "130 takes --all --verify: verify.csv has every name's rows" "$(seq -f 'take%03g.wav' 1 130)" \
  "$(tail -n +2 "$tmp/reports130/verify.csv" | cut -d, -f1 | uniq)"
# Names beyond 100 in Japanese and of every length keep their bytes.
ws=$tmp/takes-named
make_takes "$ws" abc $(seq -f 'n%03g.wav' 1 100) 'z 二番目.wav' 'zz last one.wav'
run --lang en "$ws"
check "names left out: as folder a holds them" \
  "quorvalen: Files left out, at most 100 in a run: 2
z 二番目.wav
zz last one.wav" "$ERR"

# Capture folders after the captures' end are warned about; the merge is of
# a to c only.
for case in missing-d no-d; do
  ws=$tmp/folders-$case
  make_takes "$ws" abce x.wav
  if [ "$case" == missing-d ]; then mkdir "$ws/d"; unused="d e"; else unused=e; fi
  run --lang en "$ws"
  check "$case: exit status" 0 "$RC"
  check "$case: a to c merged" "x.wav: NG=0, Poor=0, a=0, b=0, c=0" "$OUT"
  check "$case: the unused folders on stderr" \
    "quorvalen: Capture folders not used, the captures end at a missing file: $unused $(shown "$ws/d/x.wav")" "$ERR"
done

# --report creates its folder, and the folders it lies in.
run --lang en --report "$tmp/new/reports/here" "$tmp/order"
check "--report into a new folder: exit status" 0 "$RC"
if [ -s "$tmp/new/reports/here/a1.wav.disagreements.csv" ]; then ok; else bad "--report into a new folder: its files"; fi

# --- the copy checksums: --verify ---------------------------------------------------
# The printed checksums against tests/cli/verify_expected.py, which computes
# them from the files with Python's zlib and the AccurateRip sums written
# out; a 10-minute track against whipper's accuraterip-checksum as well.

VERIFY_PY=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/verify_expected.py
AR_PY=$(dirname "$VERIFY_PY")/ar_response.py
# check_text NAME EXPECTED ACTUAL: check, where an empty EXPECTED (a step
# that made nothing) fails too.
check_text() {
  if [ -z "$2" ]; then bad "$1" "nothing expected: an earlier step failed"; else check "$@"; fi
}
# expected_verify WS DISC NAME...: each name's result line (from $plain_out)
# and the lines --verify must print after it; DISC is --disc or "".
expected_verify() {
  local ws=$1 disc=$2 i=0 name
  shift 2
  for name in "$@"; do
    grep -F "$name: " <<< "$plain_out"
    python3 "$VERIFY_PY" lines $disc --index $i --count $# "$ws/$name" "$ws"/[a-z]/"$name"
    i=$((i + 1))
  done
}
if command -v python3 >/dev/null; then
  ws=$tmp/verify
  # 01: shorter than two AccurateRip margins (a first track counts frames
  # 2,940 to 3,000); 02: b and c the same copy of one click, which outvotes
  # the clean a; 03: a last track of 6,000 frames (frames up to 3,060 count).
  python3 "$VERIFY_PY" make "$ws" 01.wav:3000:a,b~10,c~20 02.wav:44107:a,b~5000,c=b 03.wav:6000:a,b~100,c~4000
  check "--verify: the work space is made" 0 "$?"
  run --lang en "$ws"
  check "--verify: the run without it" 0 "$RC"
  plain_out=$OUT
  plain_summary=$(cat "$ws/summary.txt")
  run --lang en --verify --disc --report "$tmp/verify-reports" "$ws"
  check "--verify: exit status" 0 "$RC"
  check_text "--verify: the result lines are the same" "$plain_out" "$(grep -v '^  ' <<< "$OUT")"
  check_text "--verify: summary.txt is the same" "$plain_summary" "$(cat "$ws/summary.txt")"
  check_text "--verify --disc: the checksums, first, middle and last track" \
    "$(expected_verify "$ws" --disc 01.wav 02.wav 03.wav)" "$(sed 's/  same samples as .$//' <<< "$OUT")"
  check_text "--verify: the copy is named" "  c       CRC32 $(grep -A4 '^02.wav' <<< "$OUT" | sed -n 's/^  b       CRC32 //p')  same samples as b" \
    "$(grep 'same samples' <<< "$OUT")"
  check_text "--verify: the copies are warned about" \
    "quorvalen: Captures hold the same samples, they count as one witness: b c 02.wav" "$ERR"
  # The merged 01 and 03 are capture a (the clicks voted away): a's sums.
  for name in 01.wav 03.wav; do
    block=$(grep -A5 "^$name" <<< "$OUT")
    check_text "--verify: merged $name has a's checksums" "$(sed -n 's/^  a       //p' <<< "$block")" \
      "$(sed -n 's/^  merged  //p' <<< "$block")"
  done
  # 02's merged file is the copies' (their click won): the Copies row says so.
  check_text "--verify: the stretch the copies decided" "Copies,00:00.113,10000,10001,5000,5000,2,2,bc" \
    "$(grep '^Copies' "$tmp/verify-reports/02.wav.disagreements.csv")"
  check "--verify: no Copies rows where no copies won" "" \
    "$(cat "$tmp/verify-reports/01.wav.disagreements.csv" "$tmp/verify-reports/03.wav.disagreements.csv" | grep '^Copies')"
  # verify.csv: the printed values, one row per file and capture.
  want_csv=$(awk -v sizes="01.wav=12000 02.wav=176428 03.wav=24000" '
    BEGIN { n = split(sizes, s, " "); for (i = 1; i <= n; i++) { split(s[i], p, "="); size[p[1]] = p[2] }
            print "name,capture,crc32,crc32_no_zero,ar_v1,ar_v2,track,sample_bytes,covered,same_as,ar_version,ar_confidence,ar_offset,log_crc,log_match,repaired_words" }
    /^[^ ]/ { name = substr($1, 1, length($1) - 1) }
    /^  track / { track = $2 }
    /CRC32/ { print name "," $1 "," $3 "," $6 "," $9 "," $12 "," track "," size[name] ",whole," $16 ",,,,,," ($1 == "merged" ? "0" : "") }' <<< "$OUT")
  check_text "--verify: verify.csv" "$want_csv" "$(cat "$tmp/verify-reports/verify.csv")"

  # Without --disc every file is a middle track.
  run --lang en --verify "$ws"
  check_text "--verify without --disc: middle tracks" \
    "$(expected_verify "$ws" "" 01.wav 02.wav 03.wav | sed 's/^  track .*/  track middle/')" \
    "$(sed 's/  same samples as .$//' <<< "$OUT")"
  check_text "--verify without --disc: its lines agree with the middle track's" \
    "$(python3 "$VERIFY_PY" lines --index 1 --count 3 "$ws/01.wav" "$ws"/[a-z]/01.wav)" \
    "$(grep -A5 '^01.wav' <<< "$OUT" | tail -n 5)"
  run --lang ja --verify "$ws"
  check_text "--verify: the copies' warning in Japanese" \
    "quorvalen: サンプルが同一のキャプチャ（一つの証拠としか数えません）： b c 02.wav" "$ERR"
  run --lang en --disc "$ws"
  check "--disc without --verify is a usage error" 2 "$RC"

  # The disc's identity: after the last file's lines, its AccurateRip
  # response name and CDDB id, as whipper works them out for tracks of these
  # sectors back to back; only for a disc whose tracks are all whole sectors
  # of CD audio (the work space above is not), and only with --disc.
  check "--verify --disc: no disc line where the tracks are not whole sectors" "" "$(grep '^disc' <<< "$OUT")"
  ws=$tmp/verify-disc
  python3 "$VERIFY_PY" make "$ws" 01.wav:$((588 * 10)):a,b~10,c 02.wav:$((588 * 2500)):a,b,c~9000 03.wav:$((588 * 7)):a,b,c
  run --lang en --verify --disc "$ws"
  check "--verify --disc, whole sectors: exit status" 0 "$RC"
  read -r want_name want_cddb <<< "$(python3 "$(dirname "$VERIFY_PY")/whipper_disc_id.py" 10 2500 7)"
  check_text "--verify --disc, whole sectors: the disc line last" "disc $want_name, CDDB $want_cddb" \
    "$(tail -n 1 <<< "$OUT")"
  run --lang en --verify "$ws"
  check "--verify without --disc: no disc line" "" "$(grep '^disc' <<< "$OUT")"

  # --accuraterip: every track's merged file and captures against a saved
  # response, as whipper reads the response and accuraterip-checksum sums
  # the tracks. Records: one pressing's v2 sums, the v1 sums (03 missing:
  # confidence 0), another pressing that matches nothing; 01's b holds a
  # click inside the summed frames.
  if command -v accuraterip-checksum >/dev/null; then
    ws=$tmp/verify-ar
    python3 "$VERIFY_PY" make "$ws" 01.wav:$((588 * 10)):a,b~4000,c 02.wav:$((588 * 2500)):a,b,c~9000 \
      03.wav:$((588 * 7)):a,b,c
    run --lang en "$ws"
    ar_sums() { accuraterip-checksum $1 "$ws/$2" "$3" 3; }
    v1=() v2=()
    for track in 1 2 3; do
      v1[track]=$(ar_sums --accuraterip-v1 0$track.wav $track)
      v2[track]=$(ar_sums --accuraterip-v2 0$track.wav $track)
    done
    read -r disc_name _ <<< "$(python3 "$(dirname "$VERIFY_PY")/whipper_disc_id.py" 10 2500 7)"
    IFS=- read -r _ _ id1 id2 cddb <<< "${disc_name%.bin}"
    response=$tmp/verify-ar.bin
    python3 "$AR_PY" make "$response" "$id1" "$id2" "$cddb" "5:${v2[1]},3:${v2[2]},4:${v2[3]}" \
      "2:${v1[1]},4:${v1[2]},0:00000000" "9:12345678,9:9abcdef0,9:0badf00d"
    run --lang en --accuraterip "$response" --report "$tmp/verify-ar-reports" "$ws"
    check "--accuraterip: exit status" 0 "$RC"
    check "--accuraterip: nothing on stderr but the copies" "" "$(grep -v 'same samples' <<< "$ERR")"
    for track in 1 2 3; do
      block=$(sed -n "/^0$track.wav: /,/^0$((track + 1)).wav: /p" <<< "$OUT")
      want=""
      for stream in merged a b c; do
        sums=$(sed -n "s/^  $stream  *CRC32.*AR v1 \([0-9A-F]*\)  AR v2 \([0-9A-F]*\).*/\1 \2/p" <<< "$block")
        want+="$(printf '  %-8s%s' "$stream" "$(python3 "$AR_PY" line "$response" $track $sums)")"$'\n'
      done
      check_text "--accuraterip: 0$track.wav's lines" "${want%$'\n'}" "$(grep '  AccurateRip\|AccurateRip ' <<< "$block")"
    done
    check "--accuraterip: a track matched by both versions" \
      "  merged  AccurateRip v1+v2 confidence 7 (2 records)" "$(grep -A10 '^01.wav' <<< "$OUT" | grep '^  merged  Acc')"
    check "--accuraterip: the click outvoted, b's own sums match nothing" "  b       AccurateRip none" \
      "$(grep -A10 '^01.wav' <<< "$OUT" | grep '^  b       Acc')"
    check "--accuraterip: verify.csv's reference columns for 01.wav" "v1+v2,7,0 v1+v2,7,0 ,0, v1+v2,7,0" \
      "$(grep '^01.wav,' "$tmp/verify-ar-reports/verify.csv" | cut -d, -f11-13 | tr '\n' ' ' | sed 's/ $//')"
    check "--accuraterip: the disc line still last" "disc $disc_name, CDDB $cddb" "$(tail -n 1 <<< "$OUT")"

    # --log: the tracks against rippers' logs in their layouts, their CRCs
    # worked out by Python's zlib over the merged samples. EAC's (as UTF-8
    # and as UTF-16LE) names its files: 01 matches (a's and c's too, b's
    # click differs), 02 gives another CRC, 03 is not in it. whipper's names
    # none: its tracks go by number.
    crc_of() { python3 -c 'import sys, zlib; sys.path.insert(0, sys.argv[1]); import verify_expected as v
print("%08X" % zlib.crc32(v.samples_of(sys.argv[2])[1]))' "$(dirname "$VERIFY_PY")" "$1"; }
    crc1=$(crc_of "$ws/01.wav") crc3=$(crc_of "$ws/03.wav")
    ar1=$(accuraterip-checksum --accuraterip-v2 "$ws/01.wav" 1 3 | tr a-f A-F)
    printf '%s\r\n' "Exact Audio Copy V1.3 from 2. September 2016" "" \
      "Null samples used in CRC calculations       : Yes" "" "Track  1" "" \
      "     Filename C:\\Rips\\01.wav" "     Copy CRC $crc1" \
      "     Accurately ripped (confidence 5)  [$ar1]  (AR v2)" "" "Track  2" "" \
      "     Filename C:\\Rips\\02.wav" "     Copy CRC 0BADF00D" "" > "$tmp/rip.log"
    iconv -f UTF-8 -t UTF-16LE "$tmp/rip.log" | { printf '\377\376'; cat; } > "$tmp/rip16.log"
    printf '%s\n' "Log created by: whipper 0.10.0 (internal logger)" "" "Tracks:" "  1:" "    Copy CRC: $crc1" \
      "  3:" "    Copy CRC: $crc3" > "$tmp/whipper.log"
    for log in rip.log rip16.log; do
      run --lang en --log "$tmp/$log" --log "$tmp/whipper.log" --disc --report "$tmp/verify-log-reports" "$ws"
      check "--log $log: exit status (02 not confirmed)" 1 "$RC"
      check "--log $log: the unconfirmed track named" \
        "quorvalen: Not confirmed by the AccurateRip response or the logs: 02.wav" "$(grep -v 'same samples' <<< "$ERR")"
      b1=$(grep -A4 '^01.wav' <<< "$OUT" | sed -n 's/^  b       CRC32 \([0-9A-F]*\).*/\1/p')
      check "--log $log: 01's lines" "  merged  log $log matches  log whipper.log matches
  a       log $log matches  log whipper.log matches
  b       log $log differs (log $crc1)  log whipper.log differs (log $crc1)
  c       log $log matches  log whipper.log matches" "$(grep -A10 '^01.wav' <<< "$OUT" | grep '  log ')"
      check "--log $log: 02 is in one log only" "  merged  log $log differs (log 0BADF00D)" \
        "$(grep -A10 '^02.wav' <<< "$OUT" | grep '^  merged  log')"
      check "--log $log: 03 is in the other" "  merged  log whipper.log matches" \
        "$(grep -A10 '^03.wav' <<< "$OUT" | grep '^  merged  log')"
      check "--log $log: verify.csv's log columns for 01" \
        "$crc1 $crc1,yes $crc1 $crc1,yes $crc1 $crc1,no $crc1 $crc1,yes" \
        "$(grep '^01.wav,' "$tmp/verify-log-reports/verify.csv" | cut -d, -f14-15 | tr '\n' ' ' | sed 's/ $//')"
      [ "$b1" != "$crc1" ] && ok || bad "--log $log: b's click changes its CRC"
    done
    # A capture's own log (--log b=FILE) is compared with that capture alone
    # (is b the file the log was written for?) and is no reference for the
    # merged file or the exit status.
    cp "$tmp/rip.log" "$tmp/b-rip.log"
    run --lang en --log "b=$tmp/b-rip.log" --disc --report "$tmp/verify-own-reports" "$ws"
    check "--log b=FILE: exit status (no reference for the merged files)" 0 "$RC"
    check "--log b=FILE: nothing but the copies on stderr" "" "$(grep -v 'same samples' <<< "$ERR")"
    check "--log b=FILE: 01's lines, b's only" "  b       log b-rip.log differs (log $crc1)" \
      "$(grep -A10 '^01.wav' <<< "$OUT" | grep '  log ')"
    check "--log b=FILE: a line for b only" "" "$(grep -A10 '^01.wav' <<< "$OUT" | grep '^  \(merged\|a\|c\)  *$')"
    check "--log b=FILE: verify.csv's log columns for 01, b's row only" ", , $crc1,no ," \
      "$(grep '^01.wav,' "$tmp/verify-own-reports/verify.csv" | cut -d, -f14-15 | tr '\n' ' ' | sed 's/ $//')"
    run --lang en --log "$tmp/cut.bin" "$ws"
    check "--log, not a log: exit status" 2 "$RC"
    check "--log, not a log: the message" \
      "quorvalen: not a ripper's log (EAC, XLD, whipper) with a track in it: $tmp/cut.bin" "$(head -n 1 <<< "$ERR")"

    # A capture ripped at another read offset is found there: c holds the
    # disc as read from SHIFT frames later, and each of its tracks matches
    # the pressing's sums at that offset, the first and last track too (the
    # tracks beside it read for the frames past its edges, zeros past the
    # disc's); a and b, at the pressing's, match at their own samples.
    for shift in 30 -1000 2939; do
      ows=$tmp/verify-offset
      rm -rf "$ows"
      mapfile -t offset_sums < <(python3 "$(dirname "$VERIFY_PY")/offset_disc.py" "$ows" "$shift")
      entries=""
      for track in 1 2 3; do
        entries+="${entries:+,}5:$(accuraterip-checksum "$ows/a/0$track.wav" $track 3):${offset_sums[track - 1]}"
      done
      python3 "$AR_PY" make "$tmp/offset.bin" "$id1" "$id2" "$cddb" "$entries"
      run --lang en --accuraterip "$tmp/offset.bin" --report "$tmp/verify-offset-reports" "$ows"
      check "--accuraterip, c at offset $shift: exit status" 0 "$RC"
      check "--accuraterip, c at offset $shift: each track's lines" \
        "$(for track in 1 2 3; do printf '  merged  AccurateRip v2 confidence 5\n  a       AccurateRip v2 confidence 5\n'
           printf '  b       AccurateRip v2 confidence 5\n  c       AccurateRip v2 confidence 5 at offset %+d\n' "$shift"; done)" \
        "$(grep 'AccurateRip' <<< "$OUT")"
      check "--accuraterip, c at offset $shift: ar_offset" "0 0 0 $shift" \
        "$(grep '^02.wav,' "$tmp/verify-offset-reports/verify.csv" | cut -d, -f13 | tr '\n' ' ' | sed 's/ $//')"
      # The same disc as FLAC captures: their tracks decoded for the search.
      fows=$tmp/verify-offset-flac
      rm -rf "$fows"
      for k in a b c; do
        mkdir -p "$fows/$k"
        for track in 1 2 3; do flac -s -f -o "$fows/$k/0$track.flac" "$ows/$k/0$track.wav"; done
      done
      run --lang en --accuraterip "$tmp/offset.bin" "$fows"
      check "--accuraterip, FLAC captures, c at offset $shift: each track's lines" \
        "$(for track in 1 2 3; do printf '  merged  AccurateRip v2 confidence 5\n  a       AccurateRip v2 confidence 5\n'
           printf '  b       AccurateRip v2 confidence 5\n  c       AccurateRip v2 confidence 5 at offset %+d\n' "$shift"; done)" \
        "$(grep 'AccurateRip' <<< "$OUT")"
    done
    # Beyond the offsets a drive may have (2,940 frames), or without the
    # window's sum in the response, nothing is found.
    rm -rf "$ows"
    mapfile -t offset_sums < <(python3 "$(dirname "$VERIFY_PY")/offset_disc.py" "$ows" 2940)
    python3 "$AR_PY" make "$tmp/offset.bin" "$id1" "$id2" "$cddb" \
      "5:$(accuraterip-checksum "$ows/a/01.wav" 1 3):${offset_sums[0]},5:$(accuraterip-checksum "$ows/a/02.wav" 2 3):${offset_sums[1]},5:$(accuraterip-checksum "$ows/a/03.wav" 3 3)"
    run --lang en --accuraterip "$tmp/offset.bin" "$ows"
    check "--accuraterip, c at offset 2940 or no offset sum: c matches nowhere" \
      "  c       AccurateRip none
  c       AccurateRip none
  c       AccurateRip none" "$(grep '^  c       AccurateRip' <<< "$OUT")"

    # A response for another disc is still used, with a warning; a track no
    # record confirms is named, and the status is 1.
    python3 "$AR_PY" make "$response" 00000001 00000002 "$cddb" "5:${v2[1]},3:${v2[2]},4:00000000"
    run --lang en --accuraterip "$response" "$ws"
    check "--accuraterip, unconfirmed track: exit status" 1 "$RC"
    check "--accuraterip, another disc's ids, an unconfirmed track: stderr" \
      "quorvalen: Not confirmed by the AccurateRip response or the logs: 03.wav
quorvalen: The AccurateRip response's disc ids are not this disc's, used anyway: $response" \
      "$(grep -v 'same samples' <<< "$ERR")"

    # Bad responses: usage errors that name the file, nothing merged.
    rm -f "$ws/summary.txt"
    printf '\003\001\002' > "$tmp/cut.bin"
    python3 "$AR_PY" make "$tmp/two.bin" "$id1" "$id2" "$cddb" "5:${v2[1]},3:${v2[2]}"
    head -c 100 /dev/urandom > "$tmp/random.bin"
    printf '\000' > "$tmp/zero-tracks.bin"
    for case in cut:"not an AccurateRip response (a chain of whole records): $tmp/cut.bin" \
                zero-tracks:"not an AccurateRip response (a chain of whole records): $tmp/zero-tracks.bin" \
                missing:"not an AccurateRip response (a chain of whole records): $tmp/missing.bin" \
                two:"The AccurateRip response is for another number of tracks (response, names): 2 3 $tmp/two.bin"; do
      name=${case%%:*}
      run --lang en --accuraterip "$tmp/$name.bin" "$ws"
      check "--accuraterip, $name response: exit status" 2 "$RC"
      check "--accuraterip, $name response: the message" "quorvalen: ${case#*:}" "$(head -n 1 <<< "$ERR")"
      check "--accuraterip, $name response: nothing on stdout" "" "$OUT"
      absent "--accuraterip, $name response: nothing merged" "$ws/summary.txt"
    done

    # --repair: a disc whose rips sox made and damaged (repair_disc.py): 01
    # right by the vote, 02 wrong where b and c share two bursts, 03 wrong
    # where the truth is in no capture, 04 as 02 at 36 bursts. The response
    # holds the true tracks' sums as accuraterip-checksum makes them, the log
    # their CRCs as Python's zlib does; the repaired files are compared with
    # the true ones byte for byte.
    rd=$tmp/repair
    python3 "$(dirname "$VERIFY_PY")/repair_disc.py" make "$rd" 2>/dev/null
    rws=$rd/ws
    r1=() r2=() rcrc=()
    for track in 1 2 3 4; do
      r1[track]=$(accuraterip-checksum --accuraterip-v1 "$rd/truth/0$track.wav" $track 4)
      r2[track]=$(accuraterip-checksum --accuraterip-v2 "$rd/truth/0$track.wav" $track 4)
      rcrc[track]=$(python3 -c 'import sys, zlib; sys.path.insert(0, sys.argv[1]); import verify_expected as v
print("%08X" % zlib.crc32(v.samples_of(sys.argv[2])[1]))' "$(dirname "$VERIFY_PY")" "$rd/truth/0$track.wav")
    done
    run --lang en --verify --disc "$rws"
    IFS=- read -r _ _ rid1 rid2 rcddb <<< "$(sed -n 's/^disc \(dBAR[^ ]*\)\.bin,.*/\1/p' <<< "$OUT")"
    rresponse=$tmp/repair.bin
    python3 "$AR_PY" make "$rresponse" "$rid1" "$rid2" "$rcddb" "12:${r2[1]},12:${r2[2]},12:${r2[3]},12:${r2[4]}" \
      "5:${r1[1]},5:${r1[2]},5:${r1[3]},5:${r1[4]}"
    printf '%s\r\n' "Exact Audio Copy V1.3 from 2. September 2016" "" \
      "Null samples used in CRC calculations       : Yes" "" "Track  1" "" "     Filename C:\\Rips\\01.wav" \
      "     Copy CRC ${rcrc[1]}" "" "Track  2" "" "     Filename C:\\Rips\\02.wav" "     Copy CRC ${rcrc[2]}" "" \
      "Track  3" "" "     Filename C:\\Rips\\03.wav" "     Copy CRC ${rcrc[3]}" "" > "$tmp/repair.log"
    run --lang en --accuraterip "$rresponse" --repair --report "$tmp/repair-reports" "$rws"
    check "--repair: exit status (03 not confirmed)" 1 "$RC"
    check "--repair: only 03 named" "quorvalen: Not confirmed by the AccurateRip response or the logs: 03.wav" "$ERR"
    check "--repair: 01 needs none" "" "$(sed -n '/^01.wav/,/^02.wav/p' <<< "$OUT" | grep 'repaired')"
    check "--repair: 02 repaired by the response" \
      "  repaired: 30 words in 2 stretches, now matches AccurateRip v1+v2 (confidence 17)" \
      "$(sed -n '/^02.wav/,/^03.wav/p' <<< "$OUT" | grep 'repaired')"
    check "--repair: 02's merged line then its sums" "  merged  AccurateRip v1+v2 confidence 17 (2 records)" \
      "$(sed -n '/^02.wav/,/^03.wav/p' <<< "$OUT" | grep '^  merged  Acc')"
    check "--repair: 02's merged file is the true track" "same" \
      "$(cmp -s "$rws/02.wav" "$rd/truth/02.wav" && echo same)"
    check "--repair: accuraterip-checksum agrees" "${r2[2]}" "$(accuraterip-checksum --accuraterip-v2 "$rws/02.wav" 2 4)"
    check "--repair: 02's merged line shows the repaired sums" "${r2[2]}" \
      "$(sed -n '/^02.wav/,/^03.wav/p' <<< "$OUT" | sed -n 's/^  merged  CRC32.*AR v2 \([0-9A-F]*\)$/\1/p')"
    check "--repair: the result line stays the vote's" "02.wav: NG=0, Poor=33, a=31, b=1, c=1" \
      "$(grep '^02.wav' <<< "$OUT")"
    check "--repair: 04's 36 bursts (and 3 clicks) under one pressing's v1 and v2" \
      "  repaired: 576 words in 36 stretches, now matches AccurateRip v1+v2 (confidence 17)" \
      "$(sed -n '/^04.wav/,$p' <<< "$OUT" | grep 'repaired')"
    check "--repair: 04's merged file is the true track" "same" "$(cmp -s "$rws/04.wav" "$rd/truth/04.wav" && echo same)"
    check "--repair: 03, the truth in no capture: every frame's values tried, none matches" \
      "  not repaired: no combination matches" "$(sed -n '/^03.wav/,/^04.wav/p' <<< "$OUT" | grep 'repaired')"
    check "--repair: 03's merged file as the vote made it" "$(sed -n 's/^  merged  CRC32 \([0-9A-F]*\).*/\1/p' <<< "$(sed -n '/^03.wav/,/^04.wav/p' <<< "$OUT")")" \
      "$(python3 -c 'import sys, zlib; sys.path.insert(0, sys.argv[1]); import verify_expected as v
print("%08X" % zlib.crc32(v.samples_of(sys.argv[2])[1]))' "$(dirname "$VERIFY_PY")" "$rws/03.wav")"
    check "--repair: verify.csv's repaired_words" "0 30 0 576" \
      "$(grep ',merged,' "$tmp/repair-reports/verify.csv" | cut -d, -f16 | tr '\n' ' ' | sed 's/ $//')"
    check "--repair: capture rows leave repaired_words empty" "" \
      "$(grep -v ',merged,' "$tmp/repair-reports/verify.csv" | sed 1d | cut -d, -f16 | sort -u)"
    check_text "--repair: the Repaired rows" "Repaired,00:00.907,80000,80023,40000,40011,24,24,a
Repaired,00:02.040,180000,180005,90000,90002,6,6,a" "$(grep '^Repaired' "$tmp/repair-reports/02.wav.disagreements.csv")"

    # A log's CRC alone: 02 repaired by it; 03's twenty words of three
    # values each are too many for 32 bits; 04 is in no log.
    run --lang en --log "$tmp/repair.log" --repair "$rws"
    check "--repair by a log's CRC: 03's frames too many for one CRC" "  not repaired: too many open positions (23)" \
      "$(sed -n '/^03.wav/,/^04.wav/p' <<< "$OUT" | grep 'repaired')"
    check "--repair by a log's CRC: 02" "  repaired: 30 words in 2 stretches, now matches log repair.log" \
      "$(sed -n '/^02.wav/,/^03.wav/p' <<< "$OUT" | grep 'repaired')"
    check "--repair by a log's CRC: 04 is in no log" "  not repaired: no reference for the track" \
      "$(sed -n '/^04.wav/,$p' <<< "$OUT" | grep 'repaired')"
    check "--repair by a log's CRC: 02's merged file is the true track" "same" \
      "$(cmp -s "$rws/02.wav" "$rd/truth/02.wav" && echo same)"

    # A FLAC set: the merged samples mended before they are encoded.
    fws=$rd/flac
    for k in a b c; do
      mkdir -p "$fws/$k"
      for track in 1 2 3 4; do flac -s -f -o "$fws/$k/0$track.flac" "$rws/$k/0$track.wav"; done
    done
    run --lang en --accuraterip "$rresponse" --repair "$fws"
    check "--repair, FLAC set: 02 repaired" "  repaired: 30 words in 2 stretches, now matches AccurateRip v1+v2 (confidence 17)" \
      "$(sed -n '/^02.flac/,/^03.flac/p' <<< "$OUT" | grep 'repaired')"
    flac -s -d -f -o "$tmp/repaired02.wav" "$fws/02.flac"
    check "--repair, FLAC set: 02's samples are the true track's" "same" \
      "$(cmp -s <(sox "$tmp/repaired02.wav" -t raw -) <(sox "$rd/truth/02.wav" -t raw -) && echo same)"
    check "--repair, FLAC set: its MD5 holds" "ok" "$(flac -s -t "$fws/02.flac" && echo ok)"

    run --lang en --log "c=$tmp/repair.log" --repair "$rws"
    check "--repair without a reference: usage error" 2 "$RC"
    check "--repair without a reference: the message" \
      "quorvalen: --repair needs --accuraterip, or a --log that is no capture's own" "$(head -n 1 <<< "$ERR")"
  fi

  # A format other than CD audio: the two CRCs only, and no track.
  ws=$tmp/verify-mono
  python3 "$VERIFY_PY" make "$ws" m.wav:5000mono48:a,b~7,c~9
  run --lang en "$ws"
  plain_out=$OUT
  run --lang en --verify --report "$tmp/verify-mono-reports" "$ws"
  check_text "--verify, 48 kHz mono: CRCs only" "$(expected_verify "$ws" "" m.wav)" "$OUT"
  check_text "--verify, 48 kHz mono: verify.csv without AccurateRip or track" \
    "$(sed -n 's/^  merged  CRC32 \([0-9A-F]*\)  W\/O NULL \([0-9A-F]*\)$/m.wav,merged,\1,\2,,,,10000,whole,,,,,,,0/p' <<< "$OUT")" \
    "$(sed -n 2p "$tmp/verify-mono-reports/verify.csv")"

  # A capture merged at its shift (--align) covers what the vote read of it.
  ws=$tmp/verify-shift
  python3 "$VERIFY_PY" make "$ws" s.wav:30000:a,b~400,c\>588
  run --lang en --verify --align "$ws"
  want=$(python3 -c '
import sys, zlib
sys.path.insert(0, sys.argv[1])
import verify_expected as v
_, samples = v.samples_of(sys.argv[2])
print("CRC32 %08X" % zlib.crc32(samples[588 * 4:588 * 4 + 120000]))' "$(dirname "$VERIFY_PY")" "$ws/c/s.wav")
  check_text "--verify --align: the shifted capture's part" \
    "  c       $want  partial: 120000 of 122352 sample bytes, from byte 2352 (read from its shift on)" \
    "$(grep '^  c ' <<< "$OUT" | sed 's/  W\/O NULL.*  partial/  partial/')"

  # Ten minutes of CD audio, many blocks: the AccurateRip sums of whipper's
  # accuraterip-checksum (as a middle track) and zlib's CRC-32.
  if command -v accuraterip-checksum >/dev/null; then
    ws=$tmp/verify-long
    python3 "$VERIFY_PY" make "$ws" long.wav:26460000:a,b~1000000,c~20000000
    run --lang en --verify "$ws"
    for who in a b c; do
      crc=$(python3 -c 'import sys, zlib
sys.path.insert(0, sys.argv[1])
import verify_expected as v
print("%08X" % zlib.crc32(v.samples_of(sys.argv[2])[1]))' "$(dirname "$VERIFY_PY")" "$ws/$who/long.wav")
      v1=$(accuraterip-checksum --accuraterip-v1 "$ws/$who/long.wav" 2 3)
      v2=$(accuraterip-checksum --accuraterip-v2 "$ws/$who/long.wav" 2 3)
      check_text "--verify, 10 minutes: capture $who" "CRC32 $crc AR v1 $v1 AR v2 $v2" \
        "$(grep "^  $who " <<< "$OUT" | awk '{print $2, $3, $7, $8, $9, $10, $11, $12}')"
    done
    rm -rf "$ws"
  else
    bad "accuraterip-checksum is missing (scripts/setup.sh installs whipper)"
  fi
else
  bad "python3 is missing"
fi

# --- several work spaces, --from and --json ------------------------------------------

# Three copies of the demo, the second with capture a of its second name not
# a WAV: each is merged as a run of its own, in order. The second ends at its
# error line (its first file merged, its summary.txt saying so), the others
# are merged whole, and the status is the worst, 1. Standard output has each
# work space's lines under a line of its folder and an empty line after
# each, the last too.
many=$tmp/many
second=$(echo "$names" | sed -n 2p)
for n in 1 2 3; do
  mkdir -p "$many"
  cp -r "$demo" "$many/ws$n"
  rm -f "$many/ws$n"/*.wav "$many/ws$n/summary.txt"
done
echo "not a wav" >"$many/ws2/a/$second"
run --lang en "$many/ws1" "$many/ws2" "$many/ws3"
check "three work spaces: exit status" 1 "$RC"
expected=""
for n in 1 2 3; do
  expected+="$(shown "$many/ws$n/"):"$'\n'
  if [ $n == 2 ]; then expected+=$(echo "$demo_out" | head -n 1); else expected+=$demo_out; fi
  expected+=$'\n\n'
done
check "three work spaces: each one's lines under its folder, an empty line after each" \
  "$(printf '%s' "$expected")" "$OUT"
check "three work spaces: an empty line after the last" 0a0a "$(tr -d '\r' <"$RAW" | tail -c 2 | od -An -tx1 | tr -d ' \n')"
check "three work spaces: the second's error line" "quorvalen: Not a WAV file. $(shown "$many/ws2/a/$second")" "$ERR"
for n in 1 3; do
  check "three work spaces: ws$n's summary.txt" "$demo_summary" "$(cat "$many/ws$n/summary.txt" 2>/dev/null)"
  for name in $names; do
    if cmp -s "$demo/a/$name" "$many/ws$n/$name"; then ok; else bad "three work spaces: ws$n's $name merged"; fi
  done
done
check "three work spaces: ws2's summary.txt, its first line and the error" \
  "$(echo "$demo_out" | head -n 1)
Not a WAV file.$(shown "$many/ws2/a/$second")" "$(tr -d '\r' <"$many/ws2/summary.txt" | to_utf8)"
absent "three work spaces: ws2 stopped at its error" "$many/ws2/$(echo "$names" | sed -n 3p)"

# --from: after the PATHs of the line, the lines of the list in order; empty
# lines and '#' lines passed over, a CR before the line end dropped. "-" is
# standard input.
printf '# the list\n\n%s\r\n#%s\n%s' "$many/ws3" "$many/ws2" "$many/ws1/" >"$tmp/list.txt"
RUN_INPUT=$tmp/list.txt run --lang en --from - "$many/ws1"
check "--from -: exit status" 0 "$RC"
check "--from -: the line's work space, then the list's" \
  "$(shown "$many/ws1/"): $(shown "$many/ws3/"): $(shown "$many/ws1/"):" \
  "$(echo "$OUT" | grep ':$' | tr '\n' ' ' | sed 's/ $//')"
check "--from -: every work space's lines" "$(printf '%s\n\n' "$demo_out" "$demo_out" "$demo_out")" \
  "$(echo "$OUT" | grep -v ':$')"
run --lang en --from "$tmp/list.txt"
check "--from FILE: exit status" 0 "$RC"
check "--from FILE: the list's work spaces" "$(shown "$many/ws3/"): $(shown "$many/ws1/"):" \
  "$(echo "$OUT" | grep ':$' | tr '\n' ' ' | sed 's/ $//')"
# A line that names nothing: a usage error before anything is merged.
rm -f "$many/ws3/summary.txt"
printf '%s\n%s\n' "$many/ws3" "$many/ws-typo" >"$tmp/typo-list.txt"
run --lang en --from "$tmp/typo-list.txt"
check "--from with a typo: exit status" 2 "$RC"
check "--from with a typo: the line" "quorvalen: no such file or folder: $many/ws-typo" "$(echo "$ERR" | head -n 1)"
absent "--from with a typo: nothing merged" "$many/ws3/summary.txt"

# --report with several work spaces: each one's reports in the sub-folder
# of its folder's name; two work spaces of one name (in other folders) would
# share it, and are refused before anything runs. The same one twice is one.
run --lang en --report "$tmp/many-reports" "$many/ws1" "$many/ws3" "$many/ws1/$first"
check "--report, several: exit status" 0 "$RC"
for n in 1 3; do
  if [ -s "$tmp/many-reports/ws$n/$first.timeline.svg" ]; then ok; else bad "--report, several: ws$n's reports in ws$n"; fi
done
mkdir -p "$tmp/elsewhere"
cp -r "$many/ws1" "$tmp/elsewhere/ws1"
rm -f "$tmp/elsewhere/ws1/summary.txt"
run --lang en --report "$tmp/clash-reports" "$many/ws1" "$tmp/elsewhere/ws1"
check "--report, two of one name: exit status" 2 "$RC"
check "--report, two of one name: the line" \
  "quorvalen: two work spaces would share a report folder (--report's sub-folder of each's name): ws1" \
  "$(echo "$ERR" | head -n 1)"
absent "--report, two of one name: nothing run" "$tmp/elsewhere/ws1/summary.txt"

# --json: standard output holds JSON Lines only, which Python's json reads:
# each merged file's object holds its result line and what the line says,
# each work space ends with an object naming its summary.txt (null where it
# wrote none) and its status; standard error is as without --json.
run --lang en "$many/ws1" "$many/ws2" "$many/ws3" "$tmp/empty"
human_rc=$RC human_err=$ERR
cp "$RAW" "$tmp/many.human"
run --lang en --json "$many/ws1" "$many/ws2" "$many/ws3" "$tmp/empty"
cp "$RAW" "$tmp/many.json"
check "--json: exit status as without it" "$human_rc" "$RC"
check "--json: standard error as without it" "$human_err" "$ERR"
check "--json: the objects against the result lines and summary.txt" "15 objects, 4 work spaces, 9 merged files" \
  "$(python3 "$CLI_TESTS/json_events.py" "$tmp/many.json" "$tmp/many.human" "$RC" ${EMULATOR:+--wine} 2>&1)"
check "--json: each work space's end, and its error" \
  "ws1 0 summary|ws2 error Not a WAV file. $(shown "$many/ws2/a/$second")|ws2 1 summary|ws3 0 summary|empty error Can't find any input file $(shown "$tmp/empty/")|empty 1 null" \
  "$(python3 - "$tmp/many.json" <<'PY'
import json, re, sys
out = []
for line in open(sys.argv[1], encoding="utf-8"):
    o = json.loads(line)
    ws = re.split(r"[\\/]", o["workspace"])[-2]
    if "status" in o:
        out.append("%s %d %s" % (ws, o["status"], "null" if o["summary"] is None else "summary"))
    elif "level" in o:
        out.append("%s %s %s %s" % (ws, o["level"], o["message"].rstrip(), o["detail"]))
print("|".join(out))
PY
)"
# With --verify, each stream's checksums as its lines print them.
run --lang en --verify "$many/ws1"
cp "$RAW" "$tmp/verify.human"
run --lang en --verify --json "$many/ws1"
check "--json --verify: exit status" 0 "$RC"
check "--json --verify: every stream's checksums as the lines" "$name_count files, $((name_count * 5)) streams" \
  "$(python3 - "$RAW" "$tmp/verify.human" <<'PY'
import json, sys
files = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if '"line"' in l]
human = open(sys.argv[2], encoding="utf-8").read().replace("\r", "").split("\n")
streams = 0
problems = []
for f in files:
    at = human.index(f["line"])
    for row in human[at + 1:]:
        if not row.startswith("  "):
            break
        words = row.split()
        if words[0] == "track":
            if f["verify"]["track"] != (None if words[1] == "none," else words[1]):
                problems.append("track of %s" % f["name"])
            continue
        s = f["verify"]["streams"][words[0]]
        after = lambda word: words[words.index(word) + 1] if word in words else None
        want = {"crc32": after("CRC32"), "crc32_no_zero": after("NULL"), "ar_v1": after("v1"), "ar_v2": after("v2"),
                "same_as": after("as")}
        if any(s[k] != v for k, v in want.items()):
            problems.append("%s %s: %r against %r" % (f["name"], words[0], s, row))
        streams += 1
print("\n".join(problems) or "%d files, %d streams" % (len(files), streams))
PY
)"
# Names left out: one object listing them, as folder a holds them.
run --lang en --json "$tmp/takes130"
check "--json, 130 takes: the names left out in one object" "$(seq -f 'take%03g.wav' 101 130 | tr '\n' ' ')" \
  "$(python3 -c 'import json, sys
print(" ".join(n for o in map(json.loads, open(sys.argv[1], encoding="utf-8")) for n in o.get("left_out", [])), end=" ")' "$RAW")"
# Paths that are not UTF-8 (POSIX names are bytes): each such byte comes as
# a surrogate escape, which Python gives back as the byte.
if [ -z "$EMULATOR" ]; then
  odd=$tmp/$'caf\xe9-\xff'
  make_takes "$odd" abc $'t\xe9.wav'
  run --lang en --json "$odd"
  check "--json, names that are not UTF-8: exit status" 0 "$RC"
  check "--json, names that are not UTF-8: the bytes come back" "True True" \
    "$(python3 -c 'import json, os, sys
o = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
back = lambda s: s.encode("utf-8", "surrogateescape")
print(all(back(x["workspace"]) == os.fsencode(sys.argv[2]) for x in o), back(o[0]["name"]) == b"t\xe9.wav")' "$RAW" "$odd/")"
fi

# --- interrupts and the temporary files of killed runs ---------------------------

# Signals go to a real run on large captures (sparse, all but silent: the
# merge reads and writes every byte all the same), once the run is inside the
# first file: its temporary file has grown. Native only: Wine's console
# takes no Unix signal to a Windows process as a Ctrl-C.
if [ -z "$EMULATOR" ]; then
  big_ws() {
    local ws=$1 letter
    for letter in a b c; do
      mkdir -p "$ws/$letter"
      write_hex "$(canonical $((400 << 20)))" "$ws/$letter/01_big.wav"
      truncate -s $((44 + (400 << 20))) "$ws/$letter/01_big.wav"
      cp "$tiny_wav" "$ws/$letter/02_small.wav"
    done
  }
  # start_in_file WS ARGS...: starts a run in the background (PID) and waits
  # until it writes its first file.
  start_in_file() {
    local ws=$1 i
    shift
    "$QUORVALEN" "$@" "$ws" </dev/null >"$tmp/bg.out" 2>"$tmp/bg.err" &
    PID=$!
    for ((i = 0; i < 400; i++)); do
      [ -s "$ws/.quorvalen-$PID.tmp" ] && return 0
      sleep 0.05
    done
    bad "the run on large captures reached its first file"
  }
  ws=$tmp/interrupt
  big_ws "$ws"
  start_in_file "$ws" --lang en
  kill -INT "$PID"
  wait "$PID"
  check "one Ctrl-C: exit status" 130 "$?"
  check "one Ctrl-C: the file in progress finished" "01_big.wav: NG=0, Poor=0, a=0, b=0, c=0" "$(cat "$tmp/bg.out")"
  check "one Ctrl-C: how many were merged" "quorvalen: Stopped by an interrupt, files merged: 1/2" "$(cat "$tmp/bg.err")"
  check "one Ctrl-C: summary.txt written" "01_big.wav: NG=0, Poor=0, a=0, b=0, c=0" "$(tr -d '\r' <"$ws/summary.txt")"
  absent "one Ctrl-C: the next file not merged" "$ws/02_small.wav"
  rm -f "$ws/01_big.wav" "$ws/summary.txt"

  # A second Ctrl-C, SIGTERM or SIGHUP: at once, without the temporary file;
  # the earlier merged file stays.
  while IFS='|' read -r signals status; do
    echo "earlier" >"$ws/01_big.wav"
    start_in_file "$ws" --lang en --report "$tmp/interrupt-reports"
    for signal in $signals; do kill -"$signal" "$PID"; sleep 0.1; done
    { wait "$PID"; } 2>/dev/null
    check "$signals: exit status" "$status" "$?"
    check "$signals: the earlier merged file is kept" "earlier" "$(cat "$ws/01_big.wav")"
    check "$signals: no temporary file, no lock file" "" "$(find "$ws" "$tmp/interrupt-reports" -name '.quorvalen*')"
    absent "$signals: no summary.txt" "$ws/summary.txt"
  done <<'ROWS'
INT INT|130
TERM|143
HUP|129
ROWS

  # A FLAC set ended by SIGTERM while its captures are decoded and voted:
  # the merged file's temporary file goes too.
  ws=$tmp/interrupt-flac
  mkdir -p "$ws/a"
  sox -n -r 44100 -c 2 -b 16 "$ws/a/long.flac" trim 0 1200
  for letter in b c; do mkdir -p "$ws/$letter"; cp "$ws/a/long.flac" "$ws/$letter/"; done
  "$QUORVALEN" --lang en "$ws" </dev/null >"$tmp/bg.out" 2>"$tmp/bg.err" &
  PID=$!
  for ((i = 0; i < 400; i++)); do
    [ -s "$ws/.quorvalen-$PID.tmp" ] && break
    sleep 0.02
  done
  kill -TERM "$PID"
  { wait "$PID"; } 2>/dev/null
  check "FLAC set, TERM: exit status" 143 "$?"
  check "FLAC set, TERM: no temporary file, no lock file" "" "$(find "$ws" -name '.quorvalen*')"
  absent "FLAC set, TERM: no merged file" "$ws/long.flac"

  # A run removes the temporary files of runs that no longer run, and no
  # other's: here one of a process that has ended and one of a process that
  # runs, in the work space and in the report folder.
  sleep 0 &
  dead=$!
  wait "$dead"
  sleep 60 &
  live=$!
  ws=$tmp/stale
  make_takes "$ws" abc x.wav
  mkdir "$tmp/stale-reports"
  for suffix in .tmp -a.tmp -z.tmp -merged.tmp -summary.tmp; do
    touch "$ws/.quorvalen-$dead$suffix" "$ws/.quorvalen-$live$suffix"
  done
  for suffix in -csv.tmp -svg.tmp -verify.tmp; do
    touch "$tmp/stale-reports/.quorvalen-$dead$suffix" "$tmp/stale-reports/.quorvalen-$live$suffix"
  done
  touch "$ws/.quorvalen-x$dead.tmp"
  "$QUORVALEN" --lang en --report "$tmp/stale-reports" "$ws" >/dev/null 2>&1
  check "stale: exit status" 0 "$?"
  check "stale: the live process's files stay, the dead one's go" \
    "$(printf '%s\n' "$ws/.quorvalen-$live.tmp" "$ws/.quorvalen-$live-a.tmp" "$ws/.quorvalen-$live-z.tmp" \
       "$ws/.quorvalen-$live-merged.tmp" "$ws/.quorvalen-$live-summary.tmp" "$ws/.quorvalen-x$dead.tmp" \
       "$tmp/stale-reports/.quorvalen-$live-csv.tmp" "$tmp/stale-reports/.quorvalen-$live-svg.tmp" \
       "$tmp/stale-reports/.quorvalen-$live-verify.tmp" | sort)" \
    "$(find "$ws" "$tmp/stale-reports" -name '.quorvalen-*' | sort)"
  kill "$live"
  rm -f "$ws"/.quorvalen-* "$tmp/stale-reports"/.quorvalen-*

  # --- the work space's lock ---
  # A run inside its first file holds the work space: a second run on it,
  # and one on a list with it, leaves it alone and says which process holds
  # it (status 1), while the other work spaces of the list are merged; the
  # first finishes as if alone. The holder is stopped while the others run,
  # so that it holds the work space however fast it would merge.
  ws=$tmp/locked
  big_ws "$ws"
  other=$tmp/locked-other
  make_takes "$other" abc x.wav
  start_in_file "$ws" --lang en
  holder=$PID
  kill -STOP "$holder"
  export BESIDE_A_RUN=1
  run --lang en "$ws"
  check "held work space: exit status" 1 "$RC"
  check "held work space: the line" "quorvalen: Another run is merging this work space: $ws/ (process $holder)" "$ERR"
  check "held work space: nothing on stdout" "" "$OUT"
  run --lang ja "$ws"
  check "held work space, in Japanese" "quorvalen: 別の実行（プロセス $holder）がこの作業フォルダをマージしています： $ws/" "$ERR"
  run --lang en --json "$other" "$ws"
  check "held work space in a list: exit status" 1 "$RC"
  check "held work space in a list: the other merged, the held one an error" \
    "x.wav 0|error Another run is merging this work space:  $ws/ (process $holder)|1 None" \
    "$(python3 -c 'import json, sys
out = []
for o in map(json.loads, open(sys.argv[1], encoding="utf-8")):
    if "name" in o: out.append("%s %d" % (o["name"], o["ng"]))
    elif "level" in o: out.append("%s %s %s" % (o["level"], o["message"], o["detail"]))
    elif "status" in o and o["status"]: out.append("%d %s" % (o["status"], o["summary"]))
print("|".join(out))' "$RAW")"
  unset BESIDE_A_RUN
  kill -CONT "$holder"
  wait "$holder"
  check "held work space: the holder finishes" 0 "$?"
  check "held work space: the holder's lines" "01_big.wav: NG=0, Poor=0, a=0, b=0, c=0
02_small.wav: NG=0, Poor=0, a=0, b=0, c=0" "$(cat "$tmp/bg.out")"
  absent "held work space: the lock file goes with the holder" "$ws/.quorvalen.lock"

  # Two runs started together on one work space: exactly one merges it.
  for round in 1 2 3; do
    rm -f "$ws"/*.wav "$ws/summary.txt"
    "$QUORVALEN" --lang en "$ws" </dev/null >"$tmp/race1.out" 2>"$tmp/race1.err" &
    first_run=$!
    "$QUORVALEN" --lang en "$ws" </dev/null >"$tmp/race2.out" 2>"$tmp/race2.err" &
    second_run=$!
    wait "$first_run"; first_rc=$?
    wait "$second_run"; second_rc=$?
    check "race $round: one merges, one is refused" "0 1" "$(printf '%s\n' $first_rc $second_rc | sort | tr '\n' ' ' | sed 's/ $//')"
    if [ $first_rc == 1 ]; then busy=1 holder=$second_run; else busy=2 holder=$first_run; fi
    check "race $round: the refused one names the other" \
      "quorvalen: Another run is merging this work space: $ws/ (process $holder)" "$(cat "$tmp/race$busy.err")"
    check "race $round: the merged files" "$(printf '%s\n' 01_big.wav 02_small.wav)" "$(cat "$tmp"/race*.out | sed 's/: .*//')"
    absent "race $round: no lock file after" "$ws/.quorvalen.lock"
  done

  # A lock file that no process holds (a killed run's, or one whose id a
  # running process has since got) is taken over, and goes at the end.
  for id in 4000000 $$; do
    echo "$id" >"$ws/.quorvalen.lock"
    rm -f "$ws/summary.txt"
    run --lang en "$ws"
    check "stale lock file of $id: exit status" 0 "$RC"
    check "stale lock file of $id: merged" 2 "$(echo "$OUT" | grep -c ': NG=')"
  done

  # A link planted at the lock's name is never followed.
  echo keep >"$tmp/victim"
  ln -s "$tmp/victim" "$ws/.quorvalen.lock"
  rm -f "$ws/summary.txt"
  "$QUORVALEN" --lang en "$ws" >/dev/null 2>"$tmp/link.err"
  check "a link at the lock's name: exit status" 1 "$?"
  check "a link at the lock's name: the line" \
    "quorvalen: The work space's lock file is something else (a link, a folder ...): $ws/.quorvalen.lock" "$(cat "$tmp/link.err")"
  check "a link at the lock's name: its target untouched" keep "$(cat "$tmp/victim")"
  absent "a link at the lock's name: nothing merged" "$ws/summary.txt"
  rm -f "$ws/.quorvalen.lock"

  # A run killed outright leaves its lock file and temporary file; the run
  # started again takes over both and leaves one whole merged file per name
  # and its own summary.txt.
  rm -f "$ws"/*.wav "$ws/summary.txt"
  start_in_file "$ws" --lang en
  kill -KILL "$PID"
  { wait "$PID"; } 2>/dev/null
  if [ -e "$ws/.quorvalen.lock" ] && [ -e "$ws/.quorvalen-$PID.tmp" ]; then ok; else
    bad "killed run: its lock file and temporary file are left" "$(ls -A "$ws")"; fi
  run --lang en "$ws"
  check "killed run, started again: exit status" 0 "$RC"
  check "killed run, started again: summary.txt is its own" "$OUT" "$(tr -d '\r' <"$ws/summary.txt")"
  for name in 01_big.wav 02_small.wav; do
    if cmp -s "$ws/a/$name" "$ws/$name"; then ok; else bad "killed run, started again: $name whole"; fi
  done
  check "killed run, started again: nothing else left" "01_big.wav 02_small.wav a b c summary.txt" \
    "$(ls -A "$ws" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"
fi

# --- a full disk -------------------------------------------------------------------

# On a tmpfs too small for the set the error line says that the disk is full
# and how much room the set needs in all, in MB rounded up: the merged file,
# capture a's size for a WAV set, its samples for a FLAC set (its FLAC file
# is counted as large as those; the captures are decoded as they are voted,
# into no file). The FLAC captures are white noise (of its own in each
# channel), which FLAC cannot make smaller: three fit, a fourth file as
# large does not. Nothing is left
# behind, and summary.txt, written once the temporary files are gone, ends
# with that line.
full=$tmp/full
mkdir -p "$full"
if [ "$(id -u)" != 0 ] || ! mount -t tmpfs -o size=4m tmpfs "$full" 2>/dev/null; then
  echo "note: the full-disk cases need root to mount a tmpfs; skipped" >&2
else
  sox -n -r 44100 -c 2 -b 16 "$tmp/full-7s.wav" synth 7 sine 440 sine 661 2>/dev/null
  sox -n -r 44100 -c 2 -b 16 "$tmp/full-noise.wav" synth 7 whitenoise whitenoise 2>/dev/null
  for kind in wav flac; do
    ws=$full/$kind
    mkdir -p "$ws"/{a,b,c}
    for letter in a b c; do
      if [ $kind == wav ]; then cp "$tmp/full-7s.wav" "$ws/$letter/x.wav"; else flac -s -o "$ws/$letter/x.flac" "$tmp/full-noise.wav"; fi
    done
    if [ $kind == wav ]; then
      room=$(stat -c %s "$ws/a/x.wav")
    else
      room=$((7 * 44100 * 4))  # the merged FLAC file, counted as large as its samples
    fi
    run --lang en "$ws"
    line="Can't write the output file, the disk is full; the file set needs in all, in MB: $(((room + 999999) / 1000000)) $(shown "$ws/x.$kind")"
    check "full disk, $kind set: exit status" 1 "$RC"
    check "full disk, $kind set: the line" "quorvalen: $line" "$ERR"
    absent "full disk, $kind set: no merged file" "$ws/x.$kind"
    check "full disk, $kind set: summary.txt ends with the line" "$line" "$(tr -d '\r' <"$ws/summary.txt" | tail -n 1)"
    check "full disk, $kind set: nothing else left in the work space" "a b c summary.txt" "$(ls "$ws" | tr '\n' ' ' | sed 's/ $//')"
    rm -rf "$ws"
  done
  umount "$full"
fi

# A FLAC set merges on a disk with room for its captures and the merged file
# only (a tmpfs of their sizes and 256 KiB more): its captures' samples, three
# times the merged file's, never touch the disk. b and c hold a few wrong
# samples each; the merged audio is the clean source's.
fits=$tmp/fits
mkdir -p "$fits" "$tmp/fits-src"
if [ "$(id -u)" != 0 ]; then
  echo "note: the FLAC set on a disk of its own size needs root to mount a tmpfs; skipped" >&2
else
  src=$tmp/fits-src
  sox -R -n -r 44100 -c 2 -b 16 "$src/clean.wav" synth 30 sine 200-2000 sine 330 pinknoise gain -6 2>/dev/null
  flac -s -o "$src/a.flac" "$src/clean.wav"
  for letter in b c; do
    # 32 wrong bytes at a second of the letter's own.
    at=$([ $letter == b ] && echo 5 || echo 17)
    cp "$src/clean.wav" "$src/$letter.wav"
    printf 'UUUUUUUUUUUUUUUUUUUUUUUUUUUUUUUU' | dd of="$src/$letter.wav" bs=1 seek=$((44 + at * 176400)) conv=notrunc status=none
    flac -s -o "$src/$letter.flac" "$src/$letter.wav"
  done
  captures=$(( $(stat -c %s "$src/a.flac") + $(stat -c %s "$src/b.flac") + $(stat -c %s "$src/c.flac") ))
  size=$(( (captures + $(stat -c %s "$src/a.flac") + 262144 + 4095) / 4096 * 4096 ))
  samples=$((30 * 44100 * 4))
  if ! mount -t tmpfs -o size=$size tmpfs "$fits" 2>/dev/null; then
    echo "note: no tmpfs could be mounted; the FLAC set on a disk of its own size is skipped" >&2
  else
    if [ $((size - captures)) -lt $((3 * samples)) ]; then ok; else bad "the disk has no room for the captures' samples" "$size"; fi
    for letter in a b c; do mkdir -p "$fits/$letter"; cp "$src/$letter.flac" "$fits/$letter/x.flac"; done
    run --lang en "$fits"
    check "FLAC set on a disk of its size: exit status" 0 "$RC"
    if [[ $OUT =~ ^x\.flac:\ NG=0,\ Poor=[1-9][0-9]*,\ a=0,\ b=[1-9][0-9]*,\ c=[1-9][0-9]*$ ]]; then ok
    else bad "FLAC set on a disk of its size: b and c alone disagree" "$OUT"; fi
    flac -s -d -f -o "$src/merged.wav" "$fits/x.flac" 2>/dev/null
    check "FLAC set on a disk of its size: the merged audio is the clean source" \
      "$(tail -c +45 "$src/clean.wav" | md5sum)" "$(tail -c +45 "$src/merged.wav" | md5sum)"
    check "FLAC set on a disk of its size: nothing else left" "a b c summary.txt x.flac" \
      "$(ls -A "$fits" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"
    umount "$fits"
  fi
fi

# --- temporary files -----------------------------------------------------------

if [ -z "$LEFTOVERS" ]; then ok; else bad "no run leaves a .quorvalen-*.tmp or .quorvalen.lock file in the work space" "$LEFTOVERS"; fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
