// Fuzz target: lantrix's main on a command line and a cell file, both built
// from the input. README.md has the input's layout and the checks.

#include <sanitizer/lsan_interface.h>
#include <setjmp.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>

#include <spglib.h>

#include "harness.h"

namespace {

// After a crash inside spglib lantrix leaves through _exit, which would end
// the fuzzer too. Here _exit records the status and how much had been printed,
// which is the run's outcome, and jumps back to the spglib call; that returns
// a failure, so that lantrix releases what it holds.
struct EarlyExit {
  int status;
  off_t printed;
};
// Empty unless the current run crashed inside spglib; it outlives a run, so runLantrix clears it
// before each one.
std::optional<EarlyExit> earlyExit;
sigjmp_buf spglibCall;

[[noreturn]] void exitToSpglibCall(int status) {
  // lantrix's handler has already sent its failure line with write(), not stdio, so the
  // descriptor's offset includes that line.
  earlyExit = {status, lseek(STDOUT_FILENO, 0, SEEK_CUR)};
  siglongjmp(spglibCall, 1);
}

// The `{}` returned after a crash is a null dataset or a zero atom count, and lantrix treats
// either as a failure of spglib. Returning normally also lets with_crash_handler put the previous
// signal actions back.
template <typename Call>
auto surviveExit(Call call) -> decltype(call()) {
  // What spglib held when it crashed is lost.
  const __lsan::ScopedDisabler notLeaks;
  // The jump comes out of a signal handler, where the caught signal is blocked. Saving the mask
  // here lets siglongjmp unblock it, so that a crash in a later run is caught again.
  if (sigsetjmp(spglibCall, /*savemask=*/1) != 0) {
    return {};
  }
  return call();
}

}  // namespace

// lantrix's main becomes an ordinary function that can be called once per input. A macro is not
// expanded again within its own expansion, so the inner spg_ calls below reach the library itself.
#define main lantrix_main
#define _exit exitToSpglibCall
#define spg_get_dataset(...) \
  surviveExit([&] { return spg_get_dataset(__VA_ARGS__); })
#define spg_standardize_cell(...) \
  surviveExit([&] { return spg_standardize_cell(__VA_ARGS__); })
#include "../cell_symmetry/lantrix.cpp"

namespace {

// The corpus depends on the order and the lengths of these tables. A null
// entry takes the argument from the input's next line.
constexpr const char* kJobs[] = {"get_spacegroup",
                                 "get_spacegroup",
                                 "to_primitive_cell",
                                 "to_primitive_cell",
                                 "to_standard_cell",
                                 "to_standard_cell",
                                 nullptr,
                                 "few"};
// The "n" entries are worked out from the cell by decode. Others sit on limits: 2147483648 is one
// beyond int, and 536870912 is one more than INT_MAX / 4, the first count that to_standard_cell
// refuses. "3abc" is read as 3 and "0x10" as 0.
constexpr const char* kCounts[] = {"n",
                                   "n",
                                   "n",
                                   "n",
                                   "n-1",
                                   "n+1",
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
                                   nullptr};
// lantrix refuses only what compares below zero, such as "-1e-5" and "-inf"; "-0" and both nans
// pass that test and reach spglib.
constexpr const char* kTolerances[] = {
    "1e-5",  "1e-5", "1e-3",   "0.1",   "0.5",     "1",       "10",
    "0",     "-0",   "1e-300", "1e300", "inf",     "nan",     "-nan",
    "-1e-5", "-inf", "abc",    "",      "0x1p-17", "1e-5xyz", nullptr};

constexpr const char* kCellFile = "input.cell";
constexpr long long kMostAtomsToAllocate = 4'000'000;
constexpr double kSlowSeconds = 2.0;

// `cell` is a view into the fuzz input, which must outlive the command. The default argc counts
// the program name and four arguments.
struct Command {
  int argc = 5;
  std::string job;
  std::string count;
  std::string tolerance;
  std::string_view cell;

  // Parses as lantrix does, so that the checks expect the count it saw; a text beyond long long
  // saturates and still lies outside int.
  long long atoms() const {
    return std::strtoll(count.c_str(), /*endptr=*/nullptr, /*base=*/10);
  }
};

template <std::size_t size>
std::string pickArgument(const char* const (&table)[size], std::uint8_t choice,
                         std::string_view& rest) {
  if (const char* argument = table[choice % size]) {
    return argument;
  }
  // With "5\nabc" left, the argument is "5" and "abc" remains. A last line without a newline
  // empties `rest`. The whole line is consumed even if a null byte cuts the argument short, as it
  // would in argv.
  const std::string_view line = rest.substr(0, rest.find('\n'));
  rest.remove_prefix(std::min(line.size() + 1, rest.size()));
  return std::string(line.substr(0, line.find('\0')));
}

// Needs at least three bytes, which fuzzOne ensures. The picks must keep this order, since each
// may take a line from `rest` before the remainder becomes the cell.
Command decode(std::string_view input) {
  Command command;
  std::string_view rest = input.substr(3);
  command.job = pickArgument(kJobs, input[0], rest);
  command.count = pickArgument(kCounts, input[1], rest);
  command.tolerance = pickArgument(kTolerances, input[2], rest);
  command.cell = rest;
  if (command.job == "few") {
    // "few" is entry 7 of 8, so bytes 7, 15, 23 and 31 give argc 1, 2, 3 and 4, all below the five
    // that lantrix requires.
    command.argc =
        1 + static_cast<std::uint8_t>(input[0]) / std::size(kJobs) % 4;
  }
  // "n" is the number of lines after the lattice.
  if (command.count[0] == 'n') {
    const long lines = std::count(rest.begin(), rest.end(), '\n') +
                       (!rest.empty() && rest.back() != '\n');
    // Five lines make "n" 2, "n-1" 1, which leaves the last line unread, and "n+1" 3, which asks
    // for a missing atom line. Three lines or fewer can give zero or a negative count, which
    // lantrix refuses.
    command.count = std::to_string(lines - 3 + (command.count == "n+1") -
                                   (command.count == "n-1"));
  }
  return command;
}

// Under AddressSanitizer a failed allocation aborts instead of throwing, so a
// large count is run only when lantrix refuses it before it allocates.
bool allocatesTooMuch(const Command& command) {
  // to_standard_cell allocates four times the count and so has a lower limit: it skips 536870911
  // here but runs 536870912, which is refused before any allocation.
  const int refusedAbove =
      command.job == "to_standard_cell" ? INT_MAX / kMaxCellGrowth : INT_MAX;
  return command.atoms() > kMostAtomsToAllocate &&
         command.atoms() <= refusedAbove;
}

bool isFailure(const std::string& out, const Command& command) {
  // Echoed arguments may hold any byte, newlines included.
  const auto echoes = [&](const char* failure, const std::string& value) {
    return out == failure + ("\n" + value + "\n");
  };
  // lantrix echoes the argument's text when the count is beyond int and the parsed number
  // otherwise, so either form is accepted.
  for (const char* failure :
       {"#too many atoms:", "#not positive number of atoms:"}) {
    if (echoes(failure, command.count) ||
        echoes(failure, std::to_string(command.atoms()))) {
      return true;
    }
  }
  // read_cell prints the zero-based atom index, which must therefore be below the count; its
  // caller then adds the second failure line.
  static const std::regex kAtomFailure(
      "#cannot read atom:\n(\\d{1,10})\n#error in reading\\.\n");
  if (std::smatch match; std::regex_match(out, match, kAtomFailure)) {
    return std::stoll(match[1]) < command.atoms();
  }
  static const std::regex kOtherFailure(
      "#[ -~]+\\.\n"
      "|#cannot read lattice:\n[012]\n#error in reading\\.\n"
      "|#negative symmetry precision:\n-(inf|[0-9][0-9.e+-]*)\n");
  return echoes("#incorrect job type:", command.job) ||
         std::regex_match(out, kOtherFailure);
}

bool isSpaceGroupReport(const std::string& out) {
  static const std::regex kReport(
      "0\n"
      "- Table Number  : ([1-9]\\d{0,2})\n"
      "- International : [ -~]+\n"
      "- Hall symbol   : [ -~]+\n"
      "- Schoenflies   : [ -~]+\n");
  constexpr int kSpaceGroups = 230;
  std::smatch match;
  return std::regex_match(out, match, kReport) &&
         std::stoi(match[1]) <= kSpaceGroups;
}

bool isCellReport(const std::string& out, long long room) {
  // "%24.15e" pads to 24 columns, so the lookahead wants the 24th character to be the number's
  // last, with a space or newline after it. Infinities and nans count as well-formed.
  static const std::string kNumber =
      "(?=[^\n]{23}\\S[ \n]) +-?(?:\\d\\.\\d{15}e[+-]\\d{2,3}|inf|nan)";
  static const std::string kVector =
      kNumber + " " + kNumber + " " + kNumber + "\n";
  static const std::regex kHead("1\n- Lattice :\n(?:" + kVector +
                                "){3}"
                                "- Number of Atoms    : ([1-9]\\d{0,9})\n"
                                "- Positions of Atoms :\n");
  static const std::regex kAtom("-?\\d{1,10} " + kVector);
  auto next = out.begin();
  std::smatch match;
  // Matches only at `next` and moves past the match, so stray text between two pieces cannot be
  // skipped over.
  const auto take = [&](const std::regex& lines) {
    if (!std::regex_search(next, out.end(), match, lines,
                           std::regex_constants::match_continuous)) {
      return false;
    }
    next += match.length();
    return true;
  };
  if (!take(kHead)) {
    return false;
  }
  // Must be read before the atom lines are taken, because they reuse `match`.
  const long long announced = std::stoll(match[1]);
  long long listed = 0;
  while (take(kAtom)) {
    ++listed;
  }
  return next == out.end() && listed == announced && listed <= room;
}

// A sound run leaves standard error empty and either exits with 1 and a known failure text, or
// exits with 0 and the report that belongs to its job. Success under an unknown job name is
// unsound.
bool isSound(const fuzz::Outcome& outcome, const Command& command) {
  if (!outcome.err.empty()) {
    return false;
  }
  if (outcome.result != 0) {
    return outcome.result == 1 && isFailure(outcome.out, command);
  }
  if (command.job == "get_spacegroup") {
    return isSpaceGroupReport(outcome.out);
  }
  if (command.job == "to_primitive_cell") {
    return isCellReport(outcome.out, command.atoms());
  }
  return command.job == "to_standard_cell" &&
         isCellReport(outcome.out, kMaxCellGrowth * command.atoms());
}

// What kind of answer a sound output is: its failure line, its space group, or
// its job and size (a cell).
std::string kindOf(const std::string& out, const Command& command) {
  if (out[0] == '#') {
    return out.substr(0, out.find('\n'));
  }
  // A cell report has seven lines besides its atoms, so two atoms from to_primitive_cell give
  // "to_primitive_cell9".
  return out[0] == '0'
             ? out
             : command.job +
                   std::to_string(std::count(out.begin(), out.end(), '\n'));
}

// Takes its own copy of the command because argv needs writable strings.
fuzz::Outcome runLantrix(Command command) {
  std::string program = "lantrix";
  std::string cellFile = kCellFile;
  char* argv[] = {program.data(),       command.job.data(),
                  command.count.data(), command.tolerance.data(),
                  cellFile.data(),      nullptr};
  // Ends the list at argc, as main's callers must; with argc 3, the tolerance and the file name
  // are hidden.
  argv[command.argc] = nullptr;
  earlyExit.reset();
  fuzz::Outcome outcome = fuzz::runCaptured([&] {
    fuzz::writeFile(cellFile, command.cell);
    return lantrix_main(command.argc, argv);
  });
  // After the jump lantrix ran on to its normal end and printed the failure a second time. Cutting
  // the output back to the recorded length leaves what a real _exit would have left.
  if (earlyExit) {
    outcome.result = earlyExit->status;
    outcome.out.resize(earlyExit->printed);
  }
  return outcome;
}

}  // namespace

// Returns false for an input that is not run: one too short to decode or one whose count would
// allocate too much.
bool fuzzOne(std::string_view input) {
  if (input.size() < 3) {
    return false;
  }
  const Command command = decode(input);
  if (allocatesTooMuch(command)) {
    return false;
  }
  const auto start = std::chrono::steady_clock::now();
  const fuzz::Outcome outcome = runLantrix(command);
  const std::chrono::duration<double> seconds =
      std::chrono::steady_clock::now() - start;

  const std::string account =
      "lantrix '" + command.job + "' '" + command.count + "' '" +
      command.tolerance + "': status " + std::to_string(outcome.result) +
      " after " + std::to_string(seconds.count()) + " s\n" + outcome.out;
  if (!isSound(outcome, command)) {
    fuzz::abortWith(account + "--- standard error ---\n" + outcome.err);
  }
  const std::string kind = kindOf(outcome.out, command);
  fuzz::countOutcome(kind);
  // Such a report passes isSound, so it is noted here rather than ending the run.
  if (outcome.result == 0 && (outcome.out.find("inf") != std::string::npos ||
                              outcome.out.find("nan") != std::string::npos)) {
    fuzz::note("nonfinite", kind, input, account);
  }
  if (seconds.count() >= kSlowSeconds) {
    fuzz::note("slow", kind, input, account);
  }
  return true;
}
