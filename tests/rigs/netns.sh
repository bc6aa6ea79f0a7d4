# Helpers shared by the network-namespace rigs. Source it after setting $tag (a prefix unique to
# the run) and $work (the run's scratch folder), then `trap rig_cleanup EXIT INT TERM`.

pids=()          # processes the rig started; stopped at the end
rig_namespaces=()
rig_paths=()     # files and folders the rig made outside $work; removed at the end

# add_namespaces <ns...>: new namespaces with their loopback up; removed at the end.
add_namespaces() {
  local ns
  for ns in "$@"; do
    ip netns add "$ns"
    rig_namespaces+=("$ns")
    nsx "$ns" ip link set lo up
  done
}

# nsx <ns> <command...>: runs the command inside the namespace.
nsx() {
  local ns=$1
  shift
  ip netns exec "$ns" "$@"
}

# link <ns1> <name1> <ns2> <name2>: a veth pair between two namespaces, both ends up.
link() {
  ip link add "$tag-a" type veth peer name "$tag-b"
  ip link set "$tag-a" netns "$1"
  ip link set "$tag-b" netns "$3"
  nsx "$1" ip link set "$tag-a" name "$2"
  nsx "$3" ip link set "$tag-b" name "$4"
  nsx "$1" ip link set "$2" up
  nsx "$3" ip link set "$4" up
}

rig_cleanup() {
  local p ns
  for p in "${pids[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  for ns in "${rig_namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  for p in "${rig_paths[@]}"; do rm -rf "$p"; done
  rm -rf "$work"
}
