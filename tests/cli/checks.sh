# Sourced by the command-line tests: counted checks, each failed one named
# with what was expected and what came.
passed=0
failed=0
ok() { passed=$((passed + 1)); }
bad() {
  failed=$((failed + 1))
  echo "FAIL: $1" >&2
  shift
  local line
  for line in "$@"; do printf '%s\n' "$line" | sed 's/^/      /' >&2; done
}
# check NAME EXPECTED ACTUAL; texts of several lines are shown as a diff.
check() {
  if [ "$2" == "$3" ]; then
    ok
  elif [[ "$2$3" == *$'\n'* ]]; then
    bad "$1" "$(diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed -n 's/^</expected:/p; s/^>/actual:  /p')"
  else
    bad "$1" "expected: $(printf %q "$2")" "actual:   $(printf %q "$3")"
  fi
}
# absent NAME PATH
absent() {
  if [ -e "$2" ]; then bad "$1" "$2 exists"; else ok; fi
}

# absolute PATH: PATH made full, as the programs and their output are named.
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }

# take_programs QUORVALEN MAKE_DEMO [EMULATOR]: the programs a script runs,
# from its arguments, made full; with EMULATOR (the Windows tree's
# wine-run.sh) they are .exe files run through it. Exits 2 with the usage
# line without them.
take_programs() {
  if [ $# -lt 2 ]; then
    echo "usage: $0 QUORVALEN MAKE_DEMO [EMULATOR]" >&2
    exit 2
  fi
  QUORVALEN=$(absolute "$1")
  MAKE_DEMO=$(absolute "$2")
  EMULATOR=""
  if [ -n "${3:-}" ]; then EMULATOR=$(absolute "$3"); fi
}
