// What the two quorbel targets share: the program's own source, its main
// renamed, and the checks of what it prints.

#ifndef FUZZ_QUORBEL_FUZZ_H
#define FUZZ_QUORBEL_FUZZ_H

#define main quorbel_main
#include "../conformer_builder/quorbel.cpp"
#undef main

#include <algorithm>
#include <sstream>

#include "harness.h"

namespace fuzz {

// So that atom indices do not make one message look like many.
inline std::string withoutDigits(std::string text) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  text.erase(std::remove_if(text.begin(), text.end(), isDigit), text.end());
  return text;
}

// Runs one of quorbel's input paths on all of the input but its first byte,
// which picks the force field.
inline bool runQuorbel(std::string_view input,
                       int (*inputPath)(const std::string& text,
                                        const char* forceField)) {
  if (input.empty()) {
    return false;
  }
  const char* forceField = input[0] % 2 != 0 ? "MMFF94s" : "UFF";
  std::ostringstream printed;
  std::streambuf* const realCout = std::cout.rdbuf(printed.rdbuf());
  const Outcome outcome = runCaptured(
      [&] { return inputPath(std::string(input.substr(1)), forceField); });
  std::cout.rdbuf(realCout);

  const std::string message = printed.str();
  constexpr int kManyRecords = 4;
  countOutcome(forceField +
               std::to_string(std::min(outcome.result, kManyRecords)));
  countOutcome(withoutDigits(message));

  // An input path prints at most one line, and through std::cout alone.
  if (std::count(message.begin(), message.end(), '\n') > 1) {
    note("lines", withoutDigits(message), input, message);
  }
  if (const std::string stray = outcome.out + outcome.err; !stray.empty()) {
    note("stray", withoutDigits(stray), input, stray);
  }
  return true;
}

}  // namespace fuzz

#endif  // FUZZ_QUORBEL_FUZZ_H
