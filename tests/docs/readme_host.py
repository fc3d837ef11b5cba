#!/usr/bin/env python3
"""Runs README.md's snippets for a host built against an installed prefix,
as printed, in a scratch folder that stands for the reader's: HOME is a
scratch home, build/default is this build, host.cpp is the install tests'
consumer. The port the reader names is the test's pseudo-terminal, whose far
end echoes (tests/install/echo_peer.py).

  install-prefix  cmake --install into "$HOME/serialscf"
  pkg-config      compile with pkg-config's line, run with what it needs
  find-package    the CMake lines, in a project that makes `host`

Usage: readme_host.py README BUILD_DIR HOST_SOURCE ECHO_PEER SNIPPETS_PY
"""
import os
import shutil
import subprocess
import sys
import tempfile

DEVICE = "/dev/ttyUSB0"  # the port the snippets name


def snippet(snippets_py, readme, name):
    return subprocess.run([sys.executable, snippets_py, readme, name], check=True,
                          capture_output=True, text=True).stdout


def run_shell(text, cwd, env, peer=None):
    """The snippet through bash, each command checked; with a peer, the
    device the snippet names is the peer's pseudo-terminal."""
    command = ["bash", "-euo", "pipefail", "-c", text]
    if peer:
        command = [sys.executable, peer] + ["bash", "-euo", "pipefail", "-c", text.replace(DEVICE, "{port}")]
    result = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True)
    sys.stdout.write(result.stdout)
    sys.stdout.write(result.stderr)
    if result.returncode != 0:
        raise SystemExit("the snippet failed (%d):\n%s" % (result.returncode, text))
    return result.stdout


def main():
    if len(sys.argv) != 6:
        raise SystemExit(__doc__)
    readme, build_dir, host_source, echo_peer, snippets_py = sys.argv[1:]
    scratch = tempfile.mkdtemp(prefix="readme-host-")
    try:
        home = os.path.join(scratch, "home")
        work = os.path.join(home, "work")
        os.makedirs(os.path.join(work, "build"))
        os.symlink(os.path.abspath(build_dir), os.path.join(work, "build", "default"))
        shutil.copy(host_source, os.path.join(work, "host.cpp"))
        # The reader's environment, less anything that would find another copy.
        env = {key: value for key, value in os.environ.items()
               if key not in ("PKG_CONFIG_PATH", "PKG_CONFIG_LIBDIR", "LD_LIBRARY_PATH", "CMAKE_PREFIX_PATH")}
        env["HOME"] = home

        run_shell(snippet(snippets_py, readme, "install-prefix"), work, env)
        road = run_shell(snippet(snippets_py, readme, "pkg-config"), work, env, peer=echo_peer)
        if "road: every step passed" not in road:
            raise SystemExit("the host built by the pkg-config snippet did not walk the road")

        project = os.path.join(work, "cmake-host")
        os.makedirs(project)
        shutil.copy(host_source, os.path.join(project, "host.cpp"))
        with open(os.path.join(project, "CMakeLists.txt"), "w") as lists:
            lists.write("cmake_minimum_required(VERSION 3.25)\nproject(Host LANGUAGES CXX)\n"
                        "add_executable(host host.cpp)\n")
            lists.write(snippet(snippets_py, readme, "find-package"))
        # The reader points CMake at the prefix as find_package's own documentation says.
        run_shell('cmake -S cmake-host -B cmake-host/build -DCMAKE_PREFIX_PATH="$HOME/serialscf" >/dev/null\n'
                  "cmake --build cmake-host/build >/dev/null\n", work, env)
        road = run_shell("cmake-host/build/host " + DEVICE + "\n", work, env, peer=echo_peer)
        if "road: every step passed" not in road:
            raise SystemExit("the host built by the find_package snippet did not walk the road")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
