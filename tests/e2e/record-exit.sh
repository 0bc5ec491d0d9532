#!/bin/sh
# Started by WebKitWebDriver in place of the program: runs $E2E_PROGRAM with the session's arguments and writes its
# exit code to $E2E_EXIT_FILE, so a test can tell how the program ended.
"$E2E_PROGRAM" "$@" &
child=$!
trap 'kill -TERM $child 2>/dev/null' TERM INT HUP
while :; do
  wait $child
  code=$?
  kill -0 $child 2>/dev/null || break
done
echo $code >"$E2E_EXIT_FILE"
exit $code
