# Shared by the fake system tools: every call is appended to $FAKE_TOOLS_DIR/calls.log
# as the tool name and its arguments, separated by TABs, one call per line.
fake_record() {
  local tool="$1"; shift
  [ -n "${FAKE_TOOLS_DIR:-}" ] || return 0
  mkdir -p "$FAKE_TOOLS_DIR"
  local line="$tool"
  local a
  for a in "$@"; do line="$line"$'\t'"$a"; done
  printf '%s\n' "$line" >> "$FAKE_TOOLS_DIR/calls.log"
}

# A test makes a call fail by listing it in $FAKE_TOOLS_DIR/fail, one line per
# call: the tool name and the arguments that must match, TAB-separated, as a prefix.
fake_should_fail() {
  local tool="$1"; shift
  local file="${FAKE_TOOLS_DIR:-/nonexistent}/fail"
  [ -f "$file" ] || return 1
  local line="$tool"
  local a
  for a in "$@"; do line="$line"$'\t'"$a"; done
  local pattern
  while IFS= read -r pattern || [ -n "$pattern" ]; do
    [ -n "$pattern" ] || continue
    case "$line" in "$pattern"*) return 0 ;; esac
  done < "$file"
  return 1
}
