#!/usr/bin/env python3
"""kesnet demo runs every step to the end and reports each as worked: inside
the private network of the test command with multicast and Wake-on-LAN (the
second host's wake-up receiver reports the magic packet to the demo), on
loopback without them. Given the Linux tool as well, the demo's classroom of
a Linux student and a Windows teacher (scripts/demo-classroom.sh) runs after
it, and every one of its steps must work too.

    demo_test.py WINE_RUN KESNET_EXE [LINUX_KESNET]
    demo_test.py env PATH/TO/linux/kesnet
"""
import os
import re
import subprocess
import sys

TOOL = sys.argv[1:3]
STUDENT = sys.argv[3] if len(sys.argv) > 3 else None
CLASSROOM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "demo-classroom.sh")
PRIVATE = os.environ.get("KESNET_NETNS") == "1"


def main():
    env = dict(os.environ)
    if PRIVATE:
        # The addresses that scripts/netns.sh gives the two hosts.
        env.update(KESNET_DEMO_PRIVATE="1", KESNET_DEMO_LOCAL="10.77.1.1", KESNET_DEMO_SECOND="10.77.2.1",
                   KESNET_DEMO_PEER="10.77.1.2", KESNET_DEMO_PEER_NS=os.environ.get("KESNET_NETNS_PEER", ""))
    else:
        print("NOTE: not in the private network of the test command (run as root): the demo runs on")
        print("      loopback and leaves out multicast and Wake-on-LAN")
    result = subprocess.run(TOOL + ["demo"], capture_output=True, text=True, env=env, timeout=600)
    print(result.stdout + result.stderr)
    failures = []
    steps = re.findall(r"^== \d+\. (.*) ==$", result.stdout, re.M)
    finished = re.search(r"^demo finished: (\d+) of (\d+) steps worked$", result.stdout, re.M)
    if result.returncode != 0:
        failures.append("exit %d" % result.returncode)
    if not finished or finished.group(1) != finished.group(2) or int(finished.group(2)) != len(steps):
        failures.append("not every step worked")
    if "FAILED" in result.stdout:
        failures.append("a check FAILED")
    skipped = result.stdout.count("  skipped ")
    if PRIVATE and skipped:
        failures.append("%d steps skipped inside the private network" % skipped)
    if STUDENT is not None:
        failures += classroom(env)
    for failure in failures:
        print("FAIL " + failure)
    if not failures:
        print("ok: %d steps worked%s" % (len(steps), "" if PRIVATE else ", %d of them skipped on loopback" % skipped))
    return 1 if failures else 0


def classroom(env):
    """The Linux student and the Windows teacher: what failed."""
    if not os.path.exists(STUDENT):
        return ["no Linux kesnet tool at %s for the classroom (the test command builds it: scripts/test.sh)" % STUDENT]
    result = subprocess.run([CLASSROOM, TOOL[1], STUDENT], capture_output=True, text=True, env=env, timeout=600)
    print(result.stdout + result.stderr)
    failures = []
    steps = re.findall(r"^== \d+\. (.*) ==$", result.stdout, re.M)
    finished = re.search(r"^classroom finished: (\d+) of (\d+) steps worked$", result.stdout, re.M)
    if result.returncode != 0:
        failures.append("the classroom exited with %d" % result.returncode)
    if not finished or finished.group(1) != finished.group(2) or int(finished.group(2)) != len(steps) or not steps:
        failures.append("not every step of the classroom worked")
    if "FAILED" in result.stdout:
        failures.append("a check of the classroom FAILED")
    if PRIVATE and "  skipped " in result.stdout:
        failures.append("a step of the classroom skipped inside the private network")
    if not failures:
        print("ok: the Linux student and the Windows teacher: %d steps worked" % len(steps))
    return failures


if __name__ == "__main__":
    sys.exit(main())
