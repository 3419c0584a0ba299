#!/usr/bin/env python3
"""Runs a door on a pty: waits for a text on its screen, sends keys, then expects
the door to end with an exit code. Usage:
  pty_run.py --expect TEXT [--send KEYS] [--code N] -- COMMAND...
Prints what the door showed when it fails."""
import argparse
import os
import pty
import select
import sys
import time

TIMEOUT = 60  # seconds: generous, the check is of what happens, not how fast


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--expect", required=True)
    ap.add_argument("--send", default="")
    ap.add_argument("--code", type=int, default=0)
    ap.add_argument("command", nargs="+")
    a = ap.parse_args()
    pid, fd = pty.fork()
    if pid == 0:
        os.environ.setdefault("TERM", "xterm")
        os.execvp(a.command[0], a.command)
    seen = b""
    sent = False
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        r, _, _ = select.select([fd], [], [], 0.2)
        if r:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        if not sent and a.expect.encode() in seen:
            # A key at a time, as typed: a local keyboard gets no bursts.
            for key in a.send.encode("latin-1"):
                os.write(fd, bytes([key]))
                time.sleep(0.05)
            sent = True
    else:
        os.kill(pid, 9)
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if not sent or code != a.code:
        sys.stderr.write("%s: %s seen, exit %d (wanted %d); the screen:\n%r\n"
                         % (a.command[0], "expected text" if sent else "never",
                            code, a.code, seen[-3000:]))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
