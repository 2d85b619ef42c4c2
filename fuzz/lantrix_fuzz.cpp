// Fuzz target for lantrix: the real program (its main renamed) run on an
// argument list and a cell file, both built from the input.
//
// Input layout:
//   byte 0   job:       get_spacegroup, to_primitive_cell, to_standard_cell,
//                       a free-form job name, or fewer than four arguments
//   byte 1   atom count: a small table of counts (including "as many as the
//                       cell file has atom lines", and the values around the
//                       int and int/4 limits) or free-form text
//   byte 2   tolerance: a small table (0, tiny, huge, inf, nan, negative,
//                       non-numeric) or free-form text
//   then     one line of free-form text for each free-form argument chosen
//   rest     the cell file
//
// Each call runs with standard output and standard error captured in files.
// The harness aborts (so that libFuzzer or AFL++ keeps the input) when
//   - anything at all reached standard error,
//   - the exit status is neither 0 nor 1,
//   - a failure is not made of "#" lines, each "#...:" line followed by one
//     value line,
//   - a report is not in the exact layout lantrix prints (space-group
//     number 1..230, atom count within the arrays' room, numeric lines).
// Besides the code coverage of lantrix.cpp, extra counters are fed from the
// outcome (exit status, the message or the space group and the atom count),
// which gives the fuzzer a coarse view of what happened inside spglib,
// which is a prebuilt library without coverage instrumentation.
//
// lantrix runs every spglib call in a child process. Here the child gets a
// CPU-time limit and is killed when the fuzzing process dies, so a child
// stuck inside spglib cannot outlive a timeout of its parent. Calls that
// take longer than LANTRIX_FUZZ_SLOW_MS (default 2000) milliseconds are
// saved to LANTRIX_FUZZ_NOTES (a folder) when that is set, as are reports
// with non-finite numbers.

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spglib.h>

extern "C" void __sanitizer_set_death_callback(void (*callback)(void));
extern "C" void __sanitizer_set_report_fd(void* fd);

namespace lantrix_fuzz {

void child_death();

// fork() as lantrix calls it. The child is limited to 60 s of CPU time,
// receives SIGKILL when the fuzzing process ends, and gets the default
// action for the signals that libFuzzer, AFL++ or the sanitizers catch: a
// crash inside spglib then ends the child as it would in the real program,
// and the fuzzer does not take it for a crash of its own. A sanitizer report
// from the child's own code still reaches the fuzzer's standard error and
// its input is saved (see child_death).
pid_t limited_fork() {
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const rlimit cpu = {60, 61};
    setrlimit(RLIMIT_CPU, &cpu);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGALRM,
                    SIGXCPU, SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) {
      signal(sig, SIG_DFL);
    }
    __sanitizer_set_death_callback(child_death);
  }
  return pid;
}

}  // namespace lantrix_fuzz

#define fork lantrix_fuzz::limited_fork
#define main lantrix_main
#include "../cell_symmetry/lantrix.cpp"
#undef main
#undef fork

namespace lantrix_fuzz {

__attribute__((used, section("__libfuzzer_extra_counters")))
uint8_t extra_counters[8192];

void save_note(const char* kind, const std::string& key, const uint8_t* data,
               size_t size, const std::string& text);

uint64_t fnv1a(const std::string& text,
               uint64_t hash = 1469598103934665603ULL) {
  for (unsigned char c : text) {
    hash = (hash ^ c) * 1099511628211ULL;
  }
  return hash;
}

struct Files {
  std::string dir;
  std::string cell;
  int out_fd = -1;
  int err_fd = -1;
  int saved_out = -1;
  int saved_err = -1;
};

Files& files() {
  static Files f = [] {
    Files made;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/lantrix-fuzz-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (mkdtemp(path.data()) == nullptr) {
      std::perror("lantrix-fuzz: mkdtemp");
      std::abort();
    }
    made.dir = path.data();
    made.cell = made.dir + "/input.cell";
    made.out_fd = open((made.dir + "/stdout").c_str(),
                       O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    made.err_fd = open((made.dir + "/stderr").c_str(),
                       O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    made.saved_out = fcntl(1, F_DUPFD_CLOEXEC, 10);
    made.saved_err = fcntl(2, F_DUPFD_CLOEXEC, 10);
    if (made.out_fd < 0 || made.err_fd < 0 || made.saved_out < 0 ||
        made.saved_err < 0) {
      std::perror("lantrix-fuzz: capture files");
      std::abort();
    }
    return made;
  }();
  return f;
}

std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  off_t at = 0;
  for (;;) {
    const ssize_t got = pread(fd, buf, sizeof buf, at);
    if (got <= 0) {
      break;
    }
    text.append(buf, static_cast<size_t>(got));
    at += got;
  }
  return text;
}

void restore_streams() {
  Files& f = files();
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(f.saved_out, 1);
  dup2(f.saved_err, 2);
}

[[noreturn]] void fail(const char* why, const std::string& out,
                       const std::string& err) {
  restore_streams();
  std::fprintf(stderr,
               "lantrix-fuzz: %s\n--- stdout (%zu bytes) ---\n%.4000s"
               "\n--- stderr (%zu bytes) ---\n%.4000s\n",
               why, out.size(), out.c_str(), err.size(), err.c_str());
  std::abort();
}

void save_note(const char* kind, const std::string& key, const uint8_t* data,
               size_t size, const std::string& text) {
  static std::set<uint64_t> seen;
  const uint64_t hash = fnv1a(key, fnv1a(kind));
  if (!seen.insert(hash).second) {
    return;
  }
  const char* dir = std::getenv("LANTRIX_FUZZ_NOTES");
  if (dir == nullptr || *dir == '\0') {
    return;
  }
  char name[96];
  std::snprintf(name, sizeof name, "/%s-%016llx", kind,
                static_cast<unsigned long long>(hash));
  const std::string base = std::string(dir) + name;
  if (FILE* file = std::fopen(base.c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  if (FILE* file = std::fopen((base + ".txt").c_str(), "w")) {
    std::fprintf(file, "%s\n", text.c_str());
    std::fclose(file);
  }
}

// Splits off one line (without its '\n'); false at the end of the text or
// when the last line has no '\n'.
bool next_line(const std::string& text, size_t& at, std::string& line) {
  const size_t end = text.find('\n', at);
  if (end == std::string::npos) {
    return false;
  }
  line = text.substr(at, end - at);
  at = end + 1;
  return true;
}

bool is_int(const std::string& s, long long lo, long long hi) {
  if (s.empty()) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && v >= lo && v <= hi &&
         s.find_first_of(" \t+") == std::string::npos;
}

// Three or four numbers as lantrix prints them: "%24.15e" each, preceded by
// "%d " for an atom line.  Non-finite values are counted, not refused.
bool numbers_line(const std::string& line, bool with_type, int& non_finite) {
  const char* p = line.c_str();
  if (with_type) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(p, &end, 10);
    if (end == p || *end != ' ' || errno != 0 || v < INT_MIN || v > INT_MAX) {
      return false;
    }
    p = end + 1;
  }
  for (int i = 0; i < 3; i++) {
    if (std::strlen(p) < 24) {
      return false;
    }
    const std::string field(p, 24);
    char* end = nullptr;
    const double v = std::strtod(field.c_str(), &end);
    if (end != field.c_str() + 24) {
      return false;
    }
    if (!std::isfinite(v)) {
      non_finite++;
    }
    p += 24;
    if (i < 2) {
      if (*p != ' ') {
        return false;
      }
      p++;
    }
  }
  return *p == '\0';
}

bool printable(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7e) {
      return false;
    }
  }
  return !s.empty();
}

enum Job { SPACEGROUP, PRIMITIVE, STANDARD, OTHER_JOB, FEW_ARGS };

// Checks a failure: "#" lines; a line ending in ':' is followed by one value
// line (the offending argument where lantrix echoes one).
const char* check_failure(const std::string& out,
                          const std::vector<std::string>& args,
                          long long count) {
  if (out.empty()) {
    return "failure with no output";
  }
  size_t at = 0;
  std::string line;
  while (at < out.size()) {
    if (!next_line(out, at, line)) {
      return "failure output does not end with a newline";
    }
    if (line.empty() || line[0] != '#' || !printable(line)) {
      return "failure line that is not a '#' message";
    }
    if (line.back() != ':') {
      continue;
    }
    // Echoed arguments may hold any byte, newlines included.
    auto echoed = [&](const std::string& arg) {
      if (out.compare(at, arg.size() + 1, arg + "\n") == 0) {
        at += arg.size() + 1;
        return true;
      }
      return false;
    };
    if (line == "#incorrect job type:") {
      if (!echoed(args[1])) {
        return "job type not echoed";
      }
      continue;
    }
    if (line == "#cannot open file:") {
      if (!echoed(args[4])) {
        return "file name not echoed";
      }
      continue;
    }
    if (line == "#too many atoms:" ||
        line == "#not positive number of atoms:") {
      if (echoed(args[2])) {
        continue;
      }
      std::string value;
      if (!next_line(out, at, value) || !is_int(value, INT_MIN, INT_MAX)) {
        return "atom count value line is neither the argument nor an int";
      }
      continue;
    }
    std::string value;
    if (!next_line(out, at, value) || !printable(value)) {
      return "'#...:' line without a value line";
    }
    if (line == "#cannot read lattice:" && !is_int(value, 0, 2)) {
      return "lattice line index out of range";
    }
    if (line == "#cannot read atom:" && !is_int(value, 0, count - 1)) {
      return "atom line index out of range";
    }
    if (line == "#negative symmetry precision:") {
      char* end = nullptr;
      const double v = std::strtod(value.c_str(), &end);
      if (*end != '\0' || !(v < 0)) {
        return "tolerance value line is not a negative number";
      }
    }
  }
  return nullptr;
}

// Checks a report and sets `key` to what it found (space group, atom count).
const char* check_report(const std::string& out, Job job, long long count,
                         std::string& key, int& non_finite) {
  size_t at = 0;
  std::string line;
  auto expect_prefix = [&](const char* prefix, std::string& rest) {
    if (!next_line(out, at, line) ||
        line.compare(0, std::strlen(prefix), prefix) != 0) {
      return false;
    }
    rest = line.substr(std::strlen(prefix));
    return true;
  };
  std::string rest;
  if (job == SPACEGROUP) {
    if (!next_line(out, at, line) || line != "0") {
      return "space-group report does not start with 0";
    }
    if (!expect_prefix("- Table Number  : ", rest) || !is_int(rest, 1, 230)) {
      return "space-group number outside 1..230";
    }
    key = rest;
    if (!expect_prefix("- International : ", rest) || !printable(rest)) {
      return "bad International line";
    }
    key += "/" + rest;
    if (!expect_prefix("- Hall symbol   : ", rest) || !printable(rest)) {
      return "bad Hall symbol line";
    }
    key += "/" + rest;
    if (!expect_prefix("- Schoenflies   : ", rest) || !printable(rest)) {
      return "bad Schoenflies line";
    }
    return at == out.size() ? nullptr : "text after the space-group report";
  }
  if (!next_line(out, at, line) || line != "1") {
    return "cell report does not start with 1";
  }
  if (!next_line(out, at, line) || line != "- Lattice :") {
    return "no '- Lattice :' line";
  }
  for (int i = 0; i < 3; i++) {
    if (!next_line(out, at, line) || !numbers_line(line, false, non_finite)) {
      return "bad lattice line";
    }
  }
  const long long room = job == STANDARD ? 4 * count : count;
  if (!expect_prefix("- Number of Atoms    : ", rest) ||
      !is_int(rest, 1, room)) {
    return "atom count of the cell outside 1..room";
  }
  const long long n = std::strtoll(rest.c_str(), nullptr, 10);
  key = rest;
  if (!next_line(out, at, line) || line != "- Positions of Atoms :") {
    return "no '- Positions of Atoms :' line";
  }
  for (long long i = 0; i < n; i++) {
    if (!next_line(out, at, line) || !numbers_line(line, true, non_finite)) {
      return "bad atom line";
    }
  }
  return at == out.size() ? nullptr : "text after the cell report";
}

const char* const kCounts[] = {
    nullptr,  // as many as the cell file has lines after the lattice
    nullptr,
    nullptr,
    nullptr,
    "-1 from lines",
    "+1 from lines",
    "1",
    "2",
    "4",
    "8",
    "0",
    "-1",
    "-2147483648",
    "2147483648",
    "-2147483649",
    "536870912",
    "99999999999999999999",
    "3abc",
    " 2",
    "",
    "0x10",
};
const int kCountFromLines = 4;  // entries 0..3: the line count itself

const char* const kTolerances[] = {
    "1e-5",  "1e-5", "1e-3",   "0.1",   "0.5",     "1",       "10",
    "0",     "-0",   "1e-300", "1e300", "inf",     "nan",     "-nan",
    "-1e-5", "-inf", "abc",    "",      "0x1p-17", "1e-5xyz",
};

// Atom counts that make lantrix allocate more than the fuzzer allows
// (libFuzzer's malloc limit, AddressSanitizer's operator new aborts instead
// of throwing) are skipped: only the small ones and those refused before
// any allocation are run.
bool allocates_too_much(const std::string& count_text, Job job) {
  const long long count = std::strtoll(count_text.c_str(), nullptr, 10);
  if (count <= 4'000'000 || count > INT_MAX) {
    return false;
  }
  return !(job == STANDARD && count > INT_MAX / 4);
}

const uint8_t* current_data = nullptr;
size_t current_size = 0;

// Death callback of the child processes: keeps the input whose child got a
// sanitizer report (the report itself went to the fuzzer's standard error).
void child_death() {
  save_note("child-sanitizer", std::to_string(getppid()), current_data,
            current_size, "sanitizer report in a child process");
}

int run(const uint8_t* data, size_t size) {
  current_data = data;
  current_size = size;
  if (size < 3) {
    return -1;
  }
  const uint8_t job_byte = data[0];
  const uint8_t count_byte = data[1];
  const uint8_t tol_byte = data[2];
  size_t at = 3;
  auto take_line = [&]() {
    const uint8_t* begin = data + at;
    const uint8_t* nl =
        static_cast<const uint8_t*>(std::memchr(begin, '\n', size - at));
    const size_t len = nl ? static_cast<size_t>(nl - begin) : size - at;
    std::string text(reinterpret_cast<const char*>(begin), len);
    at += nl ? len + 1 : len;
    // argv strings end at the first NUL.
    return text.substr(0, text.find('\0'));
  };

  static const char* const kJobs[] = {"get_spacegroup", "to_primitive_cell",
                                      "to_standard_cell"};
  Job job;
  std::string job_text;
  switch (job_byte % 8) {
    case 0:
    case 1:
      job = SPACEGROUP;
      break;
    case 2:
    case 3:
      job = PRIMITIVE;
      break;
    case 4:
    case 5:
      job = STANDARD;
      break;
    case 6:
      job = OTHER_JOB;
      break;
    default:
      job = FEW_ARGS;
      break;
  }
  if (job <= STANDARD) {
    job_text = kJobs[job];
  } else if (job == OTHER_JOB) {
    job_text = take_line();
    for (int j = SPACEGROUP; j <= STANDARD; j++) {
      if (job_text == kJobs[j]) {
        job = static_cast<Job>(j);
      }
    }
  }

  const size_t n_counts = sizeof kCounts / sizeof kCounts[0];
  const size_t count_pick = count_byte % (n_counts + 1);
  const bool free_count = count_pick == n_counts;
  std::string count_text = free_count ? take_line() : std::string();

  const size_t n_tols = sizeof kTolerances / sizeof kTolerances[0];
  const size_t tol_pick = tol_byte % (n_tols + 1);
  const std::string tol_text =
      tol_pick == n_tols ? take_line() : kTolerances[tol_pick];

  const std::string cell(reinterpret_cast<const char*>(data + at), size - at);
  if (!free_count) {
    if (count_pick < kCountFromLines + 2) {
      long long lines = 0;
      for (char c : cell) {
        lines += c == '\n';
      }
      if (!cell.empty() && cell.back() != '\n') {
        lines++;
      }
      lines -= 3;
      if (count_pick == kCountFromLines) {
        lines--;
      } else if (count_pick == kCountFromLines + 1) {
        lines++;
      }
      count_text = std::to_string(lines);
    } else {
      count_text = kCounts[count_pick];
    }
  }
  if (allocates_too_much(count_text, job)) {
    return -1;
  }

  Files& f = files();
  {
    std::ofstream file(f.cell, std::ios::binary | std::ios::trunc);
    file.write(cell.data(), static_cast<std::streamsize>(cell.size()));
    if (!file) {
      std::perror("lantrix-fuzz: cell file");
      std::abort();
    }
  }

  std::vector<std::string> args = {"lantrix", job_text, count_text, tol_text,
                                   f.cell};
  if (job == FEW_ARGS) {
    args.resize(1 + job_byte / 8 % 4);
  }
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(&a[0]);
  }
  argv.push_back(nullptr);
  args.resize(5);  // so the checks may name any argument

  // Capture both streams.
  if (ftruncate(f.out_fd, 0) != 0 || ftruncate(f.err_fd, 0) != 0) {
    std::abort();
  }
  lseek(f.out_fd, 0, SEEK_SET);
  lseek(f.err_fd, 0, SEEK_SET);
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(f.out_fd, 1);
  dup2(f.err_fd, 2);

  const auto start = std::chrono::steady_clock::now();
  const int status =
      lantrix_main(static_cast<int>(argv.size() - 1), argv.data());
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();

  restore_streams();
  if (!std::cout.good()) {
    std::cout.clear();
    fail("std::cout went bad", "", "");
  }
  const std::string out = read_all(f.out_fd);
  const std::string err = read_all(f.err_fd);
  if (!err.empty()) {
    fail("output on standard error", out, err);
  }
  const long long count = std::strtoll(count_text.c_str(), nullptr, 10);
  std::string key;
  int non_finite = 0;
  const char* problem = nullptr;
  if (status == 1) {
    problem = check_failure(out, args, count);
    size_t nl = out.find('\n');
    key = "fail:" + out.substr(0, nl);
  } else if (status == 0) {
    if (job > STANDARD) {
      problem = "exit status 0 for a run that cannot succeed";
    } else {
      problem = check_report(out, job, count, key, non_finite);
    }
  } else {
    problem = "exit status neither 0 nor 1";
  }
  if (problem != nullptr) {
    fail(problem, out, err);
  }

  const std::string summary = "job=" + std::to_string(job) +
                              " count=" + count_text + " tol=" + tol_text +
                              " " + key;
  extra_counters[fnv1a(std::to_string(job) + key) % sizeof extra_counters] = 1;
  if (non_finite > 0) {
    save_note("nonfinite", std::to_string(job) + key, data, size,
              summary + "\n" + out);
  }
  static const long long slow_ms = [] {
    const char* env = std::getenv("LANTRIX_FUZZ_SLOW_MS");
    return env && *env ? std::atoll(env) : 2000LL;
  }();
  if (ms >= slow_ms) {
    // One note per tenfold step of time and outcome.
    const int decade = static_cast<int>(std::log10(static_cast<double>(ms)));
    save_note("slow", std::to_string(decade) + key, data, size,
              summary + "\n" + std::to_string(ms) + " ms, " +
                  std::to_string(cell.size()) + " bytes");
    std::fprintf(stderr, "lantrix-fuzz: slow call, %lld ms: %s\n",
                 static_cast<long long>(ms), summary.c_str());
  }
  return 0;
}

}  // namespace lantrix_fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Sanitizer reports go to the real standard error, not to the file that
  // captures descriptor 2 during a call.
  const lantrix_fuzz::Files& f = lantrix_fuzz::files();
  __sanitizer_set_report_fd(
      reinterpret_cast<void*>(static_cast<intptr_t>(f.saved_err)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return lantrix_fuzz::run(data, size);
}
