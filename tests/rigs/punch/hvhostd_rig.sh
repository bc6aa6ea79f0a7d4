#!/usr/bin/env bash
# The host agent and the desktop client through the two-NAT topology (topology.sh): hvhostd in
# control-service mode behind natA, the desktop App (hvdesk-harness, driven by remote_client.py)
# behind natB, and on the internet the reflexive servers and hvfake (control service with its
# signaling, and the relay, both over TLS from a test authority) at 198.51.100.3.
#
#  1. For the port-preserving, cone and deterministic-symmetric profiles the session comes up on
#     the direct link, end to end encrypted, and its shell answers.
#  2. With UDP dropped on the client's router the session comes up on the relay; once the drop is
#     removed it moves to the direct link (same session, no reconnect) within about 30 s.
#  3. With UDP still dropped and the client's link slowed to 100 Mbit/s, a 50 MiB file of the
#     host's comes down over the relay while the client's relay socket is cut once, SHA-256
#     equal; then curl through a port forward reaches a web server on the host's loopback.
#
#   hvhostd_rig.sh <hvfake> <hvfake-stun> <bin dir> <remote_client.py> <reflexive1> <reflexive2>
# The reflexive servers are the ones built into the programs (host:port each); the first one's
# name is given its address in the client's namespace only. Needs root; exits 77 (skipped)
# without it. Every namespace and file it makes is removed on every way out; no traffic leaves
# the namespaces.
set -euo pipefail

hvfake=$1 fake_stun=$2 bin=$3 client=$4 reflexive1=$5 reflexive2=$6
if [[ $(id -u) -ne 0 ]] || ! command -v iptables >/dev/null || ! command -v conntrack >/dev/null ||
  ! command -v socat >/dev/null; then
  echo "hvhostd_rig: needs root, iptables, conntrack and socat; skipped"
  exit 77
fi
ip2=${reflexive2%:*} port2=${reflexive2##*:}
name1=${reflexive1%:*} port1=${reflexive1##*:}
if [[ $ip2 != 198.51.100.* ]]; then
  echo "hvhostd_rig: the second reflexive server $reflexive2 is outside the rig's internet; skipped"
  exit 77
fi

tag=hvh$$
work=$(mktemp -d)
source "$(dirname "$0")/../netns.sh"
trap rig_cleanup EXIT INT TERM
source "$(dirname "$0")/topology.sh"

services=198.51.100.3
ip1=198.51.100.1
[[ $ip2 == "$ip1" ]] && ip1=198.51.100.4
for a in $ip1 $ip2 $services; do nsx $inet ip addr add $a/24 dev br0; done
ip netns exec $inet "$fake_stun" $ip1:$port1 >/dev/null &
pids+=($!)
ip netns exec $inet "$fake_stun" $ip2:$port2 >/dev/null &
pids+=($!)
# The client resolves the first server's name through the hosts file of its namespace.
mkdir -p /etc/netns/$cliB
rig_paths+=(/etc/netns/$cliB)
printf '127.0.0.1 localhost\n%s %s\n' $ip1 "$name1" >/etc/netns/$cliB/hosts

# hvfake on the internet's loopback, reached through socat on the services address.
ip netns exec $inet "$hvfake" -tls -tls-names $services -ca-out $work/ca.pem \
  -relay-addr 127.0.0.1:0 -relay wss://$services:8443 >$work/hvfake.out 2>$work/hvfake.log &
pids+=($!)
for _ in $(seq 100); do grep -q '^collector ' $work/hvfake.out 2>/dev/null && break; sleep 0.1; done
control_port=$(sed -n 's|^controld https://127.0.0.1:||p' $work/hvfake.out)
relay_port=$(sed -n 's|^relay wss://127.0.0.1:||p' $work/hvfake.out)
key=$(sed -n 's|^account .* key ||p' $work/hvfake.out)
if [[ -z $control_port || -z $relay_port || -z $key ]]; then
  echo "hvhostd_rig: hvfake did not start"
  cat $work/hvfake.out $work/hvfake.log
  exit 1
fi
ip netns exec $inet socat TCP-LISTEN:443,bind=$services,reuseaddr,fork \
  TCP:127.0.0.1:$control_port 2>/dev/null &
pids+=($!)
ip netns exec $inet socat TCP-LISTEN:8443,bind=$services,reuseaddr,fork \
  TCP:127.0.0.1:$relay_port 2>/dev/null &
pids+=($!)

# hvhostd and its hvsession side by side in a folder of their own, with a state folder of its own.
# Each case starts it afresh, so that its direct server learns the case's NAT mapping.
host=$work/host
mkdir -p $host/bin $host/home $host/cfg $host/run
chmod 700 $host/run
cp "$bin/hvhostd" "$bin/hvsession" $host/bin/
token=rig-$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
state=$host/cfg/harvelin
host_pid=
start_host() {
  if [[ -n $host_pid ]]; then
    kill $host_pid 2>/dev/null || true
    wait $host_pid 2>/dev/null || true
  fi
  local from
  from=$(stat -c %s $host/bin/host.log 2>/dev/null || echo 0)
  ip netns exec $hostA env -i PATH=/usr/bin:/bin HOME=$host/home XDG_CONFIG_HOME=$host/cfg \
    XDG_RUNTIME_DIR=$host/run HARVELIN_TOKEN=$token HARVELIN_AUTH_KEY=$key \
    SSL_CERT_FILE=$work/ca.pem \
    $host/bin/hvhostd -controld https://$services -reflexive1 $ip1:$port1 \
    -reflexive2 $reflexive2 -addr 127.0.0.1:0 >/dev/null 2>&1 &
  host_pid=$!
  pids+=($host_pid)
  local log
  for _ in $(seq 300); do
    log=$(tail -c +$((from + 1)) $host/bin/host.log 2>/dev/null || true)
    [[ $log == *"relay agent connected"* && $log == *"signaling connected"* &&
      $log == *"direct endpoint publicness="* ]] && return 0
    sleep 0.1
  done
  echo "hvhostd_rig: hvhostd did not join"
  cat $host/bin/host.log 2>/dev/null || true
  exit 1
}
profile port-preserving
start_host
host_id=$(tr -d ' \n' <$state/host-id.txt)
pubkey=$(cut -d: -f2 <$state/host-key.txt | tr -d ' \n')

failures=0
# run_client <case> <mode> [args...]: the desktop App in the client's namespace; its output in
# $work/<case>.
run_client() {
  local dir=$work/$1
  mkdir -p $dir/home $dir/cfg $dir/run
  chmod 700 $dir/run
  ip netns exec $cliB env -i PATH=/usr/bin:/bin HOME=$dir/home XDG_CONFIG_HOME=$dir/cfg \
    XDG_RUNTIME_DIR=$dir/run SSL_CERT_FILE=$work/ca.pem \
    timeout 300 /usr/bin/python3 "$client" "$bin/hvdesk-harness" https://$services \
    wss://$services:8443 "$key" "$host_id" "$token" "$pubkey" "$2" $dir "${@:3}" \
    >$dir/client.out 2>&1
}
# report <case> <pattern...>: passed when the client's output holds every pattern.
report() {
  local name=$1 ok=1
  shift
  for want in "$@"; do grep -qE "$want" $work/$name/client.out || ok=0; done
  if ((ok)); then
    echo "hvhostd_rig: $name: passed ($(grep -E '^(LINK|UPGRADED|DOWNLOAD|FORWARD|relay sockets)' $work/$name/client.out | tr '\n' ' '))"
  else
    echo "hvhostd_rig: $name: FAILED"
    sed 's/^/  client: /' $work/$name/client.out
    tail -n 40 $host/bin/host.log | sed 's/^/  host:   /'
    failures=$((failures + 1))
  fi
}

for p in port-preserving cone symmetric-stride; do
  profile $p
  start_host
  run_client $p direct || true
  report $p "^LINK direct E2E 1$" "^SHELL OK$"
done

# UDP between the client and the host dropped on the client's router, until the session is up on
# the relay.
profile port-preserving
start_host
nsx $natB iptables -I FORWARD 1 -p udp -j DROP
run_client upgrade upgrade &
cp=$!
for _ in $(seq 1200); do
  [[ -e $work/upgrade/relay-up ]] || ! kill -0 $cp 2>/dev/null && break
  sleep 0.1
done
nsx $natB iptables -D FORWARD -p udp -j DROP
wait $cp || true
report upgrade "^LINK relay E2E 1$" "^SHELL OK$" "^UPGRADED "

# Files and a forward over the relay (UDP dropped on the client's router), the relay socket of
# the client cut once mid-download.
profile port-preserving
start_host
nsx $natB iptables -I FORWARD 1 -p udp -j DROP
nsx $natB tc qdisc add dev wan0 root tbf rate 100mbit burst 256kb latency 200ms
head -c $((50 << 20)) /dev/urandom >$host/home/big.bin
mkdir -p $host/www
echo "served on the host's loopback $token" >$host/www/page.txt
ip netns exec $hostA python3 -m http.server 8765 --bind 127.0.0.1 --directory $host/www \
  >/dev/null 2>&1 &
pids+=($!)
mkdir -p $work/files
run_client files files $host/home/big.bin 8765 $host/www/page.txt &
cp=$!
for _ in $(seq 2400); do
  [[ -e $work/files/cut-now ]] || ! kill -0 $cp 2>/dev/null && break
  sleep 0.05
done
# The client's relay connections reach the relay's socat from its router's address.
cut=$(ip netns exec $inet ss -Htnp state established "( sport = :8443 )" dst 198.51.100.12 |
  grep -o 'pid=[0-9]*' | cut -d= -f2 | sort -u)
[[ -n $cut ]] && kill $cut
wait $cp || true
echo "relay sockets cut: $(echo $cut | wc -w)" >>$work/files/client.out
nsx $natB tc qdisc del dev wan0 root
nsx $natB iptables -D FORWARD -p udp -j DROP
report files "^DOWNLOAD OK relay$" "^FORWARD OK$" "^relay sockets cut: [1-9]"

exit $((failures > 0))
