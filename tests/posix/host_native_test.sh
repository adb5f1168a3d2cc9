#!/bin/bash
# host_native_test.sh PROGRAM: runs the Linux host test (host_native_test.cpp)
# once in each of three network namespaces of its own, each with a mount
# namespace (sysfs mounted anew, so /sys/class/net shows the namespace's links)
# and a host name of its own:
#   loopback  loopback alone, a host name of 64 characters (too long for
#             KesGetHostName's 64 bytes)
#   links     four veth pairs, all up but the third: 10.77.1.1/24 and
#             10.77.1.201/24 on the first, 10.77.2.1/24 on the second,
#             10.77.3.1/24 on the third (down), 10.77.4.1/32 on the fourth;
#             wake-ups are sent here, and come back over the links
#   many      twenty addresses on one link
# and tells it what it made (KESNET_TEST_...). Broadcasts leave only inside
# these namespaces. Without root there are none: PROGRAM runs as it is, and
# its cases on addresses and wake-ups are skipped.
set -euo pipefail
program=$1
if [ "$(id -u)" != 0 ] || ! unshare --net --mount --uts true 2>/dev/null; then
    echo "host_native_test.sh: not root, so no network namespace: the cases on addresses and wake-ups are skipped" >&2
    exec "$program"
fi

failed=0
# run NAME SETUP [VARIABLE=VALUE...]: the program in a fresh namespace after SETUP.
run() {
    local name=$1 setup=$2
    shift 2
    echo "== $name"
    env "$@" unshare --net --mount --uts --propagation private bash -c '
        set -e
        mount -t sysfs sysfs /sys
        ip link set lo up
        hostname kesnet-host-test
        '"$setup"'
        exec "$0"' "$program" || failed=1
}

# pair NAME [ADDRESS/PREFIX...]: a veth pair NAME/NAME-p, both ends up, the
# addresses on NAME.
pair='pair() {
    local name=$1; shift
    ip link add "$name" type veth peer name "$name-p"
    ip link set "$name" up; ip link set "$name-p" up
    for a in "$@"; do ip addr add "$a" dev "$name"; done
}'

run loopback "hostname $(printf 'h%.0s' $(seq 1 64))" \
    KESNET_TEST_HOST_ADDRESSES=127.0.0.1 KESNET_TEST_INTERFACES=

run links "$pair
    pair a0 10.77.1.1/24 10.77.1.201/24
    pair b0 10.77.2.1/24
    pair c0 10.77.3.1/24; ip link set c0 down
    pair d0 10.77.4.1/32" \
    KESNET_TEST_HOST_ADDRESSES=10.77.1.1,10.77.1.201,10.77.2.1,10.77.4.1 \
    KESNET_TEST_INTERFACES=10.77.1.1/24,10.77.1.201/24,10.77.2.1/24 \
    KESNET_TEST_DOWN=10.77.3.1 KESNET_TEST_WAKE=1

many=$(for i in $(seq 1 20); do printf '10.77.5.%d/24 ' "$i"; done)
run many "$pair
    pair a0 $many" \
    KESNET_TEST_HOST_ADDRESSES="$(echo $many | sed 's#/24##g; s# #,#g')" \
    KESNET_TEST_INTERFACES="$(echo $many | sed 's# #,#g')"
exit $failed
