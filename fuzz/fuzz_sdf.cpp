// libFuzzer target: an SD file through quorbel's useSDF. The first byte
// picks the force field (odd: MMFF94s, even: UFF); the rest is the file's
// content, written to input.sdf in the private working folder.

#include "quorbel_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const bool mmff = (data[0] & 1) != 0;
  quorbel_fuzz::runCaptured(data, size, mmff, [&] {
    FILE* file = std::fopen("input.sdf", "wb");
    if (file == nullptr ||
        std::fwrite(data + 1, 1, size - 1, file) != size - 1 ||
        std::fclose(file) != 0) {
      std::perror("quorbel-fuzz: input.sdf");
      std::abort();
    }
    return useSDF("input.sdf", mmff ? "MMFF94s" : "UFF");
  });
  return 0;
}
