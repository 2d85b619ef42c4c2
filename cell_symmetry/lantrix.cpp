// lantrix: space group, primitive cell or conventional standard cell of one
// periodic crystal cell, found by spglib.
//
//   lantrix <job> <atom count> <symmetry tolerance> <cell file>
//
// Every failure is a line beginning with "#" on standard output, followed by
// a line with the offending value where one belongs, and exit status 1. Only
// a failure of standard output itself is told on standard error.

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include <spglib.h>

namespace {

// No line of a cell file comes near this; a longer one (an endless stream
// such as /dev/zero) is refused before it can use up memory.
constexpr std::size_t kMaxLineLength = 1 << 20;

// A conventional cell holds at most this many primitive cells (face-centred).
constexpr int kMaxCellGrowth = 4;

constexpr std::array kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

constexpr std::string_view kSpglibFailure = "#error in spblib.";
constexpr std::string_view kOutputFailure = "#cannot write to standard output.";

// Prints a failure line, then its value line if it has one, and returns the
// status of a failure.
template <typename... Value>
int fail(std::string_view failure, const Value&... value) {
  std::cout << failure << std::endl;
  ((std::cout << value << std::endl), ...);
  return 1;
}

// Writes a line without stdio, so that a signal handler may call it. False
// unless all of it was written.
bool write_line(int fd, std::string_view text) {
  const ssize_t length = text.size();
  return write(fd, text.data(), length) == length && write(fd, "\n", 1) == 1;
}

[[noreturn]] void exit_after_spglib_crash(int /*signal*/) {
  if (!write_line(STDOUT_FILENO, kSpglibFailure)) {
    write_line(STDERR_FILENO, kOutputFailure);
  }
  _exit(1);
}

// Returns the result of `spglib_call`. spglib crashes on some failures instead
// of returning (converting to the primitive cell at a tolerance above 1, for
// one), so during the call, and no longer, a fatal signal ends the program
// like any other failure of the library.
template <typename Call>
auto with_crash_handler(Call spglib_call) {
  struct sigaction on_crash = {};
  on_crash.sa_handler = exit_after_spglib_crash;
  struct sigaction previous[kFatalSignals.size()];
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    sigaction(kFatalSignals[i], &on_crash, &previous[i]);
  }
  const auto result = spglib_call();
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    sigaction(kFatalSignals[i], &previous[i], /*oldact=*/nullptr);
  }
  return result;
}

// Reads the next line into `str`, without its newline; the last line counts
// even without one. False at the end of the file, after a read error, or
// for a line longer than kMaxLineLength.
bool read_line(std::ifstream& ifs, std::string& str) {
  str.clear();
  char c;
  while (ifs.get(c)) {
    if (c == '\n') {
      return true;
    }
    if (str.size() == kMaxLineLength) {
      return false;
    }
    str.push_back(c);
  }
  return !str.empty() && !ifs.bad();
}

// Scans an atom line as "%d %lf %lf %lf" does, except that a type beyond
// the int range is refused rather than wrapped.
bool scan_atom(const std::string& str, int& k, double& x, double& y,
               double& z) {
  const char* text = str.c_str();
  char* rest = nullptr;
  errno = 0;
  const long type = std::strtol(text, &rest, /*base=*/10);
  if (rest == text || errno == ERANGE || type < INT_MIN || type > INT_MAX) {
    return false;
  }
  k = static_cast<int>(type);
  return std::sscanf(rest, "%lf %lf %lf", &x, &y, &z) == 3;
}

// Reads three lattice lines (line i becomes column i of `lattice`) and then
// `num_atom` atom lines. A line that is missing, because the file ends early
// or cannot be read at all (a folder, say), is refused like a line that does
// not scan. Lines after the last atom line are never read.
int read_cell(const char* fname, double lattice[3][3], int types[],
              double position[][3], int num_atom) {
  std::ifstream ifs(fname);
  if (!ifs) {
    return fail("#cannot open file:", fname);
  }
  std::string str;
  for (int i = 0; i < 3; ++i) {
    double x, y, z;
    if (!read_line(ifs, str) ||
        std::sscanf(str.c_str(), "%lf %lf %lf", &x, &y, &z) != 3) {
      return fail("#cannot read lattice:", i);
    }
    lattice[0][i] = x;
    lattice[1][i] = y;
    lattice[2][i] = z;
  }
  for (int j = 0; j < num_atom; ++j) {
    int k;
    double x, y, z;
    if (!read_line(ifs, str) || !scan_atom(str, k, x, y, z)) {
      return fail("#cannot read atom:", j);
    }
    types[j] = k;
    position[j][0] = x;
    position[j][1] = y;
    position[j][2] = z;
  }
  return 0;
}

void show_cell(double lattice[3][3], const int types[], double position[][3],
               int num_atom) {
  std::printf("%d\n", 1);
  std::puts("- Lattice :");
  for (int i = 0; i < 3; ++i) {
    std::printf("%24.15e %24.15e %24.15e\n", lattice[0][i], lattice[1][i],
                lattice[2][i]);
  }
  std::printf("- Number of Atoms    : %d\n", num_atom);
  std::puts("- Positions of Atoms :");
  for (int i = 0; i < num_atom; ++i) {
    std::printf("%d %24.15e %24.15e %24.15e\n", types[i], position[i][0],
                position[i][1], position[i][2]);
  }
}

// The two cell jobs: read the cell into arrays with room for `capacity`
// atoms, standardise it in place and print the new cell.
int standardized_cell_job(const char* fname, int num_atom, int capacity,
                          bool to_primitive, double symprec) {
  double lattice[3][3];
  const std::unique_ptr<int[]> types(new int[capacity]);
  const std::unique_ptr<double[][3]> position(new double[capacity][3]);
  if (read_cell(fname, lattice, types.get(), position.get(), num_atom) != 0) {
    return fail("#error in reading.");
  }
  const int num_new = with_crash_handler([&] {
    return spg_standardize_cell(lattice, position.get(), types.get(), num_atom,
                                to_primitive, /*no_idealize=*/0, symprec);
  });
  if (num_new <= 0) {
    return fail(kSpglibFailure);
  }
  show_cell(lattice, types.get(), position.get(), num_new);
  return 0;
}

int to_primitive_cell(const char* fname, int num_atom, double symprec) {
  return standardized_cell_job(fname, num_atom, /*capacity=*/num_atom,
                               /*to_primitive=*/true, symprec);
}

int to_standard_cell(const char* fname, int num_atom, double symprec) {
  if (num_atom > INT_MAX / kMaxCellGrowth) {
    return fail("#too many atoms:", num_atom);
  }
  return standardized_cell_job(fname, num_atom,
                               /*capacity=*/kMaxCellGrowth * num_atom,
                               /*to_primitive=*/false, symprec);
}

int get_spacegroup(const char* fname, int num_atom, double symprec) {
  double lattice[3][3];
  const std::unique_ptr<int[]> types(new int[num_atom]);
  const std::unique_ptr<double[][3]> position(new double[num_atom][3]);
  if (read_cell(fname, lattice, types.get(), position.get(), num_atom) != 0) {
    return fail("#error in reading.");
  }
  const auto find_dataset = [&] {
    return spg_get_dataset(lattice, position.get(), types.get(), num_atom,
                           symprec);
  };
  const std::unique_ptr<SpglibDataset, decltype(&spg_free_dataset)> dataset(
      with_crash_handler(find_dataset), spg_free_dataset);
  if (!dataset) {
    return fail(kSpglibFailure);
  }
  if (dataset->spacegroup_number <= 0) {
    return fail("#cannot get table-number.");
  }
  if (dataset->hall_number <= 0) {
    return fail("#cannot get hall-number.");
  }
  const SpglibSpacegroupType spgtype =
      spg_get_spacegroup_type(dataset->hall_number);
  if (spgtype.number <= 0) {
    return fail("#cannot detect space-group.");
  }
  std::printf("%d\n", 0);
  std::printf("- Table Number  : %d\n", spgtype.number);
  std::printf("- International : %s\n", spgtype.international);
  std::printf("- Hall symbol   : %s\n", spgtype.hall_symbol);
  std::printf("- Schoenflies   : %s\n", spgtype.schoenflies);
  return 0;
}

int run_job(const char* job_type, const char* fname, int num_atom,
            double symprec) {
  if (std::strcmp(job_type, "to_primitive_cell") == 0) {
    return to_primitive_cell(fname, num_atom, symprec);
  }
  if (std::strcmp(job_type, "to_standard_cell") == 0) {
    return to_standard_cell(fname, num_atom, symprec);
  }
  if (std::strcmp(job_type, "get_spacegroup") == 0) {
    return get_spacegroup(fname, num_atom, symprec);
  }
  return fail("#incorrect job type:", job_type);
}

// Checks the arguments and runs the job that they name.
int run_command_line(int argc, char* argv[]) {
  if (argc < 5) {
    return fail("#too less arguments.");
  }
  const char* job_type = argv[1];
  // Read as atoi does, but wide enough to see a value beyond int.
  const long long count =
      std::strtoll(argv[2], /*endptr=*/nullptr, /*base=*/10);
  const double symprec = std::strtod(argv[3], /*endptr=*/nullptr);
  const char* fname = argv[4];

  // A count beyond int has no int to show; its value line is the text.
  if (count < INT_MIN || count > INT_MAX) {
    return fail(
        count < 0 ? "#not positive number of atoms:" : "#too many atoms:",
        argv[2]);
  }
  const int num_atom = static_cast<int>(count);
  if (num_atom <= 0) {
    return fail("#not positive number of atoms:", num_atom);
  }
  if (symprec < 0) {
    return fail("#negative symmetry precision:", symprec);
  }
  try {
    return run_job(job_type, fname, num_atom, symprec);
  } catch (const std::bad_alloc&) {
    return fail("#cannot allocate memory.");
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  // A file-size limit then fails the write instead of killing the program.
  signal(SIGXFSZ, SIG_IGN);
  const int status = run_command_line(argc, argv);
  // std::cout writes through stdout, so this covers the failure lines too.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    write_line(STDERR_FILENO, kOutputFailure);
    return 1;
  }
  return status;
}
