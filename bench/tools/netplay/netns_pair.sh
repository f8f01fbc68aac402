# Sourced by the netplay benchmarks: two network namespaces of the run's own
# joined by a veth pair, A at NET.1 and B at NET.2 on one /24, each side with
# a multicast route so that SSDP stays between them (iproute2, needs root).
#
#   netns_pair PREFIX NET   sets a and b (the namespaces) and va and vb (the
#                           veth ends PREFIXa.. and PREFIXb.. in them)
#   netns_pair_down         deletes both namespaces (also when half made)
netns_pair() {
    a=qrn_bench_a_$$
    b=qrn_bench_b_$$
    va=${1}a$$
    vb=${1}b$$
    ip netns add "$a"
    ip netns add "$b"
    ip link add "$va" type veth peer name "$vb"
    ip link set "$va" netns "$a"
    ip link set "$vb" netns "$b"
    ip -n "$a" addr add "$2.1/24" dev "$va"
    ip -n "$b" addr add "$2.2/24" dev "$vb"
    for ns in "$a" "$b"; do ip -n "$ns" link set lo up; done
    ip -n "$a" link set "$va" up
    ip -n "$b" link set "$vb" up
    ip -n "$a" route add 224.0.0.0/4 dev "$va"
    ip -n "$b" route add 224.0.0.0/4 dev "$vb"
}

netns_pair_down() {
    ip netns del "${a:-}" 2>/dev/null || true
    ip netns del "${b:-}" 2>/dev/null || true
}
