// Fuzz target: a SMILES string through quorbel's useSMILES, cut at the first
// NUL as a command-line argument would be.

#include "quorbel_fuzz.h"

bool fuzzOne(std::string_view input) {
  return fuzz::runQuorbel(input,
                          [](const std::string& text, const char* forceField) {
                            return useSMILES(text.c_str(), forceField);
                          });
}
