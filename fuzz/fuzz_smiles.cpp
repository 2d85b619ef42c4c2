// libFuzzer target: one SMILES string through quorbel's useSMILES. The
// first byte picks the force field (odd: MMFF94s, even: UFF); the rest is the
// SMILES text, cut at the first NUL as a command-line argument would be.

#include "quorbel_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const bool mmff = (data[0] & 1) != 0;
  const std::string smiles(reinterpret_cast<const char*>(data) + 1, size - 1);
  quorbel_fuzz::runCaptured(data, size, mmff, [&] {
    return useSMILES(smiles.c_str(), mmff ? "MMFF94s" : "UFF");
  });
  return 0;
}
