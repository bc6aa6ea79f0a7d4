#!/usr/bin/env bash
# Hole punching through two Linux NAT routers built from network namespaces:
#
#   hostA 10.0.1.2 -- natA (lan0 10.0.1.1, wan0 198.51.100.11) --+
#                                                                 br0 "internet": reflexive
#   cliB  10.0.2.2 -- natB (lan0 10.0.2.1, wan0 198.51.100.12) --+  servers 198.51.100.1/.2:3478
#
# Each router masquerades its LAN and drops new inbound UDP on its WAN side. Each case sets the
# routers' NAT behaviour, flushes conntrack, then runs punch_peer on both LANs at once.
#   punch_rig.sh <hvfake-stun> <punch_peer>
# Needs root; exits 77 (skipped) without it. Every namespace is removed on every way out, and no
# traffic leaves them.
set -euo pipefail

fake_stun=$1
peer=$2
if [[ $(id -u) -ne 0 ]] || ! command -v iptables >/dev/null || ! command -v conntrack >/dev/null; then
  echo "punch_rig: needs root, iptables and conntrack; skipped"
  exit 77
fi

tag=hvp$$
work=$(mktemp -d)
source "$(dirname "$0")/../netns.sh"
trap rig_cleanup EXIT INT TERM
source "$(dirname "$0")/topology.sh"

# The reflexive servers on the internet. Started without a shell function in between, so that
# $! is the server itself.
nsx $inet ip addr add 198.51.100.1/24 dev br0
nsx $inet ip addr add 198.51.100.2/24 dev br0
ip netns exec $inet "$fake_stun" 198.51.100.1:3478 >/dev/null &
pids+=($!)
ip netns exec $inet "$fake_stun" 198.51.100.2:3478 >/dev/null &
pids+=($!)
sleep 0.3

failures=0
# run_case <name> <expect ok|timeout> <punch seconds> [pattern the client's output must hold]
run_case() {
  local name=$1 expect=$2 secs=$3 want=${4:-}
  profile "$name"
  local dir=$work/$name
  mkdir -p "$dir"
  local servers=(198.51.100.1:3478 198.51.100.2:3478)
  ip netns exec $hostA timeout 40 "$peer" host "$dir" "${servers[@]}" "$secs" \
    >"$dir/host.out" 2>&1 &
  local hp=$!
  pids+=($hp)
  ip netns exec $cliB timeout 40 "$peer" client "$dir" "${servers[@]}" "$secs" \
    >"$dir/client.out" 2>&1 &
  local cp=$!
  pids+=($cp)
  local hs=0 cs=0
  wait $cp || cs=$?
  wait $hp || hs=$?
  local ok=1
  case $expect in
    ok) [[ $hs -eq 0 && $cs -eq 0 ]] || ok=0 ;;
    timeout)
      grep -q "PUNCH FAILED: hole punch timed out" "$dir/host.out" || ok=0
      grep -q "PUNCH FAILED: hole punch timed out" "$dir/client.out" || ok=0
      ;;
  esac
  if [[ -n $want ]] && ! grep -qE "$want" "$dir/client.out"; then ok=0; fi
  if ((ok)); then
    echo "punch_rig: $name: passed"
  else
    echo "punch_rig: $name: FAILED (host $hs, client $cs)"
    sed 's/^/  host:   /' "$dir/host.out"
    sed 's/^/  client: /' "$dir/client.out"
    failures=$((failures + 1))
  fi
}

# Port-preserving NAT on both sides.
run_case port-preserving ok 5 "^PUNCHED 198\.51\.100\.11:"

# The host's router maps every flow of its LAN to one other port (a cone NAT).
run_case cone ok 5 "^PUNCHED 198\.51\.100\.11:50123$"

# The client's router gives each destination its own port, 10 apart: the host's probe to the
# predicted port 50020 gets through.
run_case symmetric-stride ok 5 \
  "^CANDIDATES .*198\.51\.100\.12:50010 198\.51\.100\.12:50020 198\.51\.100\.12:50021"
grep -q "p2p: symmetric NAT (p1=50000 p2=50010 stride=10)" "$work/symmetric-stride/client.out" || {
  echo "punch_rig: symmetric-stride: the client did not log the symmetric NAT"
  failures=$((failures + 1))
}

# Random ports on both routers: nothing can be predicted, the punch ends cleanly.
run_case random-symmetric timeout 3

exit $((failures > 0))
