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
inet=$tag-inet natA=$tag-natA natB=$tag-natB hostA=$tag-hostA cliB=$tag-cliB
work=$(mktemp -d)
source "$(dirname "$0")/../netns.sh"
trap rig_cleanup EXIT INT TERM
add_namespaces $inet $natA $natB $hostA $cliB

# The internet: a bridge holding both reflexive servers' addresses.
nsx $inet ip link add br0 type bridge
nsx $inet ip addr add 198.51.100.1/24 dev br0
nsx $inet ip addr add 198.51.100.2/24 dev br0
nsx $inet ip link set br0 up

# router <ns> <wan ip> <lan net prefix> <lan ns>
router() {
  local ns=$1 wan=$2 lan=$3 host=$4 side=$5
  link "$ns" wan0 $inet "br-$side"
  nsx $inet ip link set "br-$side" master br0
  nsx "$ns" ip addr add "$wan/24" dev wan0
  link "$ns" lan0 "$host" eth0
  nsx "$ns" ip addr add "$lan.1/24" dev lan0
  nsx "$host" ip addr add "$lan.2/24" dev eth0
  nsx "$host" ip route add default via "$lan.1"
  nsx "$ns" sysctl -qw net.ipv4.ip_forward=1
  nsx "$ns" iptables -A FORWARD -i wan0 -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT
  nsx "$ns" iptables -A FORWARD -i wan0 -j DROP
  # Without this an early probe from the peer leaves a conntrack entry on the router, whose
  # source NAT then gives the LAN side another port.
  nsx "$ns" iptables -A INPUT -i wan0 -p udp -m conntrack --ctstate NEW -j DROP
}
router $natA 198.51.100.11 10.0.1 $hostA a
router $natB 198.51.100.12 10.0.2 $cliB b

# Started without a shell function in between, so that $! is the server itself.
ip netns exec $inet "$fake_stun" 198.51.100.1:3478 >/dev/null &
pids+=($!)
ip netns exec $inet "$fake_stun" 198.51.100.2:3478 >/dev/null &
pids+=($!)
sleep 0.3

# nat <ns> <iptables nat POSTROUTING rule...>: replaces the router's source NAT.
nat() {
  local ns=$1
  shift
  nsx "$ns" iptables -t nat -F POSTROUTING
  while (($#)); do
    nsx "$ns" iptables -t nat -A POSTROUTING -o wan0 $1
    shift
  done
}

failures=0
# run_case <name> <expect ok|timeout> <punch seconds> [pattern the client's output must hold]
run_case() {
  local name=$1 expect=$2 secs=$3 want=${4:-}
  nsx $natA conntrack -F >/dev/null 2>&1 || true
  nsx $natB conntrack -F >/dev/null 2>&1 || true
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
nat $natA "-j MASQUERADE"
nat $natB "-j MASQUERADE"
run_case port-preserving ok 5 "^PUNCHED 198\.51\.100\.11:"

# The host's router maps every flow of its LAN to one other port (a cone NAT).
nat $natA "-p udp -j SNAT --to-source 198.51.100.11:50123" "-j MASQUERADE"
run_case cone-other-port ok 5 "^PUNCHED 198\.51\.100\.11:50123$"

# The client's router gives each destination its own port, 10 apart: the host's probe to the
# predicted port 50020 gets through.
nat $natA "-j MASQUERADE"
nat $natB "-p udp -d 198.51.100.1 -j SNAT --to-source 198.51.100.12:50000" \
  "-p udp -d 198.51.100.2 -j SNAT --to-source 198.51.100.12:50010" \
  "-p udp -d 198.51.100.11 -j SNAT --to-source 198.51.100.12:50020" "-j MASQUERADE"
run_case symmetric-stride ok 5 \
  "^CANDIDATES .*198\.51\.100\.12:50010 198\.51\.100\.12:50020 198\.51\.100\.12:50021"
grep -q "p2p: symmetric NAT (p1=50000 p2=50010 stride=10)" "$work/symmetric-stride/client.out" || {
  echo "punch_rig: symmetric-stride: the client did not log the symmetric NAT"
  failures=$((failures + 1))
}

# Random ports on both routers: nothing can be predicted, the punch ends cleanly.
nat $natA "-j MASQUERADE --random-fully"
nat $natB "-j MASQUERADE --random-fully"
run_case random-symmetric timeout 3

exit $((failures > 0))
