#!/bin/sh
# Runs a command (a lab test or benchmark) inside a small lab network: the machine's network namespace, where
# the command, the program and its WebDriver run, and the router's, where lab.mjs starts the fakes. The two
# are joined by a veth pair, eth0 on the machine's side and lan on the router's; the router's loopback also
# holds the internet's addresses. In a mount namespace of its own the machine sees the lab's
# /etc/hosts and a trust store holding only the lab's certificate authority, so the program runs unchanged.
#   LAB_ROUTER=build/tests/lab/lab_router QUILLMAR_PROGRAM=build/quillmar \
#     tests/lab/run.sh tests/e2e/run.sh tests/lab/check.test.mjs
# Needs root; without it the run is skipped (exit 77) with its reason.
set -eu
if [ "$(id -u)" != 0 ]; then
  echo "skipped: the lab makes network namespaces, which needs root"
  exit 77
fi
lab="qmlab-$$"
if ! ip netns add "$lab-machine" 2>/dev/null; then
  echo "skipped: this machine won't make a network namespace"
  exit 77
fi
authority=""
cleanup() {
  # What the test's session bus started there (the document portal, stuck unmounting in the lab's mount
  # namespace) would outlive the test and hold its output open.
  for ns in "$lab-machine" "$lab-router"; do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null || true
  done
  ip netns del "$lab-machine" 2>/dev/null || true
  ip netns del "$lab-router" 2>/dev/null || true
  [ -z "$authority" ] || rm -rf "$authority"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
ip netns add "$lab-router"
for ns in "$lab-machine" "$lab-router"; do
  # Addresses are usable at once: nothing else on these links could hold them.
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0
  ip -n "$ns" link set lo up
done
ip -n "$lab-machine" link add eth0 type veth peer name lan netns "$lab-router"
ip -n "$lab-machine" link set eth0 up
ip -n "$lab-router" link set lan up
# The router has no way out: a packet for an address it doesn't hold ends there, unanswered.
ip -n "$lab-router" route add blackhole default
ip -n "$lab-router" -6 route add blackhole default

authority=$("$LAB_ROUTER" authority)
cat >"$authority/hosts" <<'EOF'
127.0.0.1 localhost
::1 localhost
198.51.100.10 stun.quillmar.example
2001:db8:ff::10 stun.quillmar.example
198.51.100.20 stun.cloudflare.com
2001:db8:ff::20 stun.cloudflare.com
198.51.100.30 ip4.quillmar.example
2001:db8:ff::30 ip6.quillmar.example
192.0.0.170 ipv4only.arpa
192.0.0.171 ipv4only.arpa
64:ff9b::c000:aa ipv4only.arpa
64:ff9b::c000:ab ipv4only.arpa
127.0.0.1 quillmar.example
EOF

export LAB_ROUTER_NS="$lab-router" LAB_AUTHORITY="$authority"
ip netns exec "$lab-machine" unshare --mount --propagation private sh -c '
  mount --bind "$LAB_AUTHORITY/hosts" /etc/hosts
  mount --bind "$LAB_AUTHORITY/ca.pem" /etc/ssl/certs/ca-certificates.crt
  exec "$@"' sh "$@"
