#!/usr/bin/env python3
"""The Linux library as a host developer receives it: `cmake --install` of a
build without the sanitizers gives libkesnet.so with its soname links, the
header, a CMake package and kesnet.pc, and with either a host builds and runs
(a KesSend to a CKesListen on 127.0.0.1); the .deb packages that CPack makes
hold the same, depend on what the library links, and unpacked in an empty
folder are enough to build the host too. A project built for Windows does not
find the Linux package, and is told why; a build folder with the sanitizers
refuses to install.

    package_test.py SOURCE_DIR BUILD_DIR VERSION SANITIZED_BUILD_DIR SANITIZE

The library is built again in BUILD_DIR/package-test/release (Release, no
sanitizers); SANITIZED_BUILD_DIR is the test's own build folder, configured
with KESNET_SANITIZE=SANITIZE.
"""
import os
import re
import socket
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sdk"))
from sdk_support import fresh_folder, must  # noqa: E402

SOURCE, BUILD, VERSION, SANITIZED_BUILD, SANITIZE = sys.argv[1:6]
HOST = os.path.join(SOURCE, "tests", "posix", "package_host")
MAJOR = VERSION.split(".")[0]
CAREFUL = "-Wall -Wextra -Werror"

# What an installed tree holds, by its path under the prefix.
INSTALLED = {
    "lib/libkesnet.so.%s" % VERSION: "the library",
    "lib/libkesnet.so.%s" % MAJOR: "its soname link",
    "lib/libkesnet.so": "the link a host links with",
    "include/kesnet.h": "the header",
    "include/kesnet_posix.h": "the header's Linux types",
    "lib/cmake/kesnet/kesnetConfig.cmake": "the CMake package",
    "lib/cmake/kesnet/kesnetConfigVersion.cmake": "the package's version",
    "lib/cmake/kesnet/kesnetTargets.cmake": "the imported target kesnet::kesnet",
    "lib/pkgconfig/kesnet.pc": "the pkg-config file",
    "share/doc/kesnet/README.md": "the README",
    "share/doc/kesnet/reference.md": "the reference",
    "share/doc/kesnet/native.md": "the Linux library's documentation",
}
# Which .deb holds what (paths under the prefix /usr).
PACKAGES = {
    "kesnet": ["lib/libkesnet.so.%s" % VERSION, "lib/libkesnet.so.%s" % MAJOR],
    "kesnet-dev": [p for p in INSTALLED if not p.startswith("lib/libkesnet.so.")],
}


def fail(text):
    print("FAIL " + text)
    sys.exit(1)


def files_under(prefix):
    found = set()
    for folder, _, names in os.walk(prefix):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), prefix))
    return found


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_host(program, prefix, env=None):
    """Runs a built host; it must receive its own datagram, with the library
    of prefix."""
    libs = must(["ldd", program], "ldd " + os.path.basename(program), env=env).stdout
    loaded = re.search(r"libkesnet\.so\.%s => (\S+)" % MAJOR, libs)
    if not loaded or os.path.realpath(os.path.dirname(loaded.group(1))) != os.path.realpath(
            os.path.join(prefix, "lib")):
        fail("%s does not load libkesnet.so.%s from %s/lib:\n%s" % (program, MAJOR, prefix, libs))
    out = must([program, str(free_port())], "run %s: KesSend to a CKesListen on 127.0.0.1" % program,
               env=env, timeout=60).stdout
    if "received" not in out:
        fail("%s said: %s" % (program, out))


def host_by_cmake(prefix, build):
    must(["cmake", "-S", HOST, "-B", build, "-G", "Ninja", "-DCMAKE_PREFIX_PATH=" + prefix,
          "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF", "-DCMAKE_CXX_FLAGS=" + CAREFUL],
         "configure a host with find_package(kesnet) from " + prefix)
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        found = [line.split("=", 1)[1].strip() for line in cache if line.startswith("kesnet_DIR:")]
    if found != [os.path.join(prefix, "lib", "cmake", "kesnet")]:
        fail("the package was found at %s, not in %s" % (found, prefix))
    must(["cmake", "--build", build], "build the host against kesnet::kesnet")
    # CMake gives the program the library's folder as its run path.
    run_host(os.path.join(build, "package_host"), prefix)


def host_by_pkg_config(prefix, build):
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, "lib", "pkgconfig"))
    flags = must(["pkg-config", "--cflags", "--libs", "kesnet"], "pkg-config --cflags --libs kesnet",
                 env=env).stdout.split()
    version = must(["pkg-config", "--modversion", "kesnet"], "pkg-config --modversion kesnet",
                   env=env).stdout.strip()
    if version != VERSION:
        fail("kesnet.pc says version %s, not %s" % (version, VERSION))
    os.makedirs(build, exist_ok=True)
    program = os.path.join(build, "package_host")
    must(["g++"] + CAREFUL.split() + ["-o", program, os.path.join(HOST, "host.cpp")] + flags,
         "build the host with g++ $(pkg-config --cflags --libs kesnet)")
    run_host(program, prefix, dict(os.environ, LD_LIBRARY_PATH=os.path.join(prefix, "lib")))


def library_links(prefix):
    """The soname, and no sanitizer run-time among what the library needs."""
    dynamic = must(["readelf", "-d", os.path.join(prefix, "lib", "libkesnet.so")],
                   "readelf -d libkesnet.so").stdout
    soname = re.findall(r"\(SONAME\)\s+Library soname: \[(.+)\]", dynamic)
    if soname != ["libkesnet.so.%s" % MAJOR]:
        fail("the library's soname is %s, not libkesnet.so.%s" % (soname, MAJOR))
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", dynamic)
    sanitizers = [n for n in needed if re.match(r"lib(asan|ubsan|tsan|lsan)\.", n)]
    if sanitizers:
        fail("the installed library needs the sanitizers' run-time: %s" % sanitizers)
    print("  ok   soname libkesnet.so.%s; it needs %s" % (MAJOR, ", ".join(needed)))


def installed_tree(release, prefix):
    must(["cmake", "--install", release, "--prefix", prefix], "cmake --install into " + prefix)
    found = files_under(prefix)
    missing = ["%s (%s)" % (path, what) for path, what in INSTALLED.items() if path not in found]
    if missing:
        fail("the installed tree lacks:\n  " + "\n  ".join(missing))
    for link, target in (("lib/libkesnet.so", "libkesnet.so.%s" % MAJOR),
                         ("lib/libkesnet.so.%s" % MAJOR, "libkesnet.so.%s" % VERSION)):
        if os.readlink(os.path.join(prefix, link)) != target:
            fail("%s points at %s, not %s" % (link, os.readlink(os.path.join(prefix, link)), target))
    print("  ok   the tree holds the library and its links, the headers, the package files, "
          "kesnet.pc and the documentation (%d files)" % len(found))
    library_links(prefix)


def refused_by_windows(prefix, build):
    toolchain = os.path.join(SOURCE, "cmake", "toolchain-x86_64-mingw.cmake")
    other = subprocess.run(["cmake", "-S", HOST, "-B", build, "-G", "Ninja",
                            "-DCMAKE_TOOLCHAIN_FILE=" + toolchain, "-DCMAKE_PREFIX_PATH=" + prefix,
                            "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"], capture_output=True, text=True)
    reason = "its shared library is for Linux and this project builds for Windows"
    output = other.stdout + other.stderr
    if other.returncode == 0 or reason not in " ".join(output.split()):
        fail("a project built for Windows was not refused with '%s':\n%s" % (reason, output))
    print("  ok   a project built with the win64 toolchain does not find it, and CMake says: " + reason)


def debian_packages(release, work):
    must(["cpack", "--config", os.path.join(release, "CPackConfig.cmake"), "-B", work], "cpack (DEB)")
    unpacked = fresh_folder(os.path.join(work, "unpacked"))
    for package, paths in PACKAGES.items():
        deb = os.path.join(work, "%s_%s_amd64.deb" % (package, VERSION))
        if not os.path.isfile(deb):
            fail("cpack made no %s" % deb)
        listing = must(["dpkg-deb", "-c", deb], "dpkg-deb -c " + os.path.basename(deb)).stdout
        entries = {row.split()[5][len("./usr/"):] for row in listing.splitlines() if len(row.split()) >= 6}
        missing = [p for p in paths if p not in entries]
        if missing:
            fail("%s lacks %s:\n%s" % (package, missing, listing))
        if package == "kesnet" and any(e.startswith(("include/", "lib/cmake", "lib/pkgconfig")) for e in entries):
            fail("the library's package holds development files:\n" + listing)
        depends = must(["dpkg-deb", "-f", deb, "Depends"], "dpkg-deb -f %s Depends" % package).stdout.strip()
        wanted = ["libc6", "libssl3"] if package == "kesnet" else ["kesnet (= %s)" % VERSION]
        if not all(w in depends for w in wanted):
            fail("%s depends on '%s', which lacks %s" % (package, depends, wanted))
        print("  ok   %s holds %s; Depends: %s" % (package, ", ".join(paths), depends))
        must(["dpkg-deb", "-x", deb, unpacked], "dpkg-deb -x " + os.path.basename(deb))
    return os.path.join(unpacked, "usr")


def sanitized_build_refuses(prefix):
    if SANITIZE.upper() in ("OFF", "0", "FALSE", "NO", ""):
        print("  --   this build folder has no sanitizers: its install is not refused")
        return
    refused = subprocess.run(["cmake", "--install", SANITIZED_BUILD, "--prefix", prefix],
                             capture_output=True, text=True)
    output = refused.stdout + refused.stderr
    if refused.returncode == 0 or "install from one configured with -DKESNET_SANITIZE=OFF" not in " ".join(
            output.split()):
        fail("cmake --install of the sanitized build was not refused:\n" + output)
    if os.path.exists(os.path.join(prefix, "lib")):
        fail("the refused install still put files into " + prefix)
    print("  ok   cmake --install of the sanitized build folder is refused and installs nothing")


def main():
    work = fresh_folder(os.path.join(BUILD, "package-test"))
    release = os.path.join(work, "release")
    must(["cmake", "-S", SOURCE, "-B", release, "-G", "Ninja", "-DKESNET_NATIVE=ON",
          "-DKESNET_SANITIZE=OFF", "-DCMAKE_BUILD_TYPE=Release"], "configure a Release build without sanitizers")
    must(["cmake", "--build", release, "--target", "kesnet", "--parallel", "2"], "build libkesnet.so")
    prefix = os.path.join(work, "prefix")
    installed_tree(release, prefix)
    host_by_cmake(prefix, os.path.join(work, "host-cmake"))
    host_by_pkg_config(prefix, os.path.join(work, "host-pkg-config"))
    refused_by_windows(prefix, os.path.join(work, "host-windows"))
    debs = debian_packages(release, os.path.join(work, "deb"))
    host_by_cmake(debs, os.path.join(work, "deb-host-cmake"))
    host_by_pkg_config(debs, os.path.join(work, "deb-host-pkg-config"))
    sanitized_build_refuses(os.path.join(work, "refused"))
    print("  ok   the installed tree and the unpacked .deb packages each built and ran the host")
    return 0


if __name__ == "__main__":
    sys.exit(main())
