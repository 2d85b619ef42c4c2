"""quorbel's command line: every misuse, the SD file test, the option forms
and the result line, as a user at a shell meets them."""

import os

import harness

USAGE = (
    'Usage: quorbel.exe <--sdf input_file | --smiles input_SMILES_string> '
    '[-ff "MMFF94s" | "UFF"].\n'
)
REQUIRED = "--sdf or --smiles are required.\n"
ACETANILIDE = "CC(=O)Nc1ccccc1"


class CommandLineOutcomes(harness.ProgramTest):
    PROGRAM = "quorbel"

    def folder_with_empty_sdf(self):
        """A fresh working folder holding an empty in.sdf, which passes the
        SD file test."""
        cwd = self.new_cwd()
        open(os.path.join(cwd, "in.sdf"), "w").close()
        return cwd

    def test_misuse_and_file_test(self):
        # (arguments, standard output, libc diagnostic expected, status)
        cases = [
            ([], USAGE, False, 1),
            (["--bogus", "--smiles", "C"], USAGE, True, 1),
            (["-ff", "MMFF94s", "--smiles", "C"], USAGE, True, 1),
            (["-x"], USAGE, True, 1),
            (["--s", "C"], USAGE, True, 1),
            (["--sdf"], USAGE, True, 1),
            (["--smiles"], USAGE, True, 1),
            (["-a"], USAGE, True, 1),
            (["--smiles", "C", "--sdf", "in.sdf"], USAGE, False, 1),
            (["--sdf", "in.sdf", "--smiles", "C"], USAGE, False, 1),
            (["-bC", "-ain.sdf"], USAGE, False, 1),
            # "--ff" takes no option word as its name: "--sdf" stays an option
            (["--smiles", "C", "--ff", "--sdf", "in.sdf"], USAGE, False, 1),
            (["word"], REQUIRED + USAGE, False, 1),
            (["--ff", "MMFF94s"], REQUIRED + USAGE, False, 1),
            (["-", "--ff="], REQUIRED + USAGE, False, 1),
            (["--", "--smiles", "C"], REQUIRED + USAGE, False, 1),
            (["--sdf", "missing.sdf"],
             "Error! Filename:missing.sdf does not exist.\n", False, 1),
            (["--sdf="], "Error! Filename: does not exist.\n", False, 1),
            (["--sdf", "--smiles", "C"],
             "Error! Filename:--smiles does not exist.\n", False, 1),
            (["--sdf", "missing.sdf", "--bogus"], USAGE, True, 1),
            (["--sdf", "in.sdf", "--sdf", "missing.sdf"],
             "Error! Filename:missing.sdf does not exist.\n", False, 1),
        ]
        for args, stdout, diagnostic, status in cases:
            with self.subTest(args=args):
                result = self.run_program(*args, cwd=self.folder_with_empty_sdf())
                self.assertEqual(result.stdout, stdout)
                self.assertEqual(result.status, status)
                if diagnostic:
                    self.assertTrue(result.stderr.startswith(self.exe + ":"),
                                    result.stderr)
                else:
                    self.assertEqual(result.stderr, "")
                self.assertEqual(result.files(), ["in.sdf"])

    def test_usage_text_ignores_program_name(self):
        result = self.run_program(argv0="some-other-name")
        self.assertEqual((result.stdout, result.status), (USAGE, 1))

    def test_runs_and_result_line(self):
        # (arguments, standard output); every run ends with status 0
        cases = [
            (["--smiles", "C"], "1\n"),
            (["stray", "--smiles", "C", "words", "-"], "1\n"),
            (["--sm", "C"], "1\n"),
            (["-bC"], "1\n"),
            (["-b", "C", "-c"], "1\n"),
            (["--smiles", ""], "molecule has no atoms\n-1\n"),
            (["--sdf", "in.sdf"], "Invalid input file in.sdf\n-1\n"),
            (["--sdf", "missing.sdf", "--sdf", "in.sdf"],
             "Invalid input file in.sdf\n-1\n"),
        ]
        for args, stdout in cases:
            with self.subTest(args=args):
                result = self.run_program(*args, cwd=self.folder_with_empty_sdf())
                self.assertEqual(result.stdout, stdout)
                self.assertEqual(result.stderr, "")
                self.assertEqual(result.status, 0)

    def test_last_smiles_counts(self):
        result = self.run_program("--smiles", "CCCC", "--smiles", "C")
        self.assertEqual(result.stdout, "1\n")
        counts = result.read("rdkit_velmora_1.sdf").splitlines()[3]
        self.assertEqual(counts.split()[:2], ["5", "4"])  # methane, with Hs


class ForceFieldOption(harness.ProgramTest):
    """Only the exact name MMFF94s selects MMFF94s; everything else is UFF.
    The written file tells which force field moved the atoms."""

    PROGRAM = "quorbel"

    def output_for(self, *args):
        cwd = self.new_cwd()
        result = self.run_program("--smiles", ACETANILIDE, *args, cwd=cwd)
        self.assertEqual((result.stdout, result.status), ("1\n", 0))
        return result.read("rdkit_velmora_1.sdf")

    def test_name_forms(self):
        uff = self.output_for()
        mmff = self.output_for("--ff=MMFF94s")
        self.assertNotEqual(uff, mmff)
        cases = [
            (["--ff", "MMFF94s"], mmff),
            (["--f", "MMFF94s"], mmff),
            (["-cMMFF94s"], mmff),
            (["-c", "MMFF94s"], mmff),
            (["stray", "--ff", "MMFF94s", "words"], mmff),
            (["--ff", "MMFF94s", "--ff"], mmff),
            (["--ff", "UFF", "--ff=MMFF94s"], mmff),
            (["--ff"], uff),
            (["--ff", "UFF"], uff),
            (["--ff", "mmff94s"], uff),
            (["--ff", "MMFF94S"], uff),
            (["--ff", "MMFF94"], uff),
            (["--ff", "MMFF94s "], uff),
            (["--ff", ""], uff),
            (["--ff="], uff),
            (["--ff", "-", "MMFF94s"], uff),
            (["--ff=MMFF94s", "--ff", ""], uff),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(self.output_for(*args), expected)


if __name__ == "__main__":
    harness.main()
