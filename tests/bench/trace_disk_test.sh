#!/usr/bin/env bash
# The benchmark's disk model (bench/trace_disk.awk) on traces made here, as
# strace -f writes them: each row a trace and what the model must make of it
# (head moves, gaps read through, bytes from the disk, the share of the
# sequential rate). A disk of 10 ms a move and 150 MB/s; 1.5 MB is 10 ms.
#
#   trace_disk_test.sh TRACE_DISK_AWK
set -uo pipefail
model=$1
failed=0

# open FD PATH; ahead FD OFFSET LENGTH; seek FD OFFSET; read FD COUNT; pread FD OFFSET COUNT
trace() {
  local pid=4242
  while [ $# -gt 0 ]; do
    case "$1" in
      open)  echo "$pid  openat(AT_FDCWD, \"$3\", O_RDONLY) = $2"; shift 3 ;;
      ahead) echo "$pid  fadvise64($2, $3, $4, POSIX_FADV_WILLNEED) = 0"; shift 4 ;;
      seek)  echo "$pid  lseek($2, $3, SEEK_SET) = $3"; shift 3 ;;
      read)  echo "$pid  read($2, \"...\"..., $3) = $3"; shift 3 ;;
      pread) echo "$pid  pread64($2, \"...\"..., $4, $3) = $4"; shift 4 ;;
      *) echo "bad step $1" >&2; exit 2 ;;
    esac
  done
}

# check NAME "moves skips bytes share" STEPS...
check() {
  local name=$1 want=$2; shift 2
  local got
  got=$(trace "$@" | awk -f "$model" | awk '$1 == "moves" || $1 == "skips" || $1 == "bytes" || $1 == "share" {v[$1] = $2}
    END {print v["moves"], v["skips"], v["bytes"], v["share"]}')
  if [ "$got" = "$want" ]; then echo "ok   $name"; else echo "FAIL $name: got '$got', want '$want'"; failed=1; fi
}

A=/w/a/take.wav B=/w/b/take.wav
# One run asked, read in blocks inside it: one access (a move, 10 ms, and
# 3 MB, 20 ms).
check "a run read inside"      "1 0 3000000 66.7" open 3 $A ahead 3 0 3000000 read 3 1500000 read 3 1500000
# Small reads 3 MB apart: reading through a gap (20 ms) takes longer than a
# move (10 ms), so each is a move.
check "sparse reads move"      "3 0 3 0.0" open 3 $A read 3 1 seek 3 3000000 read 3 1 seek 3 6000000 read 3 1
# Reads 0.3 MB apart: reading through the gap (2 ms) beats a move.
check "near reads skip"        "1 2 3 0.0" open 3 $A read 3 1 seek 3 300001 read 3 1 seek 3 600002 read 3 1
# Two files by turns: a move at every switch; bytes read again cost nothing.
check "files by turns"         "4 0 6000000 50.0" open 3 $A open 4 $B ahead 3 0 1500000 ahead 4 0 1500000 \
                                  ahead 3 1500000 1500000 ahead 4 1500000 1500000 pread 3 0 1500000 pread 4 0 1500000
# A run over bytes read before: only the rest comes from the disk, in pieces
# (back to its start a move, then skips over what was read), each byte once.
check "a run over windows read" "2 3 3000000 42.9" open 3 $A pread 3 1000000 512 pread 3 2000000 512 \
                                  seek 3 0 ahead 3 0 3000000
exit $failed
