#!/bin/sh
# Usage: link-log.sh <log file> <link command ...>
# Runs a link and keeps what the linker said in <log file> (replaced only
# once the link has ended, so the file always belongs to one whole link),
# and passes it on to the build's output as well. The suite's static-link
# check reads the file of brinwex's link (tests/scripts/test_static_link.py).
log="$1"
shift
"$@" >"$log.part" 2>&1
status=$?
cat "$log.part" >&2
touch "$log.part"
mv -f "$log.part" "$log"
exit "$status"
