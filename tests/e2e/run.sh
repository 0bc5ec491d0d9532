#!/bin/sh
# Runs one end-to-end test file on its own session bus, on a virtual display when none is given.
#   run.sh FILE.test.mjs
if [ -z "$DISPLAY" ]; then exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"; fi
# Tests beside each other on one display share its accessibility-bus property, which points at whichever bus
# started last and may be gone; GTK's bridge to that bus would warn on the programs' standard error.
export NO_AT_BRIDGE=1
exec dbus-run-session -- node --test --test-reporter=spec "$@"
