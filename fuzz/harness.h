// What the three fuzz targets share: a scratch folder, the capture of a
// call's output, coverage counters fed from its outcome, and notes on inputs
// that deserve a look. See README.md.

#ifndef FUZZ_HARNESS_H
#define FUZZ_HARNESS_H

#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <string_view>

// Each target defines this. False keeps the input out of the corpus.
bool fuzzOne(std::string_view input);

namespace fuzz {

// libFuzzer reads this section as further coverage counters.
__attribute__((used, section("__libfuzzer_extra_counters"))) inline std::uint8_t
    outcomeCounters[8192];

inline const int kRealStdout = dup(STDOUT_FILENO);
inline const int kRealStderr = dup(STDERR_FILENO);
inline std::string scratchFolder;

// Ends the process so that libFuzzer keeps the input.
[[noreturn]] inline void abortWith(const std::string& message) {
  dup2(kRealStderr, STDERR_FILENO);
  std::fprintf(stderr, "fuzz: %s\n", message.c_str());
  std::abort();
}

// The libraries are not instrumented, so an outcome not seen before is the
// only sign of a new path through them.
inline void countOutcome(const std::string& outcome) {
  outcomeCounters[std::hash<std::string>()(outcome) % sizeof outcomeCounters] =
      1;
}

inline void writeFile(const std::string& path, std::string_view content) {
  std::ofstream file(path, std::ios::binary);
  if (!(file << content << std::flush)) {
    abortWith("cannot write " + path);
  }
}

// Reports the first input of each kind and key, and saves it with `text`
// beside it in the folder $FUZZ_NOTES.
inline void note(const std::string& kind, const std::string& key,
                 std::string_view input, const std::string& text) {
  static std::set<std::string> seen;
  const std::string name =
      kind + "-" + std::to_string(std::hash<std::string>()(key));
  if (!seen.insert(name).second) {
    return;
  }
  std::fprintf(stderr, "fuzz: %s: %.300s\n", kind.c_str(), text.c_str());
  if (const char* folder = std::getenv("FUZZ_NOTES")) {
    const std::string path = std::string(folder) + "/" + name;
    writeFile(path, input);
    writeFile(path + ".txt", text);
  }
}

// Points the descriptor at an empty file in memory.
inline void redirect(int fd) {
  const int file = memfd_create("captured", MFD_CLOEXEC);
  if (file < 0 || dup2(file, fd) < 0) {
    abortWith("cannot capture the output");
  }
  close(file);
}

// Points the descriptor back at `real` and returns what it captured.
inline std::string restore(int fd, int real) {
  std::string text(lseek(fd, 0, SEEK_END), '\0');
  if (pread(fd, text.data(), text.size(), /*offset=*/0) < 0) {
    abortWith("cannot read the captured output");
  }
  dup2(real, fd);
  return text;
}

struct Outcome {
  int result;
  std::string out;
  std::string err;
};

// Runs `call` in the scratch folder with descriptors 1 and 2 captured.
inline Outcome runCaptured(const std::function<int()>& call) {
  const std::filesystem::path home = std::filesystem::current_path();
  std::filesystem::current_path(scratchFolder);
  redirect(STDOUT_FILENO);
  redirect(STDERR_FILENO);
  const int result = call();
  std::fflush(stdout);
  std::filesystem::current_path(home);
  return {result, restore(STDOUT_FILENO, kRealStdout),
          restore(STDERR_FILENO, kRealStderr)};
}

}  // namespace fuzz

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // Sanitizer reports must not end up in the captured output.
  __sanitizer_set_report_fd(reinterpret_cast<void*>(fuzz::kRealStderr));
  fuzz::scratchFolder = std::filesystem::temp_directory_path() / "fuzz-XXXXXX";
  if (mkdtemp(fuzz::scratchFolder.data()) == nullptr) {
    fuzz::abortWith("cannot make " + fuzz::scratchFolder);
  }
  std::atexit([] { std::filesystem::remove_all(fuzz::scratchFolder); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  return fuzzOne({reinterpret_cast<const char*>(data), size}) ? 0 : -1;
}

#endif  // FUZZ_HARNESS_H
