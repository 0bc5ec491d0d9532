#!/bin/sh
# Started by WebKitWebDriver in place of the program: runs $E2E_PROGRAM with the session's arguments and writes its
# exit code to $E2E_EXIT_FILE, so a test can tell how the program ended. The code is written by a subshell of its
# own, so it lands even when the driver kills this script at the end of the session.
(
  "$E2E_PROGRAM" "$@"
  echo $? >"$E2E_EXIT_FILE"
) &
sub=$!
trap 'pkill -TERM -P $sub' TERM INT HUP
while kill -0 $sub 2>/dev/null; do wait $sub; done
