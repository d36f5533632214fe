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

# A test ends the program that ran a tool, as a crash or `kill -9` would, at an
# exact step: $FAKE_TOOLS_DIR/kill-parent-before (or -after) holds one pattern
# like those of "fail"; the first matching call kills the caller with SIGKILL
# before (or after) it takes effect, and the pattern file is removed.
fake_kill_parent() {
  local when="$1" tool="$2"; shift 2
  local file="${FAKE_TOOLS_DIR:-/nonexistent}/kill-parent-$when"
  [ -f "$file" ] || return 0
  local line="$tool"
  local a
  for a in "$@"; do line="$line"$'\t'"$a"; done
  local pattern
  IFS= read -r pattern < "$file" || true
  [ -n "$pattern" ] || return 0
  case "$line" in
    "$pattern"*)
      rm -f "$file"
      kill -KILL "$PPID" 2>/dev/null
      [ "$when" = before ] && exit 1
      ;;
  esac
  return 0
}

# A call listed in $FAKE_TOOLS_DIR/slow (patterns as in "fail") takes a second,
# so a test can act while it runs.
fake_maybe_slow() {
  local tool="$1"; shift
  local file="${FAKE_TOOLS_DIR:-/nonexistent}/slow"
  [ -f "$file" ] || return 0
  local line="$tool"
  local a
  for a in "$@"; do line="$line"$'\t'"$a"; done
  local pattern
  while IFS= read -r pattern || [ -n "$pattern" ]; do
    [ -n "$pattern" ] || continue
    case "$line" in "$pattern"*) sleep 1; return 0 ;; esac
  done < "$file"
  return 0
}
