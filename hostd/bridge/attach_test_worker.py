#!/usr/bin/python3
"""Attach worker stand-in for tests: its arguments go to standard error, "pid N" to standard
output, then standard input comes back upper-cased; an input holding "q" ends it."""
import os
import sys

sys.stderr.write("worker args: %s\n" % " ".join(sys.argv[1:]))
sys.stderr.flush()
os.write(1, b"pid %d\r\n" % os.getpid())
while True:
    data = os.read(0, 4096)
    if not data or b"q" in data:
        break
    os.write(1, data.upper())
