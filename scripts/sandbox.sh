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

# sandbox_check <dir>: fails, naming every path, when the tests left
# anything in the sandbox's HOME or TMPDIR; removes the sandbox.
sandbox_check() {
  local dir="$1" left
  left="$(find "$dir/home" "$dir/tmp" -mindepth 1 2>/dev/null | sort)"
  rm -rf "$dir"
  if [ -n "$left" ]; then
    echo "scripts/test: the tests left these in their private HOME and TMPDIR:" >&2
    printf '%s\n' "$left" | head -n 50 | sed 's/^/  /' >&2
    [ "$(printf '%s\n' "$left" | wc -l)" -gt 50 ] && echo "  ..." >&2
    return 1
  fi
}
