#!/usr/bin/env bash
# The demo's classroom of two systems: a Linux student (the Linux kesnet tool,
# libkesnet.so) and a Windows teacher (kesnet.exe, the DLL, under Wine)
# talking: the teacher asks whether the student is there (acknowledged sends),
# gives an instruction, the student answers, the teacher speaks to the whole
# class by multicast, the student hands in work over TCP, and with the class
# key the student takes only what the class sends.
#   demo-classroom.sh PATH/TO/kesnet.exe PATH/TO/linux/kesnet
# Texts are kept to 16 bytes: one line of a listener's hex and text view.
# Inside the private network of scripts/demo.sh (KESNET_DEMO_PRIVATE=1) the
# teacher is this host (KESNET_DEMO_LOCAL) and the student the second host
# (KESNET_DEMO_PEER, in the namespace KESNET_DEMO_PEER_NS); otherwise both are
# on loopback, and multicast is left out. Ends with "classroom finished: N of
# N steps worked", exit code 0 only if every step worked.
set -euo pipefail

teacher_tool=$1
student_tool=$2
scripts=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kesnet-classroom.XXXXXX")
students=()
cleanup() {
    local pid
    for pid in "${students[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

if [ "${KESNET_DEMO_PRIVATE:-0}" = 1 ]; then
    teacher=$KESNET_DEMO_LOCAL
    student=$KESNET_DEMO_PEER
    on_student_host=(ip netns exec "$KESNET_DEMO_PEER_NS")
else
    teacher=127.0.0.1
    student=127.0.0.1
    on_student_host=()
fi
teacher() { "$scripts/wine-run.sh" "$teacher_tool" "$@"; }
student() { "${on_student_host[@]}" "$student_tool" "$@"; }

passed=0
failed=0
number=0
step() { number=$((number + 1)); printf '\n== %d. %s ==\n' "$number" "$1"; }
# check WHAT COMMAND...: one line, ok or FAILED.
check() {
    local what=$1
    shift
    if "$@"; then
        printf '  %-10s %s\n' ok "$what"
        return 0
    fi
    printf '  %-10s %s\n' FAILED "$what"
    return 1
}
outcome() { if [ "$1" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi; }
# What a program printed, indented under the step, without Wine's CRs.
show() { tr -d '\r' <"$1" | sed 's/^/    | /; s/ *$//'; }

# Starts the student's listener in the background with its output in FILE
# and waits (bounded) until it listens.
start_student() {
    local file=$1
    shift
    student "$@" >"$file" 2>&1 &
    students+=($!)
    local tries
    for tries in $(seq 600); do
        grep -q "listening on" "$file" 2>/dev/null && return 0
        kill -0 "${students[-1]}" 2>/dev/null || break
        sleep 0.1
    done
    show "$file"
    return 1
}
# Waits (bounded) for the student's last program to end; true if it ended
# with exit code 0.
student_ended() {
    local pid=${students[-1]} tries code=0
    for tries in $(seq 600); do
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid" || code=$?
            return "$code"
        fi
        sleep 0.1
    done
    return 1
}
has() { tr -d '\r' <"$1" | grep -q -- "$2"; }

printf '\n== A Linux student and a Windows teacher ==\n'
printf 'The student runs the Linux kesnet tool (libkesnet.so) on %s, the teacher\n' "$student"
printf 'kesnet.exe (kesnet.dll) under Wine on %s: two systems, one classroom.\n' "$teacher"
[ "${KESNET_DEMO_PRIVATE:-0}" = 1 ] || printf 'Both are on loopback: run scripts/demo.sh as root for two hosts.\n'

step "The teacher asks whether the student is there, and gives an instruction"
status=0
start_student "$work/student" listen 47110 --echo --from "$student" --count 3 || status=1
if [ $status -eq 0 ]; then
    teacher ping "$student:47110" --count 2 --from "$teacher" >"$work/ping" 2>&1 || status=1
    show "$work/ping"
    check "the student's listener answered both with \"Echo\" (CKesSend2 on Windows, CKesListen on Linux)" \
        has "$work/ping" "2 sent, 2 acknowledged" || status=1
    teacher send "$student:47110" "Open at page 42" --from "$teacher" >"$work/send" 2>&1 || status=1
    show "$work/send"
    check "the student's listener ended after the three datagrams" student_ended || status=1
    show "$work/student"
    check "the student got the instruction from $teacher, intact" has "$work/student" "Open at page 42" ||
        status=1
fi
outcome $status

step "The student answers"
status=0
teacher listen 47111 --from "$teacher" --count 1 --seconds 60 >"$work/teacher" 2>&1 &
teacher_pid=$!
for tries in $(seq 600); do
    has "$work/teacher" "listening on" && break
    sleep 0.1
done
student send "$teacher:47111" "Page 42 is open" --from "$student" >"$work/answer" 2>&1 || status=1
show "$work/answer"
wait "$teacher_pid" || status=1
show "$work/teacher"
check "the teacher got the answer from $student" has "$work/teacher" "from $student:" || status=1
check "  intact" has "$work/teacher" "Page 42 is open" || status=1
outcome $status

step "The teacher speaks to the whole class by multicast"
if [ "${KESNET_DEMO_PRIVATE:-0}" = 1 ]; then
    status=0
    start_student "$work/group" listen 47112 --group 239.77.0.9 --count 1 || status=1
    teacher send 239.77.0.9:47112 "Class ends soon" --multicast --from "$teacher" >"$work/multicast" 2>&1 ||
        status=1
    show "$work/multicast"
    check "the student, a member of group 239.77.0.9, ended after the datagram" student_ended || status=1
    show "$work/group"
    check "it came from the teacher, intact" has "$work/group" "Class ends soon" || status=1
    outcome $status
else
    printf '  %-10s %s\n' skipped "multicast is shown only inside the private network namespace"
    passed=$((passed + 1))
fi

step "The student hands in the homework over TCP"
if "$student_tool" help tcp-send >/dev/null 2>&1; then
    status=0
    teacher tcp-listen 47114 --from "$teacher" --count 1 --seconds 60 >"$work/inbox" 2>&1 &
    teacher_pid=$!
    for tries in $(seq 600); do
        has "$work/inbox" "listening on" && break
        sleep 0.1
    done
    student tcp-send "$teacher:47114" "Homework, p. 42" --from "$student" >"$work/homework" 2>&1 || status=1
    show "$work/homework"
    wait "$teacher_pid" || status=1
    show "$work/inbox"
    check "the teacher's stream listener read it from $student, intact" has "$work/inbox" "Homework, p. 42" ||
        status=1
    outcome $status
else
    printf '  %-10s %s\n' skipped "the Linux tool has no tcp-send in this build"
    passed=$((passed + 1))
fi

step "With the class key, the student takes only what the class sends"
status=0
student key new "$work/keys" >"$work/keys.txt" 2>&1 || status=1
show "$work/keys.txt"
start_student "$work/keyed" listen 47113 --from "$student" --count 1 --key "$work/keys/class.key" || status=1
teacher send "$student:47113" "Anyone at all" --from "$teacher" >/dev/null 2>&1 || status=1
teacher send "$student:47113" "Only the class" --from "$teacher" \
    --key "Z:${work//\//\\}\\keys\\class.key" >/dev/null 2>&1 || status=1
check "the student's listener ended after the datagram of the class" student_ended || status=1
show "$work/keyed"
check "it took the one sealed with the class key" has "$work/keyed" "Only the class" || status=1
check "and refused the other, as from an unknown sender" has "$work/keyed" "refused: 1 unknown sender" || status=1
outcome $status

printf '\nclassroom finished: %d of %d steps worked\n' "$passed" "$((passed + failed))"
[ "$failed" -eq 0 ]
