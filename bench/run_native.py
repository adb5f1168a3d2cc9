#!/usr/bin/env python3
"""The Linux library's bench driver: libkesnet.so against raw POSIX sockets in
the same run, the figures of the Wine report.

    run_native.py --bin BUILD/native-bench --native BUILD/bench-native/bench_native
                  --out DIR [--reps N] [--quick]

--bin holds the programs of bench/posix built without sanitizers (Release):
bench_posix_send_rate, bench_posix_round_trip and the listen agent
bench_posix_agent; --native is bench_native, which sends the traffic (the
datagram blaster, the TCP load). Everything runs on loopback; scripts/bench.sh
runs it in a network namespace of its own when root. Every figure is measured
for the library ("kesnet") and its raw baselines repetition by repetition,
alternating which goes first. Writes DIR/results-native.tsv and the report
DIR/benchmarks-native.md (bench/report.py).
"""
import argparse
import os
import socket
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report  # noqa: E402
from run import (LOOPBACK, TCP_CLIENTS, Agent, BenchError, free_port, receive_run, run_variants,  # noqa: E402
                 tcp_runs, volume)

ARCH = "linux-x86_64"
RESULTS = "results-native.tsv"
# Datagrams blasted flat out at each receiver, and bytes streamed per TCP load
# (normal, quick). A load of 256 MiB lasts about a tenth of a second at
# loopback speed; one of 64 MiB was short enough for a single scheduling
# hiccup to move a repetition by a tenth.
SATURATION_COUNT = (300000, 5000)
TCP_BYTES = (256 << 20, 1 << 20)
NO_STREAMS = "libkesnet.so has no stream objects yet (no KesCreateObject): the agent was built without them"


class NativeContext:
    """What the shared measuring functions of run.py need: the results, the
    volumes, one agent for every receiver kind, and the programs."""

    def __init__(self, args):
        self.bin = args.bin
        self.native = args.native
        self.quick = args.quick
        self.reps = 1 if args.quick else args.reps
        self.peer_ns = None
        self.links = 0
        self.results = report.Results()
        self.agent = Agent([self.program("bench_posix_agent")], "the native agent")

    def program(self, name):
        return os.path.join(self.bin, name)

    def agent_for(self, kind):
        return self.agent

    def restart_agent(self):
        self.agent.close()
        self.agent = Agent([self.program("bench_posix_agent")], "the native agent")

    def run_program(self, argv, peer=False):
        done = subprocess.run(argv, stdout=subprocess.PIPE, text=True, timeout=600)
        if done.returncode != 0:
            raise BenchError(f"{' '.join(argv)} failed ({done.returncode}):\n{done.stdout}")
        return done.stdout

    def bench_program(self, name):
        argv = [self.program(name), "--reps", str(self.reps)] + (["--quick"] if self.quick else [])
        return self.run_program(argv)

    def close(self):
        self.agent.close()


def quick_or(ctx, pair):
    return pair[1 if ctx.quick else 0]


# 1 and 2 ---------------------------------------------------------------------

def bench_send(ctx):
    r = ctx.results
    for size in (64, 1400):
        r.declare(f"send_rate.{size}", 1, f"CKesSend::Send, {size}-byte datagrams", "datagrams/s",
                  "higher", {"raw": 0.9},
                  note="raw: sendto on a socket set up as the library's (SO_REUSEADDR, bound, 64 KiB send "
                       "buffer), to a bound socket that nobody reads; the senders take turns within each "
                       "repetition (twenty rounds), so that each meets the same load")
    r.declare("oneshot_rate", 2, "KesSend, a socket per datagram (64 bytes)", "datagrams/s", "higher", {},
              note="raw: socket, bind, sendto, close; raw-same-setup adds the two options every library "
                   "sender sets (SO_REUSEADDR, SO_SNDBUF 64 KiB)")
    r.absorb(ctx.bench_program("bench_posix_send_rate"))


# 3 ---------------------------------------------------------------------------

def bench_receive(ctx):
    r = ctx.results
    r.declare("recv_saturated.rate", 3, "CKesListen delivery rate at saturation (64 bytes)", "datagrams/s",
              "higher", {"raw-recvfrom": 0.9, "raw-event-udp": 0.9},
              note="bench_native blasts 64-byte datagrams flat out at 127.0.0.1; the rate counts from the "
                   "first datagram delivered to the last. raw-recvfrom: a blocking recvfrom loop; "
                   "raw-event-udp: a raw thread that waits in poll on a stop eventfd and the socket and "
                   "then reads until the socket is empty, the library's wait without the library. The "
                   "blocking loop needs no wait beside its receive (it cannot be stopped but by a time-out "
                   "or a datagram), which a listener's thread, stopped by Release, must have; CPU per "
                   "datagram counts the receiving process alone")
    r.declare("recv_saturated.loss", 3, "CKesListen loss at saturation", "%", "lower", {}, ratio=False)
    r.declare("recv_saturated.cpu", 3, "CKesListen CPU per datagram at saturation (receiving process)",
              "us", "lower", {})
    count = quick_or(ctx, SATURATION_COUNT)

    def saturated(variant, kind):
        delivered, sent, speed, cpu = receive_run(ctx, kind, [LOOPBACK], 0, count)
        r.add("recv_saturated.rate", variant, speed)
        r.add("recv_saturated.loss", variant, 100.0 * (sent - delivered) / sent)
        r.add("recv_saturated.cpu", variant, cpu * 1e6)

    variants = [("kesnet", "CKesListen"), ("raw-recvfrom", "raw-recvfrom"), ("raw-event-udp", "raw-event-udp")]
    for variant, why in run_variants(ctx, variants, saturated):
        r.missing_variant("recv_saturated.rate", variant, why)
    loss = r.median("recv_saturated.loss", "raw-recvfrom")
    if loss is not None and loss < 10 and not ctx.quick:
        r.note("recv_saturated.rate", f"raw-recvfrom lost only {loss:.1f} %: the blaster hardly outran the "
               "receivers, so the rates are partly the sender's")


# 4 ---------------------------------------------------------------------------

def bench_round_trip(ctx):
    r = ctx.results
    for what in ("median", "p99"):
        r.declare(f"round_trip.{what}", 4, f"CKesSend2::Send to an echoing CKesListen, {what} round trip",
                  "us", "lower", {"raw": 1.5},
                  note="raw: a UDP ping-pong between two raw sockets of the same process (a raw thread "
                       "answers, the sender waits in a blocking recv). The acknowledged send crosses two "
                       "receive threads (the echoing listener's and the sender's own echo listener) and an "
                       "event before Send returns; the ping-pong wakes one thread and the sender. "
                       "raw-echo-thread is that path written raw (an answering thread, a thread on the "
                       "sender's echo socket, a mutex and condition variable to the sender): the floor of "
                       "the acknowledged send's design, without a target. Beyond it each library receive "
                       "thread waits in poll (on its stop signal too) before it reads, and after each "
                       "datagram reads on until the socket is empty (one more receive, after clearing "
                       "its 64 KiB buffer): two system calls more per thread and trip, which under load "
                       "also keep a third thread runnable at once on two cores. The three take turns "
                       "within each repetition (fifty rounds), so that each meets the same load; the 99th "
                       "percentile of the acknowledged send is its threads waiting for a processor behind "
                       "other programs: run under SCHED_FIFO, trips over 1 ms fell from 25 to 69 in 5,000 to "
                       "1 to 3")
    r.absorb(ctx.bench_program("bench_posix_round_trip"))


# 5 ---------------------------------------------------------------------------

def bench_tcp(ctx):
    r = ctx.results
    for clients in TCP_CLIENTS:
        r.declare(f"tcp.c{clients}", 5, f"CTcpListen throughput, {clients} client(s)", "MB/s", "higher",
                  {"raw-tcp": 0.9, "raw-tcp-bulk": 0.9},
                  note="bench_native's clients stream %s in all, 16 KiB sends; raw-tcp: one thread serving "
                       "every client with poll, 1536-byte reads; raw-tcp-bulk: the same reading up to "
                       "256 KiB at once and counting each read in pieces of at most 1536 bytes, as the "
                       "stream listener hands them to its callback" % (
                           f"{quick_or(ctx, TCP_BYTES) >> 20} MiB"))
        r.declare(f"tcp_fairness.c{clients}", 5, f"CTcpListen fairness, {clients} client(s) "
                  "(Jain's index of the completion times)", "index", "higher", {})
    variants = [("kesnet", "CTcpListen"), ("raw-tcp", "raw-tcp"), ("raw-tcp-bulk", "raw-tcp-bulk")]
    if "CTcpListen" not in ctx.agent.kinds:
        for clients in TCP_CLIENTS:
            r.missing_variant(f"tcp.c{clients}", "kesnet", NO_STREAMS)
        variants = variants[1:]
    tcp_runs(ctx, "tcp", variants, [LOOPBACK], TCP_CLIENTS, total=quick_or(ctx, TCP_BYTES))


# 6 and 7 ---------------------------------------------------------------------

def port_for(ctx, kind):
    return free_port(socket.SOCK_STREAM if ctx.agent.kinds[kind]["proto"] == "tcp" else socket.SOCK_DGRAM)


def bench_idle_and_release(ctx):
    r = ctx.results
    settle, window = volume(ctx, "idle_settle"), volume(ctx, "idle_window")

    def idle(figure, addrs):
        def measure(variant, kind):
            ctx.agent.start(kind, port_for(ctx, kind), addrs)
            try:
                time.sleep(settle)
                cpu0 = ctx.agent.cpu()
                time.sleep(window)
                r.add(figure, variant, (ctx.agent.cpu() - cpu0) / window * 1000)
            finally:
                ctx.agent.stop()
        return measure

    def release(figure, addrs):
        def measure(variant, kind):
            for _ in range(volume(ctx, "release_cycles_native")):
                ctx.agent.start(kind, port_for(ctx, kind), addrs)
                time.sleep(0.1)  # the receive thread is asleep in its wait by now
                r.add(figure, variant, ctx.agent.stop() * 1000)
        return measure

    library = [(k, v["baseline"]) for k, v in ctx.agent.kinds.items() if v["baseline"]]
    for kind, baseline in library:
        many = ctx.agent.kinds[kind]["max_addrs"] > 1
        addrs = [f"127.0.0.{i + 1}" for i in range(8)] if many else [LOOPBACK]
        where = f" on {len(addrs)} addresses" if many else ""
        variants = [("kesnet", kind), ("raw", baseline)]
        idle_id, release_id = f"idle_cpu.{kind}", f"release.{kind}"
        r.declare(idle_id, 6, f"{kind} idle{where}: CPU per idle second of the process", "ms/s", "lower", {},
                  limit=1.0, note=f"raw: {baseline}, the same wait written with raw POSIX sockets")
        release_variants, release_targets = variants, {"raw": 1.1}
        release_note = f"raw: {baseline} stopped by signalling its stop eventfd and joining its threads"
        if many:
            # The contract stops the addresses one after the other; the raw
            # receiver that does the same is the measure, the one that stops
            # them all at once is shown beside it.
            release_variants = variants + [("raw-in-turn", f"{baseline}-in-turn")]
            release_targets = {"raw-in-turn": 1.1}
            release_note += ("; raw-in-turn: the same stopped one thread after the other, each joined before "
                             "the next is told, as the contract's Release stops its addresses")
        r.declare(release_id, 7, f"{kind} Release with an idle thread{where}", "ms", "lower", release_targets,
                  note=release_note)
        for variant, why in run_variants(ctx, variants, idle(idle_id, addrs)):
            r.missing_variant(idle_id, variant, why)
        for variant, why in run_variants(ctx, release_variants, release(release_id, addrs)):
            r.missing_variant(release_id, variant, why)
    if "CTcpListen" not in ctx.agent.kinds:
        for kind in ("CTcpListen", "CTcpListen3"):
            r.declare(f"idle_cpu.{kind}", 6, f"{kind} idle: CPU per idle second of the process", "ms/s",
                      "lower", {}, limit=1.0)
            r.missing_variant(f"idle_cpu.{kind}", "kesnet", NO_STREAMS)


BENCHMARKS = [bench_send, bench_receive, bench_round_trip, bench_tcp, bench_idle_and_release]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--native", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--only", help="comma-separated benchmarks to run, e.g. send,round_trip")
    args, _ = parser.parse_known_args()

    os.makedirs(args.out, exist_ok=True)
    machine = report.machine_facts()
    machine["arch"] = ARCH
    started = time.time()
    ctx = NativeContext(args)
    failed = []
    try:
        for bench in BENCHMARKS:
            name = bench.__name__[len("bench_"):]
            if args.only and name not in args.only.split(","):
                continue
            print(f"bench: native {name} ...", flush=True)
            try:
                bench(ctx)
            except (BenchError, RuntimeError, subprocess.SubprocessError) as error:
                print(f"bench: native {name} failed: {error}", file=sys.stderr, flush=True)
                ctx.results.note(name, f"the benchmark failed: {str(error).splitlines()[0]}")
                failed.append(name)
                ctx.restart_agent()
    finally:
        ctx.close()
    machine["duration"] = "%.0f s" % (time.time() - started)
    machine["load_after"] = report.load_average()
    machine["mode"] = "quick (smoke run: tiny volumes, figures meaningless)" if args.quick else \
        f"{ctx.reps} repetitions per figure"
    ctx.results.machine = machine
    ctx.results.save(os.path.join(args.out, RESULTS))
    written = report.write(ctx.results, args.out)
    print(f"bench: native report in {written}")
    if failed:
        sys.exit(f"bench: native: failed: {', '.join(failed)}")


if __name__ == "__main__":
    main()
