#!/usr/bin/env bash
# Router port mapping against the real router daemon (miniupnpd, legacy iptables backend) and,
# for what it cannot be made to do, against fake_router.py:
#
#   host 10.0.1.2 -- router (lan0 10.0.1.1, wan0 20.0.0.11) -- inet 20.0.0.1
#
# The WAN address lies outside the ranges miniupnpd refuses to forward from; it exists only
# inside these namespaces, and nothing is routed beyond them.
#   portmap_rig.sh <portmap_peer> <fake_router.py>
# Needs root, iptables-legacy and miniupnpd; exits 77 (skipped) without them. Every namespace
# and process is removed on every way out.
set -euo pipefail

peer=$1
fake=$2
miniupnpd=$(command -v miniupnpd || echo /usr/sbin/miniupnpd)
if [[ $(id -u) -ne 0 ]] || ! command -v iptables-legacy >/dev/null || [[ ! -x $miniupnpd ]]; then
  echo "portmap_rig: needs root, iptables-legacy and miniupnpd (scripts/setup); skipped"
  exit 77
fi

tag=hvm$$
inet=$tag-inet router=$tag-router host=$tag-host
work=$(mktemp -d)
source "$(dirname "$0")/../netns.sh"
trap rig_cleanup EXIT INT TERM
failures=0
port=41800
# miniupnpd writes a DNAT target revision that iptables-legacy cannot print, so the rule is
# matched by its port alone.
rule="^DNAT .* udp dpt:$port( |$)"

add_namespaces $inet $router $host
link $router wan0 $inet eth0
link $router lan0 $host eth0
nsx $inet ip addr add 20.0.0.1/24 dev eth0
nsx $router ip addr add 20.0.0.11/24 dev wan0
nsx $router ip addr add 10.0.1.1/24 dev lan0
nsx $host ip addr add 10.0.1.2/24 dev eth0
nsx $host ip route add default via 10.0.1.1
nsx $router sysctl -qw net.ipv4.ip_forward=1

# The chains miniupnpd fills, hooked in where its own init script puts them.
ipt() { nsx $router iptables-legacy "$@"; }
ipt -t nat -A POSTROUTING -o wan0 -j MASQUERADE
ipt -t nat -N MINIUPNPD
ipt -t nat -A PREROUTING -i wan0 -j MINIUPNPD
ipt -t nat -N MINIUPNPD-POSTROUTING
ipt -t nat -A POSTROUTING -o wan0 -j MINIUPNPD-POSTROUTING
ipt -t mangle -N MINIUPNPD
ipt -t mangle -A PREROUTING -i wan0 -j MINIUPNPD
ipt -t filter -N MINIUPNPD
ipt -t filter -A FORWARD -i wan0 ! -o wan0 -j MINIUPNPD

rule_present() { ipt -t nat -L MINIUPNPD -n | grep -qE "$rule"; }

daemon_pid=""
# start_daemon <yes|no>: (re)starts miniupnpd with UPnP on or off; NAT-PMP and PCP stay on.
start_daemon() {
  stop_daemon
  cat >"$work/miniupnpd.conf" <<CONF
ext_ifname=wan0
listening_ip=lan0
port=0
enable_natpmp=yes
enable_upnp=$1
secure_mode=yes
system_uptime=no
uuid=6a3e4f0e-0a1b-4c2d-9e8f-00000000abcd
allow 1024-65535 10.0.1.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
  ip netns exec $router "$miniupnpd" -f "$work/miniupnpd.conf" -d -P "$work/miniupnpd.pid" \
    >>"$work/miniupnpd.log" 2>&1 &
  daemon_pid=$!
  pids+=($daemon_pid)
  sleep 0.5
}
stop_daemon() {
  if [[ -n $daemon_pid ]]; then
    kill "$daemon_pid" 2>/dev/null || true
    wait "$daemon_pid" 2>/dev/null || true
    daemon_pid=""
  fi
}

fake_pid=""
# start_fake <fake_router.py options...>: the stand-in router on the router's LAN address.
start_fake() {
  ip netns exec $router /usr/bin/python3 "$fake" "$lan_ip" "$@" >"$work/fake.out" 2>&1 &
  fake_pid=$!
  pids+=($fake_pid)
  wait_for "$work/fake.out" '^READY$' 5 || true
}
stop_fake() {
  kill "$fake_pid" 2>/dev/null || true
  wait "$fake_pid" 2>/dev/null || true
}
lan_ip=10.0.1.1

peer_pid=""
# start_peer <portmap_peer arguments...>: the host side of the current case.
start_peer() {
  out=$work/$cases.out
  log=$work/$cases.log
  ip netns exec $host timeout 120 "$peer" "$@" >"$out" 2>"$log" &
  peer_pid=$!
  pids+=($peer_pid)
}
stop_peer() {
  kill -TERM "$peer_pid" 2>/dev/null || true
  wait_for "$out" '^(STOPPED|STOP TIMED OUT|NONCE-DELETE .*)$' 10 || true
}
# The peer's own exit status: 0 unless it failed.
finish_peer() {
  wait "$peer_pid" 2>/dev/null
}

# wait_for <file> <extended regexp> <seconds>
wait_for() {
  local deadline=$((SECONDS + $3))
  until grep -qE "$2" "$1" 2>/dev/null; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

current=""
cases=0
problems=()
check() { # check <description> <command...>
  local what=$1
  shift
  "$@" || problems+=("$what")
}
begin() {
  current=$1
  cases=$((cases + 1))
  problems=()
}
end_case() {
  if ((${#problems[@]} == 0)); then
    echo "portmap_rig: $current: passed"
  else
    echo "portmap_rig: $current: FAILED: ${problems[*]}"
    for f in "$out" "$log" "$work/fake.out"; do [[ -f $f ]] && sed "s|^|  $(basename "$f"): |" "$f"; done
    tail -n 20 "$work/miniupnpd.log" 2>/dev/null | sed 's/^/  miniupnpd: /' || true
    ipt -t nat -L MINIUPNPD -n | sed 's/^/  nat: /' || true
    failures=$((failures + 1))
  fi
  rm -f "$work/fake.out"
}
has() { grep -qF -- "$2" "$1"; }
lacks() { ! grep -qF -- "$2" "$1"; }
count_is() { [[ $(grep -cxF -- "$2" "$1") -eq $3 ]]; }
no_rule() { ! rule_present; }

public_line() {
  echo "portmap: $1 mapped external udp/$port (public WAN $2, lease 1h0m0s) — advertising direct"
}

# --- the real router daemon ---

# map_case <name> <method> <seconds to map> [renew seconds]: the agent's task maps through
# <method> (its log line, on-mapped once, the DNAT rule), renews without failing, and removes the
# mapping when it is stopped.
map_case() {
  local name=$1 method=$2 secs=$3 renew=${4:-}
  begin "$name"
  start_peer map $port $renew
  check "on-mapped" wait_for "$out" '^ON-MAPPED$' "$secs"
  check "log line" has "$log" "$(public_line "$method" 20.0.0.11)"
  check "DNAT rule" rule_present
  if [[ -n $renew ]]; then
    sleep "$((2 * renew)).5" # two renewals
    check "renewals" lacks "$log" "renewal of"
  fi
  stop_peer
  check "stopped" has "$out" "STOPPED"
  check "on-mapped once" count_is "$out" "ON-MAPPED" 1
  check "rule removed" no_rule
  check "exit status" finish_peer
  end_case
}

start_daemon yes
map_case "UPnP maps, renews and unmaps" UPnP 20 1
start_daemon no
map_case "PCP maps when UPnP is off" PCP 20 1

begin "PCP deletion needs the mapping's nonce"
start_peer pcp-nonce 10.0.1.1 10.0.1.2 $port
check "fresh nonce refused" wait_for "$out" '^FRESH-NONCE-DELETE refused$' 10
check "rule kept" rule_present
stop_peer
check "own nonce accepted" has "$out" "NONCE-DELETE ok"
check "rule removed" no_rule
check "exit status" finish_peer
end_case

begin "NAT-PMP maps when called directly"
start_peer natpmp 10.0.1.1 $port
check "mapped" wait_for "$out" '^MAPPED NAT-PMP 20\.0\.0\.11$' 10
check "DNAT rule" rule_present
stop_peer
check "rule removed" no_rule
check "exit status" finish_peer
end_case

# The router answers on .254 only: the .1 guess gets nothing and is passed over.
nsx $router ip addr flush dev lan0
nsx $router ip addr add 10.0.1.254/24 dev lan0
nsx $host ip route replace default via 10.0.1.254
start_daemon no
map_case "PCP through the gateway at .254" PCP 30
stop_daemon
nsx $router ip addr flush dev lan0
nsx $router ip addr add 10.0.1.1/24 dev lan0
nsx $host ip route replace default via 10.0.1.1

# --- stand-ins for what the real daemon cannot produce ---

notpublic_line() {
  echo "portmap: UPnP mapped udp/$port but WAN $1 is not public (double NAT / CGNAT) — not advertising direct"
}
add_line() {
  echo "SOAP AddPortMapping urn:schemas-upnp-org:service:$1 NewEnabled=1 NewExternalPort=$port NewInternalClient=10.0.1.2 NewInternalPort=$port NewLeaseDuration=3600 NewPortMappingDescription=Harvelin NewProtocol=UDP NewRemoteHost="
}
delete_line() {
  echo "SOAP DeletePortMapping urn:schemas-upnp-org:service:$1 NewExternalPort=$port NewProtocol=UDP NewRemoteHost="
}

# fake_case <name> <wan text as logged> <fake options...>: a UPnP mapping whose WAN address does
# not count is removed at once and never advertised.
fake_case() {
  local name=$1 wan=$2
  shift 2
  begin "$name"
  start_fake "$@"
  start_peer map $port
  check "ended" wait_for "$out" '^ENDED$' 30
  check "log line" has "$log" "$(notpublic_line "$wan")"
  check "added" has "$work/fake.out" "$(add_line WANIPConnection:1)"
  check "deleted" has "$work/fake.out" "$(delete_line WANIPConnection:1)"
  check "not advertised" lacks "$out" "ON-MAPPED"
  check "exit status" finish_peer
  stop_fake
  end_case
}
fake_case "UPnP WAN in the shared range (CGNAT)" '"100.72.3.4"' --igd WANIPConnection:1 --wan 100.72.3.4
fake_case "UPnP router that does not tell its WAN" '""' --igd WANIPConnection:1 --no-wan

begin "UPnP through WANPPPConnection"
start_fake --igd WANPPPConnection:1
start_peer map $port
check "on-mapped" wait_for "$out" '^ON-MAPPED$' 20
check "log line" has "$log" "$(public_line UPnP 20.0.0.11)"
check "added" has "$work/fake.out" "$(add_line WANPPPConnection:1)"
stop_peer
check "deleted" has "$work/fake.out" "$(delete_line WANPPPConnection:1)"
check "exit status" finish_peer
stop_fake
end_case

begin "PCP error, then NAT-PMP"
start_fake --pcp error --natpmp ok
start_peer map $port
check "on-mapped" wait_for "$out" '^ON-MAPPED$' 20
check "log line" has "$log" "$(public_line NAT-PMP 20.0.0.11)"
check "PCP asked" has "$work/fake.out" "PCP lifetime=3600 port=$port"
stop_peer
check "deleted" has "$work/fake.out" "NATPMP op=1 private=$port public=0 lifetime=0"
check "exit status" finish_peer
stop_fake
end_case

begin "Broken description and short answers: nothing claimed"
start_fake --igd WANIPConnection:1 --desc broken --pcp short --natpmp short
start_peer map $port
check "ended" wait_for "$out" '^ENDED$' 30
check "log line" has "$log" "portmap: no UPnP/NAT-PMP/PCP gateway found — staying on guided-setup/relay"
check "not advertised" lacks "$out" "ON-MAPPED"
check "exit status" finish_peer
stop_fake
end_case

begin "Stalled SOAP answer: PCP is tried after the add's limit"
start_fake --igd WANIPConnection:1 --soap slow --pcp ok
started=$SECONDS
start_peer map $port
check "on-mapped" wait_for "$out" '^ON-MAPPED$' 25
check "within the limits" test $((SECONDS - started)) -le 20
check "log line" has "$log" "$(public_line PCP 20.0.0.11)"
stop_peer
check "deleted" has "$work/fake.out" "PCP lifetime=0 port=$port"
stop_fake # ends the stalled answer, so the peer's worker thread can finish
check "exit status" finish_peer
end_case

exit $((failures > 0))
