// Test tool: for each record of an SD file (hydrogens kept), tells how far
// the written coordinates are from a minimum of MMFF94 and of MMFF94s.
// For each variant it prints one line: the variant, the energy that a
// further minimisation gains, and the RMS distance the atoms then move.

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include <ForceField/ForceField.h>
#include <GraphMol/FileParsers/MolSupplier.h>
#include <GraphMol/ForceFieldHelpers/MMFF/AtomTyper.h>
#include <GraphMol/ForceFieldHelpers/MMFF/Builder.h>
#include <GraphMol/ROMol.h>
#include <GraphMol/RWMol.h>

namespace {

bool report(const RDKit::ROMol& written, const std::string& variant) {
  RDKit::RWMol mol(written);
  RDKit::MMFF::MMFFMolProperties properties(mol, variant);
  if (!properties.isValid()) {
    return false;
  }
  std::unique_ptr<ForceFields::ForceField> field(
      RDKit::MMFF::constructForceField(mol, &properties, 10.0, -1, true));
  field->initialize();
  double before = field->calcEnergy();
  field->minimize(100000, 1e-8, 1e-12);
  double after = field->calcEnergy();

  const RDKit::Conformer& start = written.getConformer();
  const RDKit::Conformer& end = mol.getConformer();
  double sum = 0.0;
  for (unsigned int i = 0; i < mol.getNumAtoms(); ++i) {
    sum += (start.getAtomPos(i) - end.getAtomPos(i)).lengthSq();
  }
  std::printf("%s %.6f %.6f\n", variant.c_str(), before - after,
              std::sqrt(sum / mol.getNumAtoms()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mmff_check file.sdf\n");
    return 2;
  }
  RDKit::SDMolSupplier reader(argv[1], true, false, true);
  while (!reader.atEnd()) {
    std::unique_ptr<RDKit::ROMol> mol(reader.next());
    if (!mol || !report(*mol, "MMFF94") || !report(*mol, "MMFF94s")) {
      std::fprintf(stderr, "mmff_check: cannot type a record\n");
      return 1;
    }
  }
  return 0;
}
