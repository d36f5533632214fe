# Shared by the fake system tools: every call is appended to $FAKE_TOOLS_DIR/calls.log
# as the tool name and its arguments, separated by TABs, one call per line; a
# newline inside an argument (a whole script handed to osascript) is written \n.
fake_call_line() {
  local line="$1"; shift
  local a
  for a in "$@"; do line="$line"$'\t'"${a//$'\n'/\\n}"; done
  printf '%s' "$line"
}

fake_record() {
  [ -n "${FAKE_TOOLS_DIR:-}" ] || return 0
  mkdir -p "$FAKE_TOOLS_DIR"
  printf '%s\n' "$(fake_call_line "$@")" >> "$FAKE_TOOLS_DIR/calls.log"
}

# Whether the call (tool and arguments) matches a line of the control file
# $FAKE_TOOLS_DIR/NAME: each line is a tool name and arguments, TAB-separated,
# that must match as a prefix.
fake_call_listed() {
  local name="$1"; shift
  local file="${FAKE_TOOLS_DIR:-/nonexistent}/$name"
  [ -f "$file" ] || return 1
  local line
  line=$(fake_call_line "$@")
  local pattern
  while IFS= read -r pattern || [ -n "$pattern" ]; do
    [ -n "$pattern" ] || continue
    case "$line" in "$pattern"*) return 0 ;; esac
  done < "$file"
  return 1
}

# A test makes a call fail by listing it in $FAKE_TOOLS_DIR/fail.
fake_should_fail() {
  fake_call_listed fail "$@"
}

# A test ends the program that ran a tool, as a crash or `kill -9` would, at an
# exact step: the first call listed in $FAKE_TOOLS_DIR/kill-parent-before (or
# -after) kills the caller with SIGKILL before (or after) it takes effect, and
# the list is removed so that the next start runs undisturbed.
fake_kill_parent() {
  local when="$1"; shift
  fake_call_listed "kill-parent-$when" "$@" || return 0
  rm -f "$FAKE_TOOLS_DIR/kill-parent-$when"
  kill -KILL "$PPID" 2>/dev/null
  [ "$when" = before ] && exit 1
  return 0
}

# A call listed in $FAKE_TOOLS_DIR/slow takes a second, so a test can act while it runs.
fake_maybe_slow() {
  fake_call_listed slow "$@" && sleep 1
  return 0
}
