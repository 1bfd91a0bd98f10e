#!/usr/bin/env bash
# Builds the command-line program, generates a small demo work space with
# four captures of three tracks (clicks, a burst of damage, a capture cut
# short, a stretch where no two agree) and merges it.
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
exit $code
