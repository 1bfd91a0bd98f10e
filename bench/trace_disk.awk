# trace_disk.awk: what a disk would have had to do for one traced run of
# quorvalen, from `strace -f -e trace=openat,close,lseek,read,pread64,fadvise64`.
#
# Only the captures count (files opened read-only under a one-letter folder,
# a/ to z/). The disk reads every byte of a capture once, when it is first
# wanted: a range the program asked the system to read ahead
# (fadvise64 ... POSIX_FADV_WILLNEED) is read when asked, in one go; a read
# of bytes outside everything read so far is read then. Bytes read once stay
# (the page cache): a later read of them costs nothing.
#
# The head: every disk read starts where the one before ended. To read
# further on in the same file it skips forward, which takes the time to read
# through the gap or one head move, whichever is less; anything else (another
# file, or back in the same one) is a head move. So the model counts every
# read and seek, not only the switches between files: a pass of small reads
# over a file costs what reading through it costs.
#
# Prints one "key value" a line: reads (the program's), bytes (read from the
# disk, once each), accesses (disk reads), moves (head moves), skips (gaps
# read through), switches (accesses to another file than the one before),
# and for a disk of SEEK_MS a move and MBS MB/s (-v seek_ms=10 -v mbs=150 by
# default) the seconds it takes and its share of the disk's sequential rate
# (percent): the time the bytes take at that rate over the whole time.
BEGIN {
  if (seek_ms == "") seek_ms = 10
  if (mbs == "") mbs = 150
  rate = mbs * 1e6
  seek = seek_ms / 1000
  headFile = ""
}

# The value a call returned: the number after the last " = ".
function result(line,   n, f) { n = split(line, f, " = "); return f[n] + 0 }
# The first argument of a call: its file descriptor.
function descriptor(line,   s) {
  s = line; sub(/^[0-9]+ +/, "", s); sub(/^[a-z0-9_]+\(/, "", s); sub(/,.*/, "", s); return s + 0
}

# The disk reads [from, to) of file f (a name: descriptors are reused).
function diskRead(f, from, to,   gap) {
  if (to <= from) return
  ++accesses
  if (f != headFile) {
    ++switches; ++moves; seconds += seek
  } else if (from != headAt) {
    gap = from - headAt
    if (gap > 0 && gap / rate < seek) { ++skips; seconds += gap / rate } else { ++moves; seconds += seek }
  }
  seconds += (to - from) / rate
  bytes += to - from
  headFile = f; headAt = to
  addInterval(f, from, to)
}

# Intervals of each file read so far, sorted, apart: lo[f, i], hi[f, i].
function addInterval(f, from, to,   i, j, k, n) {
  n = count[f] + 0
  i = 0
  while (i < n && hi[f, i] < from) ++i
  j = i
  while (j < n && lo[f, j] <= to) {
    if (lo[f, j] < from) from = lo[f, j]
    if (hi[f, j] > to) to = hi[f, j]
    ++j
  }
  # Intervals i .. j - 1 become one; the rest move up.
  if (j == i) {
    for (k = n; k > i; --k) { lo[f, k] = lo[f, k - 1]; hi[f, k] = hi[f, k - 1] }
    ++n
  } else if (j > i + 1) {
    for (k = i + 1; k + (j - i - 1) < n; ++k) { lo[f, k] = lo[f, k + j - i - 1]; hi[f, k] = hi[f, k + j - i - 1] }
    n -= j - i - 1
  }
  lo[f, i] = from; hi[f, i] = to
  count[f] = n
}

# Reads [from, to) of file f from the disk where it was not read before:
# the gaps between what was, found first (reading them adds intervals).
function want(f, from, to,   i, n, at, pieces, p) {
  n = count[f] + 0
  at = from
  pieces = 0
  for (i = 0; i < n && at < to; ++i) {
    if (hi[f, i] <= at) continue
    if (lo[f, i] >= to) break
    if (lo[f, i] > at) { pieceFrom[pieces] = at; pieceTo[pieces++] = lo[f, i] }
    at = hi[f, i]
  }
  if (at < to) { pieceFrom[pieces] = at; pieceTo[pieces++] = to }
  for (p = 0; p < pieces; ++p) diskRead(f, pieceFrom[p], pieceTo[p])
}

/ openat\(/ {
  if ($0 ~ /O_RDONLY/ && match($0, /"[^"]*\/[a-z]\/[^"]*"/) && result($0) >= 0) {
    fd = result($0); name[fd] = substr($0, RSTART, RLENGTH); position[fd] = 0
  }
  next
}
/ close\(/ { delete name[descriptor($0)]; next }
/ lseek\(/ { fd = descriptor($0); if (fd in name) position[fd] = result($0); next }
/ fadvise64\(/ {
  fd = descriptor($0)
  if (!(fd in name) || $0 !~ /POSIX_FADV_WILLNEED/) next
  s = $0; sub(/^[^,]*, /, "", s); split(s, a, ", ")
  want(name[fd], a[1] + 0, a[1] + a[2])
  next
}
/ (read|pread64)\(/ {
  fd = descriptor($0)
  if (!(fd in name)) next
  got = result($0)
  if (got <= 0) next
  ++reads
  from = position[fd]
  if ($0 ~ / pread64\(/) { s = $0; sub(/.*, /, "", s); sub(/\).*/, "", s); from = s + 0 } else position[fd] += got
  want(name[fd], from, from + got)
}

END {
  printf "reads %d\nbytes %d\naccesses %d\nmoves %d\nskips %d\nswitches %d\ndisk_seconds %.2f\nshare %.1f\n",
         reads, bytes, accesses, moves, skips, switches, seconds,
         (seconds > 0 ? 100 * (bytes / rate) / seconds : 100)
}
