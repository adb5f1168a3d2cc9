#!/usr/bin/env bash
# A Linux machine and a Windows machine of one classroom: the Linux kesnet
# tool (libkesnet.so) on one host, the Windows tool (the DLL, under Wine) on
# the other, across a private network of their own with eight links
# (scripts/netns.sh): the Windows host has 10.77.1.1 ... 10.77.8.1, the Linux
# host 10.77.1.2 ... 10.77.8.2. Both ways:
#   - datagrams to a listener that answers with "Echo": acknowledged sends
#     (ping) and a plain one (send);
#   - multicast: a datagram to a group that a listener of the other joined;
#   - eight interfaces: one datagram through a socket on each of the eight
#     addresses to a listener on the other's eight addresses;
#   - authentication: with the same class key on both hosts the datagrams and
#     their echoes pass; a datagram without the key is refused, and said so;
#   - a TCP stream and a multicast file transfer, once the Linux tool has
#     them (until then they are skipped, and say so);
#   - Wake-on-LAN through every interface: what the other host's card would
#     take, a magic packet on each of the eight links.
# The Wine side runs the 32-bit tool where this kernel runs 32-bit programs
# (the test is registered in each build that runs), else the 64-bit one.
#   native_interop_test.sh ARCH PATH/TO/kesnet.exe PATH/TO/native/kesnet
set -euo pipefail

arch=$1
tool=$2
native=$3
here=$(cd "$(dirname "$0")" && pwd)

source "$here/../support/classroom.sh"
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: needs root, for a private network of its own (network namespaces)"
    exit 77
fi
if [ ! -x "$native" ]; then
    echo "FAILED: no Linux kesnet tool at $native (the test command builds it: scripts/test.sh)"
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kesnet-interop.XXXXXX")
source "$here/../support/script_support.sh"
net=kni-$$
links=8
cleanup() {
    stop_started
    classroom_wine_stop
    "$here/../../scripts/netns.sh" down "$net"
    rm -rf "$work"
}
trap cleanup EXIT
"$here/../../scripts/netns.sh" up "$net" "$links"
# Group datagrams leave and arrive by the first link on both hosts (netns.sh
# gives this host's loopback the groups, for tests on one host).
ip -n "$net-host" route replace 224.0.0.0/4 dev veth0
classroom_wine "$arch" "$tool"

windows_addr() { echo "10.77.$1.1"; }
linux_addr() { echo "10.77.$1.2"; }
# The key files of the keyed legs, given to every command of both hosts: the
# Windows tool reads them through its drive Z:.
key_args=()
on_windows() { on_classroom_host "$net-host" "$@" "${key_args[@]/#\//Z:\/}"; }
on_linux() { ip netns exec "$net-peer" "$native" "$@" "${key_args[@]}"; }
unkeyed_on_windows() { on_classroom_host "$net-host" "$@"; }
unkeyed_on_linux() { ip netns exec "$net-peer" "$native" "$@"; }
# in_linux_build COMMAND: the Linux tool has COMMAND (its library has what it
# needs).
in_linux_build() { "$native" help "$1" >/dev/null 2>&1; }

# datagrams LISTENER SENDER LISTEN_ADDR SENDER_ADDR: LISTENER echoes, SENDER
# makes three acknowledged sends and one plain one.
datagrams() {
    local listener=$1 sender=$2 to=$3 from=$4 port
    port=$(free_port)
    start_and_wait "$work/listen" "listening on" "$listener" listen "$port" --echo --from "$to" --count 4
    check "acknowledged sends: ping exits 0" exit_code 0 \
        "$sender" ping "$to:$port" --count 3 --timeout $((2000 * scale)) --size 500 --from "$from"
    check "every send was acknowledged by the echo" out_has "3 sent, 3 acknowledged, 0% loss"
    check "a plain datagram went out" exit_code 0 "$sender" send "$to:$port" "across the wire" --from "$from"
    check "the listener ended after its 4 datagrams" wait_last
    check "it got the 3 acknowledged ones, 500 bytes each, from $from" \
        grep -q "\[3\] from $from:[0-9]*, 500 bytes" "$work/listen"
    check "and the plain one, intact" grep -q "across the wire" "$work/listen"
}

# multicast LISTENER SENDER SENDER_ADDR: LISTENER joins a group (on every
# interface), SENDER sends one datagram to it from SENDER_ADDR.
multicast() {
    local listener=$1 sender=$2 from=$3 port group=239.77.9.1
    port=$(free_port)
    start_and_wait "$work/group" "listening on" "$listener" listen "$port" --group "$group" --count 1
    check "send to the group exits 0" exit_code 0 "$sender" send "$group:$port" "to every student" --multicast \
        --from "$from"
    check "the group member ended after the datagram" wait_last
    check "it got the datagram from $from, intact" \
        grep -q "\[1\] from $from:[0-9]*, 16 bytes" "$work/group"
    check "  its text" grep -q "to every student" "$work/group"
}

# eight_interfaces LISTENER SENDER LISTEN_ADDR SENDER_ADDR: a listener on the
# eight addresses of one host, and one datagram through a socket on each of
# the other's eight, all to the listener's first address.
eight_interfaces() {
    local listener=$1 sender=$2 to=$3 from=$4 port i listen_from=() send_from=()
    port=$(free_port)
    for ((i = 1; i <= links; i++)); do
        listen_from+=(--from "$($to "$i")")
        send_from+=(--from "$($from "$i")")
    done
    start_and_wait "$work/eight" "listening on" "$listener" listen "$port" "${listen_from[@]}" --count "$links"
    check "the listener listens on eight addresses, one receive thread each" \
        grep -q "of $($to 1), .*, $($to 8) (one receive thread each)" "$work/eight"
    check "send through eight interfaces exits 0" exit_code 0 "$sender" send "$($to 1):$port" "eight" "${send_from[@]}"
    check "the sender names the eight" out_has "through each of $($from 1), "
    check "the listener ended after eight datagrams" wait_last
    for ((i = 1; i <= links; i++)); do
        check "  one came from $($from "$i")" grep -q "from $($from "$i"):[0-9]*, 5 bytes" "$work/eight"
    done
}

# refused LISTENER PLAIN_SENDER KEYED_SENDER LISTEN_ADDR: with the class key, the
# listener refuses the datagram that PLAIN_SENDER (no key) sends, takes the
# sealed one, and says what it refused. (Texts of at most 16 bytes stand on
# one line of the listener's hex and text view.)
refused() {
    local listener=$1 plain_sender=$2 keyed_sender=$3 to=$4 port
    port=$(free_port)
    start_and_wait "$work/keyed" "listening on" "$listener" listen "$port" --from "$to" --count 1
    check "an unkeyed send goes out" exit_code 0 "$plain_sender" send "$to:$port" "no key here"
    check "a keyed send goes out" exit_code 0 "$keyed_sender" send "$to:$port" "with the key"
    check "the listener ended after one datagram" wait_last
    check "it took the keyed one" grep -q "with the key" "$work/keyed"
    check "  and not the other" bash -c "! grep -q 'no key here' '$work/keyed'"
    check "  and says it refused it: unknown sender" grep -q "^kesnet: refused: 1 unknown sender" "$work/keyed"
}

# stream LISTENER SENDER LISTEN_ADDR SENDER_ADDR
stream() {
    local listener=$1 sender=$2 to=$3 from=$4 port text="a stream between Linux and Windows"
    port=$(free_port)
    start_and_wait "$work/tcp" "listening on" "$listener" tcp-listen "$port" --from "$to" --count 1
    check "tcp-send connects and sends" exit_code 0 "$sender" tcp-send "$to:$port" "$text" --from "$from"
    check "the stream listener ended after the read" wait_last
    check "it read the ${#text} bytes from $from" grep -q "$from:[0-9]*: ${#text} bytes" "$work/tcp"
}

# cast RECEIVER SENDER RECEIVER_ADDR SENDER_ADDR RECEIVER_FOLDER LESSON: the
# sender expects the receiver by its address (a receiver's id).
cast() {
    local receiver=$1 sender=$2 to=$3 from=$4 folder=$5 lesson=$6 port id
    port=$(free_port)
    id=$(python3 -c 'import socket, struct, sys; print(struct.unpack("<I", socket.inet_aton(sys.argv[1]))[0])' "$to")
    start_and_wait "$work/catch" "waiting on" "$receiver" catch "$folder" --group "239.77.9.2:$port" \
        --from "$to" --seconds $((120 * scale))
    check "cast exits 0: the receiver has the file" exit_code 0 "$sender" cast "$lesson" \
        --group "239.77.9.2:$port" --from "$from" --expect "$id" --seconds $((120 * scale))
    check "the catch ended" wait_last
    check "its copy, named as the file, has the file's bytes" cmp "$work/lesson.bin" "$work/caught/lesson.bin"
    rm -f "$work/caught/lesson.bin"
}

# wake CATCHER_NAMESPACE WAKER: WAKER wakes a machine through every interface
# it has; in CATCHER_NAMESPACE a plain socket stands in for the sleeping
# machine's card and counts the magic packets for its address, each from
# another of WAKER's eight addresses.
wake() {
    local catcher=$1 waker=$2 mac=02:77:0a:0b:0c:0d port
    port=$(free_port)
    start_and_wait "$work/wake" "waiting on" ip netns exec "$catcher" python3 -c '
import socket, sys
port, mac, links, seconds = int(sys.argv[1]), bytes.fromhex(sys.argv[2].replace(":", "")), 8, float(sys.argv[3])
magic = b"\xff" * 6 + mac * 16
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.bind(("0.0.0.0", port))
s.settimeout(seconds)
print("waiting on", port, flush=True)
sources = set()
try:
    while len(sources) < links:
        data, (source, _) = s.recvfrom(2048)
        if data == magic:
            sources.add(source)
except socket.timeout:
    pass
print("magic packets from", len(sources), "addresses:", " ".join(sorted(sources)), flush=True)
' "$port" "$mac" $((60 * scale))
    check "kesnet wake --all-interfaces exits 0" exit_code 0 "$waker" wake "$mac" --all-interfaces --port "$port"
    check "the catcher ended" wait_last
    check "a magic packet came by each of the eight links" grep -q "magic packets from 8 addresses" "$work/wake"
}

# Every leg both ways: the Windows teacher to the Linux student, then back.
both_ways() {
    echo "== datagrams: the Windows tool to the Linux listener$1"
    datagrams on_linux on_windows "$(linux_addr 1)" "$(windows_addr 1)"
    echo "== datagrams: the Linux tool to the Windows listener$1"
    datagrams on_windows on_linux "$(windows_addr 1)" "$(linux_addr 1)"
    echo "== multicast: the Windows tool to a Linux group member$1"
    multicast on_linux on_windows "$(windows_addr 1)"
    echo "== multicast: the Linux tool to a Windows group member$1"
    multicast on_windows on_linux "$(linux_addr 1)"
    echo "== eight interfaces: the Windows tool to the Linux listener$1"
    eight_interfaces on_linux on_windows linux_addr windows_addr
    echo "== eight interfaces: the Linux tool to the Windows listener$1"
    eight_interfaces on_windows on_linux windows_addr linux_addr
    if in_linux_build tcp-send; then
        echo "== a TCP stream from the Windows tool to the Linux listener$1"
        stream on_linux on_windows "$(linux_addr 1)" "$(windows_addr 1)"
        echo "== a TCP stream from the Linux tool to the Windows listener$1"
        stream on_windows on_linux "$(windows_addr 1)" "$(linux_addr 1)"
    else
        echo "SKIPPED the TCP streams: the Linux tool has no tcp-send yet (not in its build)"
    fi
    if in_linux_build cast; then
        echo "== a multicast transfer from the Windows tool to the Linux one$1"
        cast on_linux on_windows "$(linux_addr 1)" "$(windows_addr 1)" "$work/caught" "$(windows_path "$work/lesson.bin")"
        echo "== a multicast transfer from the Linux tool to the Windows one$1"
        cast on_windows on_linux "$(windows_addr 1)" "$(linux_addr 1)" "$(windows_path "$work/caught")" "$work/lesson.bin"
    else
        echo "SKIPPED the multicast transfers: the Linux tool has no cast yet (not in its build)"
    fi
    echo "== Wake-on-LAN from the Windows tool through each of its interfaces$1"
    wake "$net-peer" on_windows
    echo "== Wake-on-LAN from the Linux tool through each of its interfaces$1"
    wake "$net-host" on_linux
}

mkdir "$work/caught"
head -c $((3 * 1024 * 1024 + 17)) /dev/urandom >"$work/lesson.bin"
both_ways ""

# The same with the keys of one classroom, which the Linux tool makes.
check "the Linux tool makes a classroom's keys" exit_code 0 "$native" key new "$work/keys"
key_args=(--key "$work/keys/class.key")
both_ways ", with the class key"
echo "== with the class key: the Linux listener refuses an unkeyed datagram of the Windows tool"
refused on_linux unkeyed_on_windows on_windows "$(linux_addr 1)"
echo "== with the class key: the Windows listener refuses an unkeyed datagram of the Linux tool"
refused on_windows unkeyed_on_linux on_linux "$(windows_addr 1)"
finish
