// Shared part of the quorbel fuzz targets: the real program (its main
// renamed so that libFuzzer's main is the one linked), a private working
// folder for the files the pipeline writes, capture of what the program and
// RDKit print, and extra coverage counters fed from the pipeline's outcome.
//
// RDKit is a prebuilt system library and carries no coverage
// instrumentation; only quorbel.cpp and the header code it pulls in are
// instrumented. The extra counters give libFuzzer a coarse view of what
// happened inside RDKit: the result value and the class of the message
// printed (digits stripped, so atom indices do not count as new classes).
//
// Output that quorbel itself never produces is recorded: anything written
// to std::cerr or std::clog, anything reaching file descriptor 1 (printf and
// friends), and std::cout text of more than one line (quorbel prints at most
// one line per call). When QUORBEL_FUZZ_NOTES names a folder, one sample
// input per distinct output is saved there as note-<hash> with the text in
// note-<hash>.txt; the first occurrence is also reported on stderr.

#ifndef QUORBEL_FUZZ_H
#define QUORBEL_FUZZ_H

#define main quorbel_main
#include "../conformer_builder/quorbel.cpp"
#undef main

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>
#include <vector>

namespace quorbel_fuzz {

// libFuzzer reads this section as additional coverage counters.
__attribute__((used, section("__libfuzzer_extra_counters")))
uint8_t extraCounters[4096];

inline uint64_t fnv1a(const std::string& text) {
  uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : text) {
    hash = (hash ^ c) * 1099511628211ULL;
  }
  return hash;
}

inline std::string withoutDigits(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c < '0' || c > '9') {
      out += c;
    }
  }
  return out;
}

// The pipeline writes its files into the working folder, so every call
// runs inside a private folder made on the first input, and the process
// goes back to its own working folder after the call: libFuzzer's relative
// corpus paths and logs stay valid. A crash inside a call leaves the process
// in the private folder, so -artifact_prefix should be an absolute path.
class PrivateFolder {
 public:
  PrivateFolder() {
    static int privateFd = makeFolder();
    home_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home_ < 0 || fchdir(privateFd) != 0) {
      std::perror("quorbel-fuzz: working folder");
      std::abort();
    }
  }
  ~PrivateFolder() {
    if (fchdir(home_) != 0) {
      std::perror("quorbel-fuzz: working folder");
      std::abort();
    }
    close(home_);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

 private:
  static int makeFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/quorbel-fuzz-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    int fd = -1;
    if (mkdtemp(path.data()) != nullptr) {
      fd = ::open(path.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) {
      std::perror("quorbel-fuzz: private folder");
      std::abort();
    }
    // Descriptor 1 goes to a file of its own, so that bytes written to it
    // during a call show as a change of its offset.
    std::string out = std::string(path.data()) + "/stdout.txt";
    if (std::freopen(out.c_str(), "w+", stdout) == nullptr) {
      std::perror("quorbel-fuzz: stdout");
      std::abort();
    }
    folderPath() = path.data();
    std::atexit(removeFolder);
    return fd;
  }

  static std::string& folderPath() {
    static std::string path;
    return path;
  }

  // A normal exit (the end of a run or of a fork-mode job) removes the
  // folder; after a crash it stays for a look.
  static void removeFolder() {
    const std::string& path = folderPath();
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 &&
            std::strcmp(entry->d_name, "..") != 0) {
          unlink((path + "/" + entry->d_name).c_str());
        }
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  }

  int home_;
};

inline void recordOddOutput(const char* channel, const std::string& text,
                            const uint8_t* data, size_t size) {
  static std::set<uint64_t> seen;
  std::string key = std::string(channel) + ":" + withoutDigits(text);
  uint64_t hash = fnv1a(key);
  if (!seen.insert(hash).second) {
    return;
  }
  std::fprintf(stderr, "quorbel-fuzz: unexpected output on %s: %.300s\n",
               channel, text.c_str());
  const char* dir = std::getenv("QUORBEL_FUZZ_NOTES");
  if (dir == nullptr || *dir == '\0') {
    return;
  }
  char name[64];
  std::snprintf(name, sizeof name, "/note-%016llx",
                static_cast<unsigned long long>(hash));
  std::string base = std::string(dir) + name;
  if (FILE* f = std::fopen(base.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  if (FILE* f = std::fopen((base + ".txt").c_str(), "w")) {
    std::fprintf(f, "%s\n%s", channel, text.c_str());
    std::fclose(f);
  }
}

// Runs call() in the private folder with the C++ streams captured, then turns
// the outcome into extra counters and records output quorbel would not print
// itself.
template <typename Call>
void runCaptured(const uint8_t* data, size_t size, bool mmff, Call call) {
  PrivateFolder folder;
  std::ostringstream out;
  std::ostringstream err;
  std::ostringstream log;
  std::streambuf* oldOut = std::cout.rdbuf(out.rdbuf());
  std::streambuf* oldErr = std::cerr.rdbuf(err.rdbuf());
  std::streambuf* oldLog = std::clog.rdbuf(log.rdbuf());
  std::fflush(stdout);
  off_t before = lseek(1, 0, SEEK_CUR);

  int result = call();

  std::fflush(stdout);
  off_t after = lseek(1, 0, SEEK_CUR);
  std::cout.rdbuf(oldOut);
  std::cerr.rdbuf(oldErr);
  std::clog.rdbuf(oldLog);

  std::string printed = out.str();
  int bucket = result < 0 ? 0 : result < 4 ? result + 1 : 5;
  extraCounters[bucket * 2 + (mmff ? 1 : 0)] = 1;
  extraCounters[16 + fnv1a(withoutDigits(printed)) % 4000] = 1;

  size_t newlines = 0;
  for (char c : printed) {
    newlines += c == '\n';
  }
  if (newlines > 1) {
    recordOddOutput("std::cout", printed, data, size);
  }
  if (!err.str().empty()) {
    recordOddOutput("std::cerr", err.str(), data, size);
  }
  if (!log.str().empty()) {
    recordOddOutput("std::clog", log.str(), data, size);
  }
  if (after > before) {
    std::string text;
    text.resize(static_cast<size_t>(std::min<off_t>(after - before, 300)));
    ssize_t got = pread(1, &text[0], text.size(), before);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    recordOddOutput("fd 1", text, data, size);
  }
}

}  // namespace quorbel_fuzz

#endif
