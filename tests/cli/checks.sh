# The checks of the command-line test scripts, sourced by them: each check
# counts in passed or failed, and a failed one says what it expected on
# standard error.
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
