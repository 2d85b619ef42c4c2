// Test tool: tells what the coordinates of a one-record SD file mean.
//
//   structure_check FILE minimum UFF|MMFF94|MMFF94s
//       the RMS distance that the atoms move in a further minimisation with
//       that force field: next to nothing when they stand at its minimum
//   structure_check FILE stereo SMILES
//       two canonical SMILES: the file's, with the stereochemistry that its
//       coordinates alone give, and the given one

#include <cmath>
#include <iostream>
#include <memory>
#include <string>

#include <ForceField/ForceField.h>
#include <GraphMol/FileParsers/FileParsers.h>
#include <GraphMol/ForceFieldHelpers/MMFF/AtomTyper.h>
#include <GraphMol/ForceFieldHelpers/MMFF/Builder.h>
#include <GraphMol/ForceFieldHelpers/UFF/Builder.h>
#include <GraphMol/MolOps.h>
#include <GraphMol/RWMol.h>
#include <GraphMol/SmilesParse/SmilesParse.h>
#include <GraphMol/SmilesParse/SmilesWrite.h>

namespace {

constexpr double kNonBondedThreshold = 10.0;

std::unique_ptr<ForceFields::ForceField> makeForceField(
    RDKit::RWMol& mol, const std::string& name) {
  if (name == "UFF") {
    return std::unique_ptr<ForceFields::ForceField>(
        RDKit::UFF::constructForceField(mol, kNonBondedThreshold));
  }
  RDKit::MMFF::MMFFMolProperties properties(mol, name);
  return std::unique_ptr<ForceFields::ForceField>(
      RDKit::MMFF::constructForceField(mol, &properties, kNonBondedThreshold));
}

double distanceFromMinimum(RDKit::RWMol& mol, const std::string& forceField) {
  const RDKit::Conformer start = mol.getConformer();
  const auto field = makeForceField(mol, forceField);
  field->initialize();
  field->minimize(/*maxIts=*/100000, /*forceTol=*/1e-8, /*energyTol=*/1e-12);

  const RDKit::Conformer& end = mol.getConformer();
  double sum = 0.0;
  for (unsigned int i = 0; i < mol.getNumAtoms(); ++i) {
    sum += (start.getAtomPos(i) - end.getAtomPos(i)).lengthSq();
  }
  return std::sqrt(sum / mol.getNumAtoms());
}

std::string smilesFromCoordinates(RDKit::RWMol& mol) {
  RDKit::MolOps::removeStereochemistry(mol);
  RDKit::MolOps::assignStereochemistryFrom3D(mol);
  RDKit::MolOps::removeHs(mol);
  return RDKit::MolToSmiles(mol);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4) {
    std::cerr << "usage: structure_check FILE minimum NAME|stereo SMILES\n";
    return 2;
  }
  const std::unique_ptr<RDKit::RWMol> mol(
      RDKit::MolFileToMol(argv[1], /*sanitize=*/true, /*removeHs=*/false));
  if (!mol) {
    std::cerr << "structure_check: no molecule in " << argv[1] << '\n';
    return 1;
  }
  if (std::string(argv[2]) == "stereo") {
    const std::unique_ptr<RDKit::RWMol> given(RDKit::SmilesToMol(argv[3]));
    std::cout << smilesFromCoordinates(*mol) << '\n'
              << RDKit::MolToSmiles(*given) << '\n';
  } else {
    std::cout << distanceFromMinimum(*mol, argv[3]) << '\n';
  }
  return 0;
}
