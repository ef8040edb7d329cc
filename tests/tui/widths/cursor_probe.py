"""Runs inside a tmux pane: for each line of hex text in the input file,
clears the line, writes the text and asks the terminal where the cursor is
(DSR 6); writes the cursor's column (0-based: the cells moved) for each
line to the output file, renamed into place once complete."""

import os
import re
import sys
import termios
import tty

REPORT = re.compile(rb"\x1b\[(\d+);(\d+)R")


def main():
    src, dst = sys.argv[1], sys.argv[2]
    with open(src, encoding="ascii") as f:
        texts = [bytes.fromhex(line.strip()) for line in f if line.strip()]
    fd = os.open("/dev/tty", os.O_RDWR)
    saved = termios.tcgetattr(fd)
    tty.setraw(fd)
    cells = []
    try:
        for text in texts:
            os.write(fd, b"\r\x1b[2K" + text + b"\x1b[6n")
            buf = b""
            while not REPORT.search(buf):
                chunk = os.read(fd, 64)
                if not chunk:
                    raise SystemExit("terminal closed")
                buf += chunk
            cells.append(int(REPORT.search(buf).group(2)) - 1)
    finally:
        termios.tcsetattr(fd, termios.TCSADRAIN, saved)
    with open(dst + ".tmp", "w", encoding="ascii") as f:
        f.write("".join(f"{c}\n" for c in cells))
    os.rename(dst + ".tmp", dst)


if __name__ == "__main__":
    main()
