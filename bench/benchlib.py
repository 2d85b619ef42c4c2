"""Helpers for bench/benchmark.sh (Python 3, standard library only).

  run DIR OUT -- CMD [ARG...]
      Runs CMD in folder DIR with its standard output in file OUT and prints
      "<wall seconds> <peak RSS in KiB> <exit status>".  The peak is
      getrusage(RUSAGE_CHILDREN).ru_maxrss once the one child has been waited
      for; it covers the child and any processes the child waited for.
  sdf COUNT OUT RECORD_FILE...
      Writes COUNT SD records to OUT, cycling through the records in the
      given one-record files in order.
  cell REPEAT OUT
      Writes a REPEAT x REPEAT x REPEAT supercell of conventional rock salt
      (a = 5.64 Angstrom, Na type 11, Cl type 17) as a cell file and prints
      its atom count.

The script is meant to be started as "python3 -S -I benchlib.py ...": the
child of "run" begins as a fork of this interpreter, and a kernel counts the
interpreter's resident pages up to the exec in the child's peak, so the
interpreter is kept as small as possible (no site, only built-in modules on
the "run" path).
"""

import os
import resource
import sys
import time


def run(args):
    if len(args) < 4 or args[2] != "--":
        sys.exit("usage: benchlib.py run DIR OUT -- CMD [ARG...]")
    folder, out_path, command = args[0], args[1], args[3:]
    out_fd = os.open(out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        try:
            os.chdir(folder)
            os.dup2(out_fd, 1)
            os.close(out_fd)
            os.execv(command[0], command)
        finally:
            os._exit(127)
    os.close(out_fd)
    _, status = os.waitpid(pid, 0)
    wall = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    if os.WIFEXITED(status):
        code = os.WEXITSTATUS(status)
    else:
        code = 128 + os.WTERMSIG(status)
    print(f"{wall:.6f} {peak} {code}")


def sdf(args):
    if len(args) < 3:
        sys.exit("usage: benchlib.py sdf COUNT OUT RECORD_FILE...")
    count, out_path, record_paths = int(args[0]), args[1], args[2:]
    records = []
    for path in record_paths:
        with open(path, encoding="ascii") as f:
            text = f.read()
        if text.count("$$$$") != 1 or not text.rstrip().endswith("$$$$"):
            sys.exit(f"{path}: not exactly one SD record")
        records.append(text if text.endswith("\n") else text + "\n")
    with open(out_path, "w", encoding="ascii") as out:
        for i in range(count):
            out.write(records[i % len(records)])


def cell(args):
    if len(args) != 2:
        sys.exit("usage: benchlib.py cell REPEAT OUT")
    repeat, out_path = int(args[0]), args[1]
    edge = 5.64 * repeat
    sodium = [(0.0, 0.0, 0.0), (0.0, 0.5, 0.5), (0.5, 0.0, 0.5), (0.5, 0.5, 0.0)]
    chlorine = [(0.5, 0.5, 0.5), (0.5, 0.0, 0.0), (0.0, 0.5, 0.0), (0.0, 0.0, 0.5)]
    lines = [
        f"{edge:.6f} 0.0 0.0",
        f"0.0 {edge:.6f} 0.0",
        f"0.0 0.0 {edge:.6f}",
    ]
    for i in range(repeat):
        for j in range(repeat):
            for k in range(repeat):
                for atom_type, sites in ((11, sodium), (17, chlorine)):
                    for x, y, z in sites:
                        lines.append(
                            f"{atom_type} {(x + i) / repeat:.12f} "
                            f"{(y + j) / repeat:.12f} {(z + k) / repeat:.12f}")
    with open(out_path, "w", encoding="ascii") as out:
        out.write("\n".join(lines) + "\n")
    print(len(lines) - 3)


def main():
    jobs = {"run": run, "sdf": sdf, "cell": cell}
    if len(sys.argv) < 2 or sys.argv[1] not in jobs:
        sys.exit("usage: benchlib.py run|sdf|cell ...")
    jobs[sys.argv[1]](sys.argv[2:])


if __name__ == "__main__":
    main()
