"""End-to-end tests of lantrix: arguments, the cell file reader, the
space-group and cell reports, failures inside spglib, signals, and standard
output that fails."""

import fcntl
import os
import resource
import signal
import subprocess
import time
import unittest

import harness
from harness import EXAMPLES, fixture


def cell(name):
    return fixture("cells", name)


FCC4 = cell("fcc_conventional.cell")
FCC1 = cell("fcc_primitive.cell")

FCC4_TEXT = (
    "4.0 0.0 0.0\n"
    "0.0 4.0 0.0\n"
    "0.0 0.0 4.0\n"
    "1 0.0 0.0 0.0\n"
    "1 0.0 0.5 0.5\n"
    "1 0.5 0.0 0.5\n"
    "1 0.5 0.5 0.0\n"
)


def spacegroup_report(number, international, hall, schoenflies):
    return (
        "0\n"
        f"- Table Number  : {number}\n"
        f"- International : {international}\n"
        f"- Hall symbol   : {hall}\n"
        f"- Schoenflies   : {schoenflies}\n"
    )


FM3M = spacegroup_report(225, "F m -3 m", "-F 4 2 3", "Oh^5")
IM3M = spacegroup_report(229, "I m -3 m", "-I 4 2 3", "Oh^9")

# The standard primitive cell of fcc with a = 4: vectors (0, a/2, a/2),
# (a/2, 0, a/2), (a/2, a/2, 0), one atom at the origin.
FCC_PRIMITIVE_REPORT = (
    "1\n"
    "- Lattice :\n"
    "   0.000000000000000e+00    2.000000000000000e+00    2.000000000000000e+00\n"
    "   2.000000000000000e+00    0.000000000000000e+00    2.000000000000000e+00\n"
    "   2.000000000000000e+00    2.000000000000000e+00    0.000000000000000e+00\n"
    "- Number of Atoms    : 1\n"
    "- Positions of Atoms :\n"
    "1    0.000000000000000e+00    0.000000000000000e+00    0.000000000000000e+00\n"
)

# The conventional cubic cell of the same crystal: four atoms.
FCC_STANDARD_REPORT = (
    "1\n"
    "- Lattice :\n"
    "   4.000000000000000e+00    0.000000000000000e+00    0.000000000000000e+00\n"
    "   0.000000000000000e+00    4.000000000000000e+00    0.000000000000000e+00\n"
    "   0.000000000000000e+00    0.000000000000000e+00    4.000000000000000e+00\n"
    "- Number of Atoms    : 4\n"
    "- Positions of Atoms :\n"
    "1    0.000000000000000e+00    0.000000000000000e+00    0.000000000000000e+00\n"
    "1    0.000000000000000e+00    5.000000000000000e-01    5.000000000000000e-01\n"
    "1    5.000000000000000e-01    0.000000000000000e+00    5.000000000000000e-01\n"
    "1    5.000000000000000e-01    5.000000000000000e-01    0.000000000000000e+00\n"
)

SPGLIB_ERROR = ["#error in spblib."]
JOBS = ("get_spacegroup", "to_primitive_cell", "to_standard_cell")


def sanitized(path):
    with open(path, "rb") as handle:
        return b"__asan_init" in handle.read()


class LantrixTest(harness.ProgramTest):
    PROGRAM = "lantrix"

    def expect(self, args, stdout, status, **kwargs):
        """Run with `args`; stdout is a whole text or a list of lines."""
        if isinstance(stdout, list):
            stdout = "".join(line + "\n" for line in stdout)
        result = self.run_program(*args, **kwargs)
        self.assertEqual(result.stdout, stdout)
        self.assertEqual(result.status, status)
        self.assertEqual(result.stderr, "")
        return result


class ArgumentTest(LantrixTest):
    def test_refused_arguments(self):
        cases = [
            ((), ["#too less arguments."]),
            (("get_spacegroup", "4", "0.1"), ["#too less arguments."]),
            (("nonsense", "-1", "-1"), ["#too less arguments."]),
            (("get_spacegroup", "0", "0.1", FCC4), ["#not positive number of atoms:", "0"]),
            (("get_spacegroup", "-4", "0.1", FCC4), ["#not positive number of atoms:", "-4"]),
            (("get_spacegroup", "four", "0.1", FCC4), ["#not positive number of atoms:", "0"]),
            (("get_spacegroup", "", "0.1", FCC4), ["#not positive number of atoms:", "0"]),
            (("get_spacegroup", "4", "-0.001", FCC4), ["#negative symmetry precision:", "-0.001"]),
            (("get_spacegroup", "4", "-0.00001", FCC4), ["#negative symmetry precision:", "-1e-05"]),
            (("get_spacegroup", "4", "-inf", FCC4), ["#negative symmetry precision:", "-inf"]),
            (("get_spacegroup", "4", "-2.5e300", FCC4), ["#negative symmetry precision:", "-2.5e+300"]),
            (("get_spacegroup", "4", "-0x1p-4", FCC4), ["#negative symmetry precision:", "-0.0625"]),
            (("get_spacegroup", "4", "-0.5tol", FCC4), ["#negative symmetry precision:", "-0.5"]),
            (("Get_spacegroup", "4", "0.1", FCC4), ["#incorrect job type:", "Get_spacegroup"]),
            (("get_spacegroup ", "4", "0.1", FCC4), ["#incorrect job type:", "get_spacegroup "]),
            (("get_space", "4", "0.1", FCC4), ["#incorrect job type:", "get_space"]),
            (("to_primitive_cells", "4", "0.1", FCC4), ["#incorrect job type:", "to_primitive_cells"]),
            (("", "4", "0.1", FCC4), ["#incorrect job type:", ""]),
            # Only the first bad argument is reported: count, tolerance, job.
            (("nonsense", "0", "-1", "/no/such/file"), ["#not positive number of atoms:", "0"]),
            (("nonsense", "4", "-1", "/no/such/file"), ["#negative symmetry precision:", "-1"]),
            (("nonsense", "4", "0.1", "/no/such/file"), ["#incorrect job type:", "nonsense"]),
        ]
        for args, lines in cases:
            with self.subTest(args=args):
                self.expect(args, lines, 1)

    def test_counts_beyond_int(self):
        # Counts that do not fit an int are refused as counts, before the
        # tolerance and the job name are looked at; the value line is the
        # argument as typed.
        cases = [
            ("2147483648", "#too many atoms:"),
            (" +99999999999999999999999", "#too many atoms:"),
            ("4294967297", "#too many atoms:"),
            ("-2147483649", "#not positive number of atoms:"),
            ("-99999999999999999999999", "#not positive number of atoms:"),
        ]
        for count, failure in cases:
            with self.subTest(count=count):
                self.expect(("nonsense", count, "-1", "/no/such/file"), [failure, count], 1)

    def test_largest_counts_pass_the_argument_checks(self):
        self.expect(("nonsense", "2147483647", "0.1", FCC4),
                    ["#incorrect job type:", "nonsense"], 1)
        self.expect(("get_spacegroup", "2147483647", "-1", FCC4),
                    ["#negative symmetry precision:", "-1"], 1)

    def test_standard_cell_room_must_fit_an_int(self):
        # to_standard_cell makes room for four times the count.
        for count in ("536870912", "2147483647"):
            with self.subTest(count=count):
                self.expect(("to_standard_cell", count, "0.1", FCC4),
                            ["#too many atoms:", count], 1)

    def test_accepted_spellings(self):
        cases = [
            ("4", "0.1"),
            (" +4", "0.1"),
            ("\t4", "0.1"),
            ("4atoms", "0.1"),
            ("4.9", "0.1"),
            ("004", "0.1"),
            ("4", "0.1tol"),
            ("4", " 1e-1"),
            ("4", "0x1p-4"),
        ]
        for count, symprec in cases:
            with self.subTest(count=count, symprec=symprec):
                self.expect(("get_spacegroup", count, symprec, FCC4), FM3M, 0)

    def test_arguments_after_the_fourth_are_ignored(self):
        self.expect(("get_spacegroup", "4", "0.1", FCC4, "extra", "-1"), FM3M, 0)

    def test_tolerances_that_reach_spglib(self):
        # None of these is negative, so each reaches spglib, which finds no
        # symmetry with them (letters read as 0; 3 exceeds the distance of
        # 2.83 between like atoms).
        for symprec in ("0", "-0", "none", "nan", "3"):
            for job in JOBS:
                with self.subTest(symprec=symprec, job=job):
                    self.expect((job, "4", symprec, FCC4), SPGLIB_ERROR, 1)


class SpaceGroupTest(LantrixTest):
    def test_known_space_groups(self):
        cases = [
            (cell("fcc_conventional.cell"), 4, FM3M),
            (cell("fcc_primitive.cell"), 1, FM3M),
            (os.path.join(EXAMPLES, "rocksalt.cell"), 8, FM3M),
            (cell("bcc_conventional.cell"), 2, IM3M),
            (cell("diamond.cell"), 8,
             spacegroup_report(227, "F d -3 m", "F 4d 2 3 -1d", "Oh^7")),
            (cell("hcp.cell"), 2,
             spacegroup_report(194, "P 6_3/m m c", "-P 6c 2c", "D6h^4")),
            (cell("monoclinic_p21c.cell"), 4,
             spacegroup_report(14, "P 2_1/c = P 1 2_1/c 1", "-P 2ybc", "C2h^5")),
            (cell("triclinic_p1.cell"), 3, spacegroup_report(1, "P 1", "P 1", "C1^1")),
        ]
        for path, count, report in cases:
            with self.subTest(cell=os.path.basename(path)):
                self.expect(("get_spacegroup", str(count), "1e-3", path), report, 0)

    def test_relative_path_from_working_folder(self):
        self.write("fcc.cell", FCC4_TEXT)
        self.expect(("get_spacegroup", "4", "0.1", "fcc.cell"), FM3M, 0)


class CellReportTest(LantrixTest):
    def test_fcc_cells(self):
        cases = [
            (("to_primitive_cell", "4", "0.1", FCC4), FCC_PRIMITIVE_REPORT),
            (("to_primitive_cell", "1", "0.1", FCC1), FCC_PRIMITIVE_REPORT),
            (("to_standard_cell", "1", "0.1", FCC1), FCC_STANDARD_REPORT),
            (("to_standard_cell", "4", "0.1", FCC4), FCC_STANDARD_REPORT),
        ]
        for args, report in cases:
            with self.subTest(args=args):
                self.expect(args, report, 0)

    def test_two_atom_types_survive_the_round_trip(self):
        # The rock-salt primitive cell: the conventional cell has four atoms
        # of each type, each type on its own face-centred lattice.
        self.write("nacl.cell", "0 2.82 2.82\n2.82 0 2.82\n2.82 2.82 0\n"
                                "11 0 0 0\n17 0.5 0.5 0.5\n")
        result = self.run_program("to_standard_cell", "2", "1e-3", "nacl.cell")
        self.assertEqual((result.status, result.stderr), (0, ""))
        self.assertIn("\n- Number of Atoms    : 8\n", result.stdout)
        atoms = [line.split() for line in result.stdout.splitlines()[7:]]
        self.assertEqual(len(atoms), 8)
        by_type = {}
        for kind, *xyz in atoms:
            by_type.setdefault(kind, []).append(tuple(round(float(v) % 1, 6) for v in xyz))
        self.assertEqual(sorted(by_type), ["11", "17"])
        sodium = sorted(by_type["11"])
        chlorine = sorted(tuple(round((v + 0.5) % 1, 6) for v in p) for p in by_type["17"])
        self.assertEqual(sodium, chlorine)
        self.assertEqual(len(set(sodium)), 4)

    def fields(self, line, count):
        """The numbers of a report line, each checked to fill 24 columns."""
        self.assertEqual(len(line), 25 * count - 1, line)
        parts = [line[25 * i:25 * i + 24] for i in range(count)]
        for part in parts:
            self.assertRegex(part, r"^ *-?\d\.\d{15}e[+-]\d\d$")
        self.assertTrue(all(line[25 * i - 1] == " " for i in range(1, count)))
        return [float(part) for part in parts]

    def test_hexagonal_cell_lines_are_the_lattice_vectors(self):
        # The hexagonal lattice is not symmetric, so swapping the rows and
        # columns of the matrix anywhere on the way shows in the report.
        result = self.run_program("to_primitive_cell", "2", "1e-3", cell("hcp.cell"))
        self.assertEqual((result.status, result.stderr), (0, ""))
        lines = result.stdout.split("\n")
        self.assertEqual(lines[:2], ["1", "- Lattice :"])
        self.assertEqual(lines[5:7], ["- Number of Atoms    : 2", "- Positions of Atoms :"])
        self.assertEqual(lines[9:], [""])
        self.assertTrue(lines[3].startswith("  -1.250000000000000e+00 "), lines[3])
        expected_lattice = [(2.5, 0, 0), (-1.25, 2.1650635094610964, 0), (0, 0, 4.07)]
        for line, vector in zip(lines[2:5], expected_lattice):
            for value, want in zip(self.fields(line, 3), vector):
                self.assertAlmostEqual(value, want, places=12)
        expected_atoms = [(1 / 3, 2 / 3, 0.25), (2 / 3, 1 / 3, 0.75)]
        for line, atom in zip(lines[7:9], expected_atoms):
            self.assertEqual(line[:2], "1 ")
            for value, want in zip(self.fields(line[2:], 3), atom):
                self.assertAlmostEqual(value, want, places=12)


class SpglibFailureTest(LantrixTest):
    def test_primitive_conversion_that_crashes_inside_spglib(self):
        # spglib 2.0.2 finds the symmetry of this cell at tolerances between
        # 1 and 2.83 but then fails to convert it to the primitive cell and
        # dereferences a null pointer.
        cases = [
            ("1.0", FCC_PRIMITIVE_REPORT, 0),
            ("1.5", "#error in spblib.\n", 1),
            ("2", "#error in spblib.\n", 1),
            ("5", "#error in spblib.\n", 1),
        ]
        for symprec, stdout, status in cases:
            with self.subTest(symprec=symprec):
                self.expect(("to_primitive_cell", "4", symprec, FCC4), stdout, status)

    def test_crash_leaves_no_core_file(self):
        with open("/proc/sys/kernel/core_pattern") as handle:
            if handle.read().startswith("|"):
                self.skipTest("core files go to a handler, not the folder")

        hard = resource.getrlimit(resource.RLIMIT_CORE)[1]
        if hard == 0:
            self.skipTest("core files are not allowed here")

        def allow_core_files():
            resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))

        result = self.expect(("to_primitive_cell", "4", "1.5", FCC4), SPGLIB_ERROR, 1,
                             preexec_fn=allow_core_files)
        self.assertEqual(result.files(), [])

    def test_caller_that_ignores_sigchld(self):
        def ignore_sigchld():
            signal.signal(signal.SIGCHLD, signal.SIG_IGN)

        self.expect(("get_spacegroup", "4", "0.1", FCC4), FM3M, 0, preexec_fn=ignore_sigchld)
        self.expect(("to_primitive_cell", "4", "0.1", FCC4), FCC_PRIMITIVE_REPORT, 0,
                    preexec_fn=ignore_sigchld)

    def test_caller_that_closed_stdin_and_stderr(self):
        def close_stdin_and_stderr():
            os.close(0)
            os.close(2)

        result = self.run_program("get_spacegroup", "4", "0.1", FCC4,
                                  preexec_fn=close_stdin_and_stderr)
        self.assertEqual((result.stdout, result.status), (FM3M, 0))

    def test_other_jobs_at_the_crashing_tolerance(self):
        self.expect(("get_spacegroup", "4", "1.5", FCC4), FM3M, 0)
        self.expect(("to_standard_cell", "4", "1.5", FCC4), FCC_STANDARD_REPORT, 0)

    def test_degenerate_cells(self):
        cells = {
            "zero lattice": "0 0 0\n0 0 0\n0 0 0\n1 0 0 0\n",
            "flat lattice": "1 0 0\n1 0 0\n0 0 1\n1 0 0 0\n",
            "nan lattice": "nan 0 0\n0 1 0\n0 0 1\n1 0 0 0\n",
            "infinite coordinate": "1 0 0\n0 1 0\n0 0 1\n1 inf 0 0\n",
            "atoms on one site": "1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n1 0 0 0\n",
        }
        for name, text in cells.items():
            path = self.write("bad.cell", text)
            count = str(len(text.splitlines()) - 3)
            for job in JOBS:
                with self.subTest(cell=name, job=job):
                    self.expect((job, count, "0.01", path), SPGLIB_ERROR, 1)


class SignalTest(LantrixTest):
    def start(self, *args, stdout=subprocess.PIPE):
        process = subprocess.Popen([self.exe, *args], cwd=self.cwd, text=True,
                                   stdout=stdout, stderr=subprocess.PIPE)
        self.addCleanup(process.__exit__, None, None, None)
        self.addCleanup(process.kill)
        return process

    def start_slow_search(self):
        """Starts a search that keeps spglib busy for most of a minute, and
        returns once it has begun."""
        path = os.path.join(self.new_cwd(), "slow.cell")
        os.mkfifo(path)
        process = self.start("get_spacegroup", "1", "0", path)
        with open(path, "w") as pipe:  # waits until lantrix opens it
            pipe.write("47483647 0 0\n0 4 0\n0 0 4\n1 0 0 0\n")
        time.sleep(0.5)
        return process

    def test_stopping_lantrix_closes_its_output(self):
        for number in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=number.name):
                process = self.start_slow_search()
                process.send_signal(number)
                self.assertEqual(process.communicate(timeout=10), ("", ""))
                self.assertEqual(process.returncode, -number)

    def test_fatal_signal_inside_spglib_is_its_failure(self):
        for number in (signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL,
                       signal.SIGABRT):
            with self.subTest(signal=number.name):
                process = self.start_slow_search()
                process.send_signal(number)
                self.assertEqual(process.communicate(timeout=10), ("#error in spblib.\n", ""))
                self.assertEqual(process.returncode, 1)

    def test_fatal_signal_after_spglib_is_not_blamed_on_it(self):
        # The report outgrows the pipe, which holds lantrix in the middle of it.
        atoms = "".join(f"{n} {n / 200} 0 0\n" for n in range(200))
        path = self.write("long.cell", "400 0 0\n0 4 0\n0 0 5\n" + atoms)
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
        process = self.start("to_standard_cell", "200", "1e-3", path, stdout=write_end)
        os.close(write_end)
        with open(read_end, "rb", buffering=0) as report:
            self.assertEqual(report.read(2), b"1\n")
            process.send_signal(signal.SIGABRT)
            self.assertNotIn(b"#", report.readall())
        self.assertEqual(process.wait(), -signal.SIGABRT)


class LostOutputTest(LantrixTest):
    def test_failing_standard_output_is_told_on_standard_error(self):
        def redirect(path):
            os.dup2(os.open(path, os.O_WRONLY | os.O_CREAT), 1)

        def size_limit(action):
            signal.signal(signal.SIGXFSZ, action)
            redirect("report.txt")
            harness.limit_file_size(10)

        outputs = {
            "full disk": lambda: redirect("/dev/full"),
            "closed": lambda: os.close(1),
            "file-size limit": lambda: size_limit(signal.SIG_DFL),
            "file-size limit, SIGXFSZ ignored": lambda: size_limit(signal.SIG_IGN),
        }
        runs = [(job, "4", "0.1", FCC4) for job in JOBS] + [
            ("get_spacegroup", "0", "0.1", FCC4),  # a failure line
            ("to_primitive_cell", "4", "1.5", FCC4),  # the line after a crash
        ]
        for name, break_output in outputs.items():
            for args in runs:
                with self.subTest(name, args=args):
                    result = self.run_program(*args, preexec_fn=break_output)
                    self.assertEqual((result.stderr, result.status),
                                     ("#cannot write to standard output.\n", 1))


class MemoryLimitTest(LantrixTest):
    """Runs under a 1 GiB address-space limit, which the arrays for the
    largest counts (tens of GiB) cannot fit in."""

    LIMIT = 1 << 30

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if sanitized(cls.exe):
            raise unittest.SkipTest(
                "the sanitizers' shadow memory does not fit an address-space limit")

    def limit(self):
        resource.setrlimit(resource.RLIMIT_AS, (self.LIMIT, self.LIMIT))

    def test_largest_counts(self):
        cases = [
            ("get_spacegroup", "2147483647"),
            ("to_primitive_cell", "2147483647"),
            ("to_standard_cell", "536870911"),
        ]
        for job, count in cases:
            with self.subTest(job=job):
                self.expect((job, count, "0.1", FCC4), ["#cannot allocate memory."], 1,
                            preexec_fn=self.limit)


class ReaderTest(LantrixTest):
    def test_accepted_layouts(self):
        bcc_signs = "-2.0 2.0 2.0\n2.0-2.0 2.0\n2.0 2.0-2.0\n1 0 0 0\n"
        # A type field of 2.5 is read as type 2 followed by x = .5; read any
        # other way the second atom would not sit at the cube's centre.
        cscl_prefix = "3 0 0\n0 3 0\n0 0 3\n1 0 0 0\n2.5 0.5 0.5 9\n"
        pm3m = spacegroup_report(221, "P m -3 m", "-P 4 2 3", "Oh^1")
        cases = {
            "no final newline": (FCC4_TEXT.rstrip("\n"), 4, FM3M),
            "CR LF line ends": (FCC4_TEXT.replace("\n", "\r\n"), 4, FM3M),
            "blanks and tabs": (
                FCC4_TEXT.replace("0 ", "0 \t  ").replace("\n", "\n \t"), 4, FM3M),
            "text after the fields": (
                FCC4_TEXT.replace(".0\n", ".0 7.5 # vector\n").replace(
                    "5\n", "5 2 oxygen\n"), 4, FM3M),
            "lines after the last atom": (
                FCC4_TEXT + "2 0.25 0.25 0.25\nnot an atom\n\n", 4, FM3M),
            # Three of the four fcc atoms: the missing corner leaves a
            # simple cubic crystal.
            "atoms beyond the count": (FCC4_TEXT, 3, pm3m),
            "exponents and signs": (
                FCC4_TEXT.replace("4.0", "+4e0").replace("0.5", "5E-1"), 4, FM3M),
            "negative types, coordinates outside the cell": (
                FCC4_TEXT.replace("\n1 0.0", "\n-3 1.0").replace("\n1 0.5", "\n-3 -0.5"),
                4, FM3M),
            "a sign starts the next number": (bcc_signs, 1, IM3M),
            "integer prefix of the type field": (cscl_prefix, 2, pm3m),
        }
        for name, (text, count, report) in cases.items():
            with self.subTest(name):
                path = self.write("in.cell", text)
                self.expect(("get_spacegroup", str(count), "1e-3", path), report, 0)

    def test_refused_lines(self):
        lines = FCC4_TEXT.splitlines(keepends=True)

        def replaced(index, line):
            return "".join(lines[:index] + [line] + lines[index + 1:])

        def inserted(index, line):
            return "".join(lines[:index] + [line] + lines[index:])

        lattice = "#cannot read lattice:"
        atom = "#cannot read atom:"
        cases = {
            "comment before the lattice": (inserted(0, "# fcc\n"), 4, lattice, 0),
            "blank second line": (inserted(1, "\n"), 4, lattice, 1),
            "white space third line": (inserted(2, " \t \r\n"), 4, lattice, 2),
            "commas in a lattice line": (replaced(0, "4.0,0.0,0.0\n"), 4, lattice, 0),
            "two numbers in a lattice line": (replaced(1, "0.0 4.0\n"), 4, lattice, 1),
            "element symbol as type": (replaced(3, "Si 0.0 0.0 0.0\n"), 4, atom, 0),
            "three fields in an atom line": (replaced(4, "1 0.0 0.5\n"), 4, atom, 1),
            "blank line among the atoms": (inserted(5, "\n"), 4, atom, 2),
            "empty file": ("", 4, lattice, 0),
            "file ends in the lattice": ("".join(lines[:2]), 4, lattice, 2),
            "file ends in the atoms": ("".join(lines[:5]), 4, atom, 2),
            "count beyond the atom lines": (FCC4_TEXT, 5, atom, 4),
            "type beyond the int range": (replaced(5, "4294967297 0.5 0.0 0.5\n"), 4, atom, 2),
        }
        for name, (text, count, failure, index) in cases.items():
            path = self.write("in.cell", text)
            for job in JOBS:
                with self.subTest(name, job=job):
                    self.expect((job, str(count), "0.1", path),
                                [failure, str(index), "#error in reading."], 1)

    def test_paths_that_give_no_lines(self):
        folder = os.path.join(self.cwd, "folder.cell")
        os.mkdir(folder)
        cases = [
            ("/no/such/file.cell", ["#cannot open file:", "/no/such/file.cell"]),
            ("", ["#cannot open file:", ""]),
            ("missing.cell", ["#cannot open file:", "missing.cell"]),
            # A folder opens but yields no line.
            (folder, ["#cannot read lattice:", "0"]),
            # Nor does an endless stream: its first line is refused as too
            # long before it can use up memory.
            ("/dev/zero", ["#cannot read lattice:", "0"]),
        ]
        for path, lines in cases:
            for job in JOBS:
                with self.subTest(path=path, job=job):
                    self.expect((job, "4", "0.1", path), lines + ["#error in reading."], 1)


if __name__ == "__main__":
    harness.main()
