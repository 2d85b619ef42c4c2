// Fuzz target: an SD file through quorbel's useSDF.

#include "quorbel_fuzz.h"

bool fuzzOne(std::string_view input) {
  return fuzz::runQuorbel(input,
                          [](const std::string& text, const char* forceField) {
                            fuzz::writeFile("input.sdf", text);
                            return useSDF("input.sdf", forceField);
                          });
}
