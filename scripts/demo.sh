#!/usr/bin/env bash
# Builds the command-line program, generates a small demo work space with
# four captures of four tracks (clicks, a burst of damage, a capture cut
# short, a stretch where no two agree) and merges it. Then a demo disc: three
# rips of a three-track CD, merged and checked against the disc's AccurateRip
# response and a ripper's log that the generator writes beside them. The exit
# status is the first demo's: the disc's run ends with 1 by design, as two of
# its tracks are not confirmed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh native
demo="$PWD/build/demo"
build/bin/make_demo_workspace --force "$demo"
echo
echo "quorvalen --lang en $demo"
set +e
build/bin/quorvalen --lang en "$demo"
code=$?
set -e
echo
echo "Merged files and summary.txt are in $demo:"
ls -l "$demo"

disc="$PWD/build/demo-disc"
echo
build/bin/make_demo_workspace --disc --force "$disc"
response=$(ls "$disc"/dBAR-*.bin)
echo
echo "quorvalen --lang en --accuraterip $response --log $disc/disc.log --repair $disc"
set +e
build/bin/quorvalen --lang en --accuraterip "$response" --log "$disc/disc.log" --repair "$disc"
disc_code=$?
set -e
cat <<TEXT

The disc's run ended with exit status $disc_code: 1 says a merged track that
neither the response nor the log confirms (named on standard error above);
'make demo' ends with the first demo's status. Look at each track's
'merged' line after its checksums:
  01: confirmed ("AccurateRip v1+v2 confidence ...  log disc.log matches"):
      every click was outvoted.
  02: repaired ("repaired: 32 words in 2 stretches, now matches ..."):
      b and c read two short stretches the same wrong way and outvoted a
      there; the search found a's values, which the checksums confirm, and
      the merged file now holds them (rip a's own line is confirmed too).
  03: confirmed by nothing, and no rip's line is ("not repaired: ..."): at
      one stretch no rip holds the true samples.
The merged files and summary.txt are in $disc.
TEXT
exit $code
