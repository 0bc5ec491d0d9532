#!/bin/sh
# Runs one end-to-end test file on its own session bus, on a virtual display when none is given.
#   run.sh FILE.test.mjs
if [ -z "$DISPLAY" ]; then exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"; fi
exec dbus-run-session -- node --test --test-reporter=spec "$@"
