// lantrix: space group, primitive cell or conventional standard cell of one
// periodic crystal cell, found by spglib.
//
//   lantrix <job> <atom count> <symmetry tolerance> <cell file>
//
// Every failure is a line beginning with "#" on standard output, followed by
// a line with the offending value where one belongs, and exit status 1.
//
// spg_standardize_cell and spg_get_dataset run in a child process of their
// own: a crash inside the library then ends only the child, and the parent
// answers it like any other failure of the library.

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spglib.h>

namespace {

// No line of a cell file comes near this; a longer one (an endless stream
// such as /dev/zero) is refused before it can use up memory.
const std::size_t max_line_length = 1 << 20;

using Stream = std::unique_ptr<FILE, int (*)(FILE*)>;

// Closes the cell file and names the line that stopped the reader.
int refuse_line(std::ifstream& ifs, const char* what, int index) {
  ifs.close();
  std::cout << what << std::endl;
  std::cout << index << std::endl;
  return 1;
}

// Reads the next line into `str`, without its newline; the last line counts
// even without one. False at the end of the file, after a read error, or
// for a line longer than max_line_length.
bool read_line(std::ifstream& ifs, std::string& str) {
  str.clear();
  char c;
  while (ifs.get(c)) {
    if (c == '\n') {
      return true;
    }
    if (str.size() == max_line_length) {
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
  const long type = std::strtol(text, &rest, 10);
  if (rest == text || errno == ERANGE || type < INT_MIN || type > INT_MAX) {
    return false;
  }
  k = static_cast<int>(type);
  return std::sscanf(rest, "%lf %lf %lf", &x, &y, &z) == 3;
}

// Reads three lattice lines (line i becomes column i of `lattice`) and then
// `num_atom` atom lines.  A line that is missing, because the file ends early
// or cannot be read at all (a folder, say), is refused like a line that does
// not scan.  Lines after the last atom line are never read.
int read_cell(const char* fname, double lattice[3][3], int types[],
              double position[][3], int num_atom) {
  std::ifstream ifs(fname);
  if (!ifs) {
    std::cout << "#cannot open file:" << std::endl;
    std::cout << fname << std::endl;
    return 1;
  }
  std::string str;
  for (int i = 0; i < 3; i++) {
    double x, y, z;
    if (!read_line(ifs, str) ||
        std::sscanf(str.c_str(), "%lf %lf %lf", &x, &y, &z) != 3) {
      return refuse_line(ifs, "#cannot read lattice:", i);
    }
    lattice[0][i] = x;
    lattice[1][i] = y;
    lattice[2][i] = z;
  }
  for (int j = 0; j < num_atom; j++) {
    int k;
    double x, y, z;
    if (!read_line(ifs, str) || !scan_atom(str, k, x, y, z)) {
      return refuse_line(ifs, "#cannot read atom:", j);
    }
    types[j] = k;
    position[j][0] = x;
    position[j][1] = y;
    position[j][2] = z;
  }
  ifs.close();
  return 0;
}

void show_cell(double lattice[3][3], const int types[], double position[][3],
               int num_atom) {
  printf("%d\n", 1);
  puts("- Lattice :");
  for (int i = 0; i < 3; i++) {
    printf("%24.15e %24.15e %24.15e\n", lattice[0][i], lattice[1][i],
           lattice[2][i]);
  }
  printf("- Number of Atoms    : %d\n", num_atom);
  puts("- Positions of Atoms :");
  for (int i = 0; i < num_atom; i++) {
    printf("%d %24.15e %24.15e %24.15e\n", types[i], position[i][0],
           position[i][1], position[i][2]);
  }
}

// Points the child's standard error at /dev/null, so that nothing the
// library says on its way down (an assertion, a crash report) reaches the
// user.
void silence_stderr() {
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd < 0) {
    close(STDERR_FILENO);
    return;
  }
  dup2(null_fd, STDERR_FILENO);
  close(null_fd);
}

// A crash of the child is expected and answered; it leaves no core file.
void no_core_dump() {
  prctl(PR_SET_DUMPABLE, 0);
  const struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

// Waits for the child and tells whether it ended normally with status 0.
bool child_succeeded(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `work` in a child process that writes its result to a pipe, and
// `collect` in this process to read it back.  True only when `collect` got
// every byte it asked for, nothing followed them, and the child exited with
// status 0; a crash of the child, a short or overlong result, or a failed
// pipe or fork all give false.
template <typename Work, typename Collect>
bool run_in_child(Work work, Collect collect) {
  int fds[2];
  if (pipe(fds) != 0) {
    return false;
  }
  Stream in(fdopen(fds[0], "rb"), &fclose);
  if (!in) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  Stream out(fdopen(fds[1], "wb"), &fclose);
  if (!out) {
    close(fds[1]);
    return false;
  }
  // A caller may have left SIGCHLD ignored, which would reap the child
  // before its exit status could be read.
  std::signal(SIGCHLD, SIG_DFL);
  fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) {
    return false;
  }
  if (pid == 0) {
    in.reset();
    silence_stderr();
    no_core_dump();
    const bool written = work(out.get());
    const bool flushed = fclose(out.release()) == 0;
    _exit(written && flushed ? 0 : 1);
  }
  out.reset();
  const bool complete =
      collect(in.get()) && fgetc(in.get()) == EOF && !ferror(in.get());
  in.reset();
  return child_succeeded(pid) && complete;
}

bool put(FILE* out, const void* data, size_t size, size_t count) {
  return fwrite(data, size, count, out) == count;
}

bool get(FILE* in, void* data, size_t size, size_t count) {
  return fread(data, size, count, in) == count;
}

// spg_standardize_cell in a child process.  On success the new cell has
// replaced `lattice` and the first entries of `types` and `position`, and
// its atom count is returned; 0 or less when the library failed, crashed,
// or claimed more than `capacity` atoms.
int standardize(double lattice[3][3], double position[][3], int types[],
                int num_atom, int capacity, int to_primitive, double symprec) {
  int count = 0;
  const bool ok = run_in_child(
      [&](FILE* out) {
        count = spg_standardize_cell(lattice, position, types, num_atom,
                                     to_primitive, 0, symprec);
        if (!put(out, &count, sizeof count, 1)) {
          return false;
        }
        return count <= 0 || (put(out, lattice, sizeof(double), 9) &&
                              put(out, types, sizeof(int), count) &&
                              put(out, position, sizeof(double[3]), count));
      },
      [&](FILE* in) {
        if (!get(in, &count, sizeof count, 1)) {
          return false;
        }
        if (count <= 0) {
          return true;
        }
        return count <= capacity && get(in, lattice, sizeof(double), 9) &&
               get(in, types, sizeof(int), count) &&
               get(in, position, sizeof(double[3]), count);
      });
  return ok ? count : 0;
}

// spg_get_dataset in a child process, which frees the dataset and hands back
// its `spacegroup_number` and `hall_number`.  False when no dataset came
// back, for whatever reason.
bool dataset_numbers(double lattice[3][3], double position[][3], int types[],
                     int num_atom, double symprec, int& spacegroup_number,
                     int& hall_number) {
  int reply[3] = {0, 0, 0};  // dataset found, spacegroup_number, hall_number
  const bool ok = run_in_child(
      [&](FILE* out) {
        SpglibDataset* dataset =
            spg_get_dataset(lattice, position, types, num_atom, symprec);
        if (dataset != nullptr) {
          reply[0] = 1;
          reply[1] = dataset->spacegroup_number;
          reply[2] = dataset->hall_number;
          spg_free_dataset(dataset);
        }
        return put(out, reply, sizeof reply, 1);
      },
      [&](FILE* in) { return get(in, reply, sizeof reply, 1); });
  spacegroup_number = reply[1];
  hall_number = reply[2];
  return ok && reply[0] == 1;
}

// The two cell jobs: read the cell into arrays with room for `capacity`
// atoms, standardise it and print the new cell.
int standardized_cell_job(const char* fname, int num_atom, int capacity,
                          int to_primitive, double symprec) {
  double lattice[3][3];
  std::unique_ptr<int[]> types(new int[capacity]);
  std::unique_ptr<double[][3]> position(new double[capacity][3]);
  const int iread =
      read_cell(fname, lattice, types.get(), position.get(), num_atom);
  if (iread != 0) {
    std::cout << "#error in reading." << std::endl;
    return 1;
  }
  const int num_new = standardize(lattice, position.get(), types.get(),
                                  num_atom, capacity, to_primitive, symprec);
  if (num_new <= 0) {
    std::cout << "#error in spblib." << std::endl;
    return 1;
  }
  show_cell(lattice, types.get(), position.get(), num_new);
  return 0;
}

int to_primitive_cell(const char* fname, int num_atom, double symprec) {
  return standardized_cell_job(fname, num_atom, num_atom, 1, symprec);
}

// The conventional cell can hold up to four times the atoms read, so the
// arrays have room for 4 * num_atom, which must fit an int.
int to_standard_cell(const char* fname, int num_atom, double symprec) {
  if (num_atom > INT_MAX / 4) {
    std::cout << "#too many atoms:" << std::endl;
    std::cout << num_atom << std::endl;
    return 1;
  }
  return standardized_cell_job(fname, num_atom, 4 * num_atom, 0, symprec);
}

int get_spacegroup(const char* fname, int num_atom, double symprec) {
  double lattice[3][3];
  std::unique_ptr<int[]> types(new int[num_atom]);
  std::unique_ptr<double[][3]> position(new double[num_atom][3]);
  const int iread =
      read_cell(fname, lattice, types.get(), position.get(), num_atom);
  if (iread != 0) {
    std::cout << "#error in reading." << std::endl;
    return 1;
  }
  int spacegroup_number = 0;
  int hall_number = 0;
  if (!dataset_numbers(lattice, position.get(), types.get(), num_atom, symprec,
                       spacegroup_number, hall_number)) {
    std::cout << "#error in spblib." << std::endl;
    return 1;
  }
  if (spacegroup_number <= 0) {
    std::cout << "#cannot get table-number." << std::endl;
    return 1;
  }
  if (hall_number <= 0) {
    std::cout << "#cannot get hall-number." << std::endl;
    return 1;
  }
  const SpglibSpacegroupType spgtype = spg_get_spacegroup_type(hall_number);
  if (spgtype.number <= 0) {
    std::cout << "#cannot detect space-group." << std::endl;
    return 1;
  }
  printf("%d\n", 0);
  printf("- Table Number  : %d\n", spgtype.number);
  printf("- International : %s\n", spgtype.international);
  printf("- Hall symbol   : %s\n", spgtype.hall_symbol);
  printf("- Schoenflies   : %s\n", spgtype.schoenflies);
  return 0;
}

int run_job(const char* job_type, const char* fname, int num_atom,
            double symprec) {
  if (strcmp(job_type, "to_primitive_cell") == 0) {
    return to_primitive_cell(fname, num_atom, symprec);
  }
  if (strcmp(job_type, "to_standard_cell") == 0) {
    return to_standard_cell(fname, num_atom, symprec);
  }
  if (strcmp(job_type, "get_spacegroup") == 0) {
    return get_spacegroup(fname, num_atom, symprec);
  }
  std::cout << "#incorrect job type:" << std::endl;
  std::cout << job_type << std::endl;
  return 1;
}

// Opens /dev/null on standard input, output and error where the caller left
// them closed, so that the pipes to the child never take those numbers.
void fill_standard_descriptors() {
  for (;;) {
    const int fd = open("/dev/null", O_RDWR);
    if (fd < 0) {
      return;
    }
    if (fd > STDERR_FILENO) {
      close(fd);
      return;
    }
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  fill_standard_descriptors();
  if (argc < 5) {
    std::cout << "#too less arguments." << std::endl;
    return 1;
  }
  const char* job_type = argv[1];
  // Read as atoi does, but wide enough to see a value beyond int.
  const long long count = std::strtoll(argv[2], nullptr, 10);
  const double symprec = std::strtod(argv[3], nullptr);
  const char* fname = argv[4];

  // A count beyond int has no int to show; its value line is the text.
  if (count < INT_MIN || count > INT_MAX) {
    std::cout << (count < 0 ? "#not positive number of atoms:"
                            : "#too many atoms:")
              << std::endl;
    std::cout << argv[2] << std::endl;
    return 1;
  }
  const int num_atom = static_cast<int>(count);
  if (num_atom <= 0) {
    std::cout << "#not positive number of atoms:" << std::endl;
    std::cout << num_atom << std::endl;
    return 1;
  }
  if (symprec < 0) {
    std::cout << "#negative symmetry precision:" << std::endl;
    std::cout << symprec << std::endl;
    return 1;
  }
  try {
    return run_job(job_type, fname, num_atom, symprec);
  } catch (const std::bad_alloc&) {
    std::cout << "#cannot allocate memory." << std::endl;
    return 1;
  }
}
