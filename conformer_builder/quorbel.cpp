// quorbel: SMILES string or SD file in, one force-field-minimised 3D
// structure per molecule out, each in an SD file of its own.
//
// The chemistry is RDKit's; this driver fixes the command line, the order
// and parameters of the library calls, the output names and the result line.
// RDKit's log streams are never initialised, so the library prints nothing.

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include <ForceField/ForceField.h>
#include <GraphMol/DistGeomHelpers/Embedder.h>
#include <GraphMol/FileParsers/FileParsers.h>
#include <GraphMol/FileParsers/MolSupplier.h>
#include <GraphMol/FileParsers/MolWriters.h>
#include <GraphMol/ForceFieldHelpers/FFConvenience.h>
#include <GraphMol/ForceFieldHelpers/MMFF/AtomTyper.h>
#include <GraphMol/ForceFieldHelpers/MMFF/Builder.h>
#include <GraphMol/ForceFieldHelpers/UFF/UFF.h>
#include <GraphMol/MolOps.h>
#include <GraphMol/RWMol.h>
#include <GraphMol/SmilesParse/SmilesParse.h>
#include <RDGeneral/BadFileException.h>

namespace {

const char* const kUsage =
    "Usage: quorbel.exe <--sdf input_file | --smiles input_SMILES_string> "
    "[-ff \"MMFF94s\" | \"UFF\"].";

const int kMaxIterations = 1000;
const double kNonBondedThreshold = 10.0;

// Types the molecule for MMFF94s and minimises it with a force field built
// from those very properties, so MMFF94s is what moves the atoms.
// Status -1 when some atom has no MMFF94s type.
std::pair<int, double> minimiseMMFF94s(RDKit::RWMol& mol) {
  RDKit::MMFF::MMFFMolProperties properties(mol, "MMFF94s");
  if (!properties.isValid()) {
    return {-1, -1.0};
  }
  std::unique_ptr<ForceFields::ForceField> field(
      RDKit::MMFF::constructForceField(mol, &properties, kNonBondedThreshold,
                                       -1, true));
  return RDKit::ForceFieldsHelper::OptimizeMolecule(*field, kMaxIterations);
}

// Writes the molecule's default conformer as one SD record. The record is
// the library writer's; the file stream is ours, so that a write, flush or
// close that fails (a full disk) is seen. Returns false after such a failure.
bool writeRecord(const RDKit::RWMol& mol, const std::string& fileName) {
  std::ofstream out(fileName);
  if (!out) {
    throw RDKit::BadFileException("Bad output file " + fileName);
  }
  {
    RDKit::SDWriter writer(&out, false);
    writer.write(mol, RDKit::defaultConfId);
  }
  out.close();
  if (out.fail()) {
    std::cout << "Error! Filename:" << fileName << " could not be written."
              << std::endl;
    return false;
  }
  return true;
}

// The conformer pipeline for one molecule: hydrogens, embedding, force-field
// minimisation, SD output. Returns 0 when the file was written, 1 otherwise.
int OutputMolBlock(const std::shared_ptr<RDKit::RWMol>& mol,
                   const char* forceField, int molNumber) {
  try {
    RDKit::MolOps::addHs(*mol, false, false, nullptr, false);

    int confId = RDKit::DGeomHelpers::EmbedMolecule(
        *mol, 0, 1234, true, false, 2.0, true, 1, nullptr, 1e-3, false, true,
        false, false, false, 5.0, false, 1, false, false, false);
    if (confId == -1) {
      std::cout << "EmbedMolecule ERROR " << std::endl;
      return 1;
    }

    std::pair<int, double> minimised =
        std::strcmp(forceField, "MMFF94s") == 0
            ? minimiseMMFF94s(*mol)
            : RDKit::UFF::UFFOptimizeMolecule(*mol, kMaxIterations,
                                              kNonBondedThreshold, -1, true);
    if (minimised.first == -1) {
      return 1;
    }

    // Rendered only to fail, before the file exists, a molecule whose mol
    // block cannot be written.
    RDKit::MolToMolBlock(*mol, true, -1, true, false);

    std::string fileName =
        "rdkit_velmora_" + std::to_string(molNumber) + ".sdf";
    return writeRecord(*mol, fileName) ? 0 : 1;
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
    return 1;
  }
}

// Runs every record of the SD file through the pipeline, in file order.
// Returns the number of records, or -1 at the first molecule that fails.
int useSDF(const char* sdfPath, const char* forceField) {
  try {
    RDKit::SDMolSupplier reader(sdfPath, true, true, true);
    std::unique_ptr<RDKit::ROMol> record;
    int molNumber = 0;
    while (!reader.atEnd()) {
      ++molNumber;
      record.reset(reader.next());
      if (!record) {
        std::cout << "Error! SD record " << molNumber
                  << " could not be read or sanitized." << std::endl;
        return -1;
      }
      auto mol = std::make_shared<RDKit::RWMol>(*record, false, -1);
      if (OutputMolBlock(mol, forceField, molNumber) == 1) {
        return -1;
      }
    }
    return molNumber;
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
    return -1;
  }
}

// Runs the one SMILES molecule through the pipeline as molecule number 1.
// Returns 1 when it was written, -1 otherwise.
int useSMILES(const char* smiles, const char* forceField) {
  try {
    std::shared_ptr<RDKit::RWMol> mol(
        RDKit::SmilesToMol(smiles, 0, true, nullptr));
    if (!mol) {
      std::cout << "Error! SMILES string could not be parsed." << std::endl;
      return -1;
    }
    return OutputMolBlock(mol, forceField, 1) == 1 ? -1 : 1;
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
    return -1;
  }
}

[[noreturn]] void exitWithUsage() {
  std::cout << kUsage << std::endl;
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc <= 1) {
    exitWithUsage();
  }

  static const struct option longOptions[] = {
      {"sdf", required_argument, nullptr, 'a'},
      {"smiles", required_argument, nullptr, 'b'},
      {"ff", optional_argument, nullptr, 'c'},
      {nullptr, 0, nullptr, 0}};

  enum class Input { none, sdf, smiles };
  Input input = Input::none;
  const char* sdfPath = nullptr;
  const char* smiles = nullptr;
  const char* forceField = "UFF";

  int option;
  while ((option = getopt_long(argc, argv, "a:b:c::", longOptions, nullptr)) !=
         -1) {
    switch (option) {
      case 'b':
        if (input == Input::sdf) {
          exitWithUsage();
        }
        input = Input::smiles;
        smiles = optarg;
        break;
      case 'c':
        // An unattached force-field name is taken from the next word unless
        // that word is an option.
        if (optarg == nullptr && optind < argc && argv[optind][0] != '-') {
          optarg = argv[optind];
          ++optind;
        }
        if (optarg != nullptr) {
          forceField = optarg;
        }
        break;
      case 'a':
        if (input == Input::smiles) {
          exitWithUsage();
        }
        input = Input::sdf;
        sdfPath = optarg;
        break;
      default:
        exitWithUsage();
    }
  }

  int result = 0;
  if (input == Input::none) {
    std::cout << "--sdf or --smiles are required." << std::endl;
    exitWithUsage();
  } else if (input == Input::sdf) {
    std::ifstream sdfTest(sdfPath, std::ios::in);
    if (sdfTest.fail()) {
      std::printf("Error! Filename:%s does not exist.\n", sdfPath);
      std::exit(1);
    }
    result = useSDF(sdfPath, forceField);
  } else {
    result = useSMILES(smiles, forceField);
  }

  std::cout << result << std::endl;
  std::exit(0);
}
