# The two-NAT topology of the punch rigs. Source it after netns.sh with $tag and $work set:
#
#   hostA 10.0.1.2 -- natA (lan0 10.0.1.1, wan0 198.51.100.11) --+
#                                                                 br0 "internet" 198.51.100.0/24
#   cliB  10.0.2.2 -- natB (lan0 10.0.2.1, wan0 198.51.100.12) --+
#
# Each router masquerades its LAN and drops new inbound UDP on its WAN side; `nat` replaces a
# router's source NAT. The internet's own addresses are added by the rig.

inet=$tag-inet natA=$tag-natA natB=$tag-natB hostA=$tag-hostA cliB=$tag-cliB
add_namespaces $inet $natA $natB $hostA $cliB

nsx $inet ip link add br0 type bridge
nsx $inet ip link set br0 up

# router <ns> <wan ip> <lan net prefix> <lan ns> <side>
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

# The NAT profiles the rigs run, by name.
profile() {
  case $1 in
    port-preserving)
      nat $natA "-j MASQUERADE"
      nat $natB "-j MASQUERADE"
      ;;
    cone)  # the host's router maps every flow of its LAN to one other port
      nat $natA "-p udp -j SNAT --to-source 198.51.100.11:50123" "-j MASQUERADE"
      nat $natB "-j MASQUERADE"
      ;;
    symmetric-stride)  # the client's router: a port per destination, 10 apart
      nat $natA "-j MASQUERADE"
      nat $natB "-p udp -d 198.51.100.1 -j SNAT --to-source 198.51.100.12:50000" \
        "-p udp -d 198.51.100.2 -j SNAT --to-source 198.51.100.12:50010" \
        "-p udp -d 198.51.100.11 -j SNAT --to-source 198.51.100.12:50020" "-j MASQUERADE"
      ;;
    random-symmetric)
      nat $natA "-j MASQUERADE --random-fully"
      nat $natB "-j MASQUERADE --random-fully"
      ;;
  esac
  # UDP mappings start afresh; TCP connections through the routers (signaling, the relay) live on.
  nsx $natA conntrack -D -p udp >/dev/null 2>&1 || true
  nsx $natB conntrack -D -p udp >/dev/null 2>&1 || true
}
