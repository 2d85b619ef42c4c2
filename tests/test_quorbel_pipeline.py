"""quorbel's input paths and conformer pipeline with the real RDKit: the SD
and SMILES roads, the stop at the first failing molecule, every failure of
the pipeline, the output files and their determinism."""

import os
import signal
import subprocess

import harness

ACETANILIDE = "CC(=O)Nc1ccccc1"
IBUPROFEN = "CC(C)Cc1ccc(cc1)C(C)C(=O)O"
QUININE = "COc1ccc2nccc([C@@H](O)[C@@H]3C[C@@H]4CCN3C[C@@H]4C=C)c2c1"
CHOLESTEROL = "CC(C)CCC[C@@H](C)[C@H]1CC[C@H]2[C@@H]3CC=C4C[C@@H](O)CC[C@]4(C)[C@H]3CC[C@]12C"


def record(title, atoms, bonds, data=()):
    """One SD record; atoms are (symbol, x, y), bonds (from, to, order)."""
    lines = [title, "  handmade", ""]
    lines.append(f"{len(atoms):3d}{len(bonds):3d}  0  0  0  0  0  0  0  0999 V2000")
    for symbol, x, y in atoms:
        lines.append(f"{x:10.4f}{y:10.4f}{0:10.4f} {symbol:<3} 0  0  0  0  0  0  0  0  0  0  0  0")
    for first, second, order in bonds:
        lines.append(f"{first:3d}{second:3d}{order:3d}  0")
    lines.append("M  END")
    for name, value in data:
        lines += [f"> <{name}>", value, ""]
    lines.append("$$$$")
    return "\n".join(lines) + "\n"


ETHANOL = record("ethanol", [("C", 0, 0), ("C", 1.5, 0), ("O", 2.2, 1.2)],
                 [(1, 2, 1), (2, 3, 1)])
EMPTY = record("no atoms", [], [])
# A carbon with five carbon neighbours: sanitisation refuses it.
PENTAVALENT = record("five bonds", [("C", 0, 0)] + [("C", i, 1) for i in range(5)],
                     [(1, i, 1) for i in range(2, 7)])
ETHANOL_MOL_FILE = ETHANOL.replace("$$$$\n", "")


def ethanol_with(text):
    """The ethanol record with one data item."""
    return f"{ETHANOL_MOL_FILE}> <note>\n{text}\n\n$$$$\n"


class SmilesRoad(harness.ProgramTest):
    PROGRAM = "quorbel"

    def test_success_writes_hydrogen_complete_3d_record(self):
        result = self.run_program("--smiles", ACETANILIDE + " acetanilide")
        self.assertEqual((result.stdout, result.stderr, result.status), ("1\n", "", 0))
        self.assertEqual(result.files(), ["rdkit_velmora_1.sdf"])
        lines = result.read("rdkit_velmora_1.sdf").splitlines()
        self.assertEqual(lines[0], "acetanilide")
        self.assertIn("3D", lines[1])
        self.assertEqual(lines[3].split()[:2], ["19", "19"])  # C8H9NO
        self.assertEqual(lines[-1], "$$$$")
        atoms = [line.split() for line in lines[4:23]]
        self.assertEqual(sum(a[3] == "H" for a in atoms), 9)
        self.assertTrue(any(float(a[2]) != 0.0 for a in atoms), "not 3D")

    def test_failures(self):
        # (SMILES text, standard output); the status is 0 and no file is left
        cases = [
            ("", "molecule has no atoms\n-1\n"),
            ("C(C)(C)(C)(C)C",
             "Explicit valence for atom # 0 C, 5, is greater than permitted\n-1\n"),
            ("C1CC", "Error! SMILES string could not be parsed.\n-1\n"),
            ("CC(C", "Error! SMILES string could not be parsed.\n-1\n"),
            (" CCO ethanol", "Error! SMILES string could not be parsed.\n-1\n"),
            ("CCO |bogus", "failure parsing CXSMILES extensions\n-1\n"),
            ("[C@@H]12C[C@H]1C2", "EmbedMolecule ERROR \n-1\n"),
        ]
        for smiles, stdout in cases:
            with self.subTest(smiles=smiles):
                result = self.run_program("--smiles", smiles, cwd=self.new_cwd())
                self.assertEqual((result.stdout, result.stderr, result.status),
                                 (stdout, "", 0))
                self.assertEqual(result.files(), [])

    def test_mmff94s_cannot_type_molecule(self):
        # MMFF has no type for boron, nor for a hydrogen with two bonds: no
        # line of its own, result -1, no file. UFF writes them all.
        bridged = self.run_program("--smiles", "O[H-]O").read("rdkit_velmora_1.sdf")
        cases = [
            ("--smiles", "B(F)(F)F"),
            ("--smiles", "O[H-]O"),
            ("--smiles", "CCO.C[2H-]C"),
            ("--smiles", "O[H]->O"),
            ("--sdf", self.write("bridged.sdf", bridged)),
        ]
        for args in cases:
            with self.subTest(args=args):
                result = self.run_program(*args, "--ff", "MMFF94s", cwd=self.new_cwd())
                self.assertEqual((result.stdout, result.status), ("-1\n", 0))
                self.assertEqual(result.files(), [])
                result = self.run_program(*args, cwd=self.new_cwd())
                self.assertEqual(result.stdout, "1\n")

    def test_failure_leaves_existing_file_alone_and_success_replaces_it(self):
        self.write("rdkit_velmora_1.sdf", "from an earlier run\n")
        result = self.run_program("--smiles", "[C@@H]12C[C@H]1C2")
        self.assertEqual(result.stdout, "EmbedMolecule ERROR \n-1\n")
        self.assertEqual(result.read("rdkit_velmora_1.sdf"), "from an earlier run\n")
        result = self.run_program("--smiles", "C")
        self.assertEqual(result.stdout, "1\n")
        self.assertTrue(result.read("rdkit_velmora_1.sdf").endswith("$$$$\n"))


class Structures(harness.ProgramTest):
    """What the written coordinates mean, whatever their last digits are."""

    PROGRAM = "quorbel"

    def build(self, *args):
        result = self.run_program(*args)
        self.assertEqual(result.stdout, "1\n")
        return result.read("rdkit_velmora_1.sdf")

    def check(self, *question):
        return subprocess.check_output(
            [harness.program("structure_check"), "rdkit_velmora_1.sdf", *question],
            cwd=self.cwd, text=True).split()

    def distance_from_minimum(self, force_field):
        return float(self.check("minimum", force_field)[0])

    def test_coordinates_are_a_minimum_of_the_chosen_force_field(self):
        # Both molecules need well over 100 iterations and under 1000.
        for smiles in (IBUPROFEN, CHOLESTEROL):
            for force_field in ("UFF", "MMFF94s"):
                with self.subTest(smiles=smiles, force_field=force_field):
                    self.build("--smiles", smiles, "--ff", force_field)
                    self.assertLess(self.distance_from_minimum(force_field), 0.01)

    def test_mmff94s_output_is_not_an_mmff94_minimum(self):
        # The anilide's planar nitrogen is where MMFF94 and MMFF94s differ.
        self.build("--smiles", ACETANILIDE, "--ff", "MMFF94s")
        self.assertLess(self.distance_from_minimum("MMFF94s"), 0.01)
        self.assertGreater(self.distance_from_minimum("MMFF94"), 0.05)

    def test_stereocentres_are_the_inputs(self):
        for smiles in (QUININE, CHOLESTEROL):
            with self.subTest(smiles=smiles):
                written = self.build("--smiles", smiles)
                self.assertEqual(*self.check("stereo", smiles))
                self.build("--sdf", self.write("input.sdf", written))
                self.assertEqual(*self.check("stereo", smiles))

    def test_hydrogens_follow_the_heavy_atoms_in_their_order(self):
        # Methanol with two of its hydrogens given, the hydroxyl one first.
        methanol = record("methanol", [("H", 0, 0), ("C", 2, 1), ("H", 3, 1), ("O", 1, 0)],
                          [(1, 4, 1), (2, 3, 1), (2, 4, 1)])
        lines = self.build("--sdf", self.write("input.sdf", methanol)).splitlines()
        self.assertEqual([line.split()[3] for line in lines[4:10]], list("COHHHH"))
        bonds = sorted(sorted(map(int, line.split()[:2])) for line in lines[10:15])
        self.assertEqual(bonds, [[1, 2], [1, 3], [1, 4], [1, 5], [2, 6]])


class SdRoad(harness.ProgramTest):
    PROGRAM = "quorbel"

    def run_sd(self, text, *args):
        path = self.write("input.sdf", text)
        return self.run_program("--sdf", path, *args)

    def test_example_file_in_order(self):
        source = os.path.join(harness.EXAMPLES, "drugs.sdf")
        result = self.run_program("--sdf", source)
        self.assertEqual((result.stdout, result.stderr, result.status), ("4\n", "", 0))
        names = [f"rdkit_velmora_{n}.sdf" for n in range(1, 5)]
        self.assertEqual(result.files(), sorted(names))
        titles = [result.read(name).splitlines()[0] for name in names]
        self.assertEqual(titles, ["aspirin", "paracetamol", "ibuprofen", "diazepam"])
        mtimes = [os.stat(os.path.join(self.cwd, n)).st_mtime_ns for n in names]
        self.assertEqual(mtimes, sorted(mtimes))

    def test_title_and_data_items_travel_but_not_input_coordinates(self):
        methanol = record("methanol-record", [("C", 0, 0), ("O", 0, 0)], [(1, 2, 1)],
                          data=[("ID", "ABC-1"), ("note", "two words")])
        result = self.run_sd(methanol)
        self.assertEqual(result.stdout, "1\n")
        text = result.read("rdkit_velmora_1.sdf")
        lines = text.splitlines()
        self.assertEqual(lines[0], "methanol-record")
        self.assertIn(">  <ID>  (1) \nABC-1\n\n>  <note>  (1) \ntwo words\n\n$$$$\n", text)
        coordinates = [line.split()[:3] for line in lines[4:10]]
        self.assertEqual(len(coordinates), 6)  # CH3OH
        self.assertNotIn(["0.0000", "0.0000", "0.0000"], coordinates[:2])

    def test_stops_at_first_failing_molecule(self):
        # Record 3 is never read: its old output file stays as it was.
        self.write("rdkit_velmora_3.sdf", "from an earlier run\n")
        cases = [
            (EMPTY, "molecule has no atoms\n"),
            (PENTAVALENT, "Error! SD record 2 could not be read or sanitized.\n"),
            (record("truncated", [("C", 0, 0)], []).replace("M  END\n", ""),
             "Error! SD record 2 could not be read or sanitized.\n"),
        ]
        for second, line in cases:
            with self.subTest(line=line):
                for stale in ("rdkit_velmora_1.sdf", "rdkit_velmora_2.sdf"):
                    if os.path.exists(os.path.join(self.cwd, stale)):
                        os.remove(os.path.join(self.cwd, stale))
                result = self.run_sd(ETHANOL + second + ETHANOL)
                self.assertEqual((result.stdout, result.status), (line + "-1\n", 0))
                self.assertEqual(result.files(), ["input.sdf", "rdkit_velmora_1.sdf",
                                                  "rdkit_velmora_3.sdf"])
                self.assertEqual(result.read("rdkit_velmora_3.sdf"), "from an earlier run\n")

    def test_file_edge_cases(self):
        # (file content, standard output)
        cases = [
            ("", "Invalid input file {path}\n-1\n"),
            ("\n\n", "0\n"),
            (ETHANOL + "\n\n\n\n\n", "1\n"),
            (ETHANOL * 2, "2\n"),
        ]
        for text, stdout in cases:
            with self.subTest(text=text[:20]):
                self.cwd = self.new_cwd()
                path = self.write("input.sdf", text)
                result = self.run_program("--sdf", path)
                self.assertEqual((result.stdout, result.status),
                                 (stdout.format(path=path), 0))

    def test_records_that_the_reader_passes_over_fail_the_run(self):
        unended_item = ethanol_with("text").replace("text\n\n", "text\n")
        # name: (file content, records read, mol blocks in the file)
        cases = {
            # The item swallows all up to a blank line, such as a blank comment.
            "no blank line before $$$$": (unended_item * 6, 3, 6),
            "nor anywhere": (unended_item.replace("\n\n", "\ncomment\n") * 6, 1, 6),
            "unended item, CR LF": ((unended_item * 2).replace("\n", "\r\n"), 1, 2),
            "blank lines between records": (ETHANOL * 3 + "\n" * 4 + ETHANOL * 3, 3, 6),
            "blank lines first": ("\n" * 4 + ETHANOL, 0, 1),
            "joined mol files": (ETHANOL_MOL_FILE * 3, 1, 3),
            "joined, no final newline": ((ETHANOL_MOL_FILE * 2).rstrip(), 1, 2),
            "joined, no version tag": (ETHANOL_MOL_FILE.replace(" V2000", "") * 2, 1, 2),
            "joined, with data items": (ethanol_with("text").replace("$$$$\n", "") * 2, 1, 2),
            "CR alone as line end": ((ETHANOL * 2).replace("\n", "\r"), 0, 2),
        }
        for name, (text, read, held) in cases.items():
            with self.subTest(name):
                self.cwd = self.new_cwd()
                result = self.run_sd(text)
                self.assertEqual(
                    (result.stdout, result.status),
                    (f"Error! Only {read} of the {held} mol blocks in the SD file "
                     "could be read.\n-1\n", 0))
                written = [f"rdkit_velmora_{n + 1}.sdf" for n in range(read)]
                self.assertEqual(result.files(), ["input.sdf"] + written)

    def test_flaws_that_lose_no_molecule_succeed(self):
        quoted_block = ethanol_with(ETHANOL_MOL_FILE.rstrip())
        # name: (file content, result)
        cases = {
            "junk after the last record": (ETHANOL * 2 + "junk\nM  END\n", 2),
            "doubled last $$$$": (ETHANOL * 2 + "$$$$\n", 2),
            "missing last $$$$": (ETHANOL + ETHANOL_MOL_FILE, 2),
            "single mol file": (ETHANOL_MOL_FILE, 1),
            "only blank lines": ("\n" * 9, 0),
            "M  END as title": (ETHANOL.replace("ethanol", "M  END"), 1),
            "M  END in a data item": (ethanol_with("123456\nM  END") * 2, 2),
            "M  END in its second paragraph": (ethanol_with("text\n\nM  END"), 1),
            "mol block in a data item": (quoted_block * 2, 2),
            "the same with CR LF": ((quoted_block * 2).replace("\n", "\r\n"), 2),
        }
        for name, (text, count) in cases.items():
            with self.subTest(name):
                result = self.run_sd(text)
                self.assertEqual((result.stdout, result.status), (f"{count}\n", 0))

    def test_output_file_as_the_input_again(self):
        self.write("rdkit_velmora_1.sdf", ETHANOL)
        for _ in range(2):
            result = self.run_program("--sdf", "rdkit_velmora_1.sdf")
            self.assertEqual((result.stdout, result.status), ("1\n", 0))

    def test_named_pipe_is_not_opened_again(self):
        # Once the writer has left, a further open would wait forever.
        self.TIMEOUT = 20
        os.mkfifo(os.path.join(self.cwd, "pipe.sdf"))
        writer = subprocess.Popen("(sleep 2; echo) > pipe.sdf", shell=True, cwd=self.cwd)
        self.addCleanup(writer.wait)
        self.addCleanup(writer.kill)
        result = self.run_program("--sdf", "pipe.sdf")
        self.assertEqual((result.stdout, result.status), ("0\n", 0))

    def test_directory_as_input(self):
        folder = os.path.join(self.cwd, "folder")
        os.mkdir(folder)
        result = self.run_program("--sdf", folder)
        self.assertEqual((result.stdout, result.status),
                         (f"Invalid input file {folder}\n-1\n", 0))

    def test_two_digit_molecule_numbers(self):
        result = self.run_sd(ETHANOL * 10)
        self.assertEqual(result.stdout, "10\n")
        self.assertIn("rdkit_velmora_10.sdf", result.files())
        self.assertNotIn("rdkit_velmora_01.sdf", result.files())

    def test_force_field_reaches_every_record(self):
        result = self.run_sd(ETHANOL + record("borane", [("B", 0, 0)], []),
                             "--ff", "MMFF94s")
        self.assertEqual(result.stdout, "-1\n")
        self.assertEqual(result.files(), ["input.sdf", "rdkit_velmora_1.sdf"])


class OutputFiles(harness.ProgramTest):
    PROGRAM = "quorbel"

    def test_same_input_gives_identical_files(self):
        source = os.path.join(harness.EXAMPLES, "drugs.sdf")
        for args in ([], ["--ff", "MMFF94s"]):
            with self.subTest(args=args):
                runs = []
                for _ in range(2):
                    result = self.run_program("--sdf", source, *args, cwd=self.new_cwd())
                    self.assertEqual(result.stdout, "4\n")
                    runs.append({n: result.read(n) for n in result.files()})
                self.assertEqual(runs[0], runs[1])

    def test_folder_in_place_of_output_file(self):
        os.mkdir(os.path.join(self.cwd, "rdkit_velmora_1.sdf"))
        result = self.run_program("--smiles", "C")
        self.assertEqual((result.stdout, result.status),
                         ("Bad output file rdkit_velmora_1.sdf\n-1\n", 0))

    def test_record_that_cannot_be_stored_fails(self):
        def small_disk():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            harness.limit_file_size(300)

        path = self.write("input.sdf", ETHANOL * 2)
        result = self.run_program("--sdf", path, preexec_fn=small_disk)
        self.assertEqual(
            (result.stdout, result.status),
            ("Error! Filename:rdkit_velmora_1.sdf could not be written.\n-1\n", 0))
        self.assertNotIn("rdkit_velmora_2.sdf", result.files())


if __name__ == "__main__":
    harness.main()
