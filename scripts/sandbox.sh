# The private HOME and TMPDIR that scripts/test runs the tests in, and the
# check that they left nothing behind. Sourced (bash) by scripts/test; the
# caller sets $sandboxes, the folder every sandbox of its run is made in.

# sandbox_new: makes a private HOME and TMPDIR (<dir>/home, <dir>/tmp) and
# prints <dir>. They have the modes of a usual HOME and /tmp, so that a test
# that drops to another user still reaches its files there.
sandbox_new() {
  local dir
  dir="$(mktemp -d "$sandboxes/run.XXXXXX")"
  mkdir "$dir/home" "$dir/tmp"
  chmod 0755 "$dir" "$dir/home"
  chmod 1777 "$dir/tmp"
  echo "$dir"
}

# in_sandbox <dir> <command ...>: runs the command with the sandbox's HOME
# and TMPDIR and none of the variables that would lead a program elsewhere
# (XDG folders, zsh's start-up folder, brinwex's configuration folder).
in_sandbox() {
  local dir="$1"
  shift
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME -u XDG_RUNTIME_DIR \
    -u ZDOTDIR -u BRINWEX_CONFIG_DIR HOME="$dir/home" TMPDIR="$dir/tmp" "$@"
}

# sandbox_processes <dir>: prints "<pid> <command line>" for every process
# still running that belongs to the sandbox: its working folder is in it, or
# its command line or environment names a path in it (what the tests start
# gets the sandbox's HOME and TMPDIR, or folders made under them). Another
# run's processes, and anything else on the machine, name other folders.
# Reads /proc (Linux); elsewhere it prints nothing.
sandbox_processes() {
  local dir="$1" pid state
  {
    grep -lsF -f <(printf '%s/\n' "$dir") /proc/[0-9]*/environ /proc/[0-9]*/cmdline || true
    find /proc/[0-9]*/cwd -maxdepth 0 \( -lname "$dir/*" -o -lname "$dir" \) 2>/dev/null || true
  } | cut -d/ -f3 | sort -un | while read -r pid; do
    [ "$pid" = "$$" ] || [ "$pid" = "$BASHPID" ] && continue
    # A zombie has ended; only its parent's wait is missing.
    state="$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$pid/status" 2>/dev/null)"
    [ -n "$state" ] && [ "$state" != Z ] || continue
    printf '%s %s\n' "$pid" "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-200)"
  done || true
}

# sandbox_check <dir>: fails, naming each, when the tests left processes
# running or anything in the sandbox's HOME or TMPDIR; ends those processes
# and removes the sandbox. A process that is ending as the tests finish has
# up to BRINWEX_SANDBOX_GRACE seconds (30) to go.
sandbox_check() {
  local dir="$1" left procs status=0 waited=0
  procs="$(sandbox_processes "$dir")"
  while [ -n "$procs" ] && [ "$waited" -lt "${BRINWEX_SANDBOX_GRACE:-30}" ]; do
    sleep 1
    waited=$((waited + 1))
    procs="$(sandbox_processes "$dir")"
  done
  if [ -n "$procs" ]; then
    echo "scripts/test: the tests left these processes running:" >&2
    printf '%s\n' "$procs" | sed 's/^/  /' >&2
    printf '%s\n' "$procs" | while read -r pid _; do kill -KILL "$pid" 2>/dev/null || true; done
    status=1
  fi
  left="$(find "$dir/home" "$dir/tmp" -mindepth 1 2>/dev/null | sort)"
  rm -rf "$dir"
  if [ -n "$left" ]; then
    echo "scripts/test: the tests left these in their private HOME and TMPDIR:" >&2
    printf '%s\n' "$left" | head -n 50 | sed 's/^/  /' >&2
    [ "$(printf '%s\n' "$left" | wc -l)" -gt 50 ] && echo "  ..." >&2
    status=1
  fi
  return "$status"
}
