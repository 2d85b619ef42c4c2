// quorbel: SMILES string or SD file in, one force-field-minimised 3D
// structure per molecule out, each in an SD file of its own.
//
// The chemistry is RDKit's; this driver fixes the command line, the order
// and parameters of the library calls, the output names and the result line.
// RDKit's log streams are never initialised, so the library prints nothing.

#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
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

constexpr const char* kUsage =
    "Usage: quorbel.exe <--sdf input_file | --smiles input_SMILES_string> "
    "[-ff \"MMFF94s\" | \"UFF\"].";

constexpr int kEmbeddingSeed = 1234;
constexpr int kMaxIterations = 1000;
constexpr double kNonBondedThreshold = 10.0;

// The (status, energy) of RDKit's minimisers.
using ForceFieldResult = std::pair<int, double>;
constexpr int kCannotBeTyped = -1;

// Gives the molecule one conformer by plain distance geometry, in place of
// those it had. False when none was found.
bool embed(RDKit::RWMol& mol) {
  const int confId = RDKit::DGeomHelpers::EmbedMolecule(
      mol, /*maxIterations=*/0, kEmbeddingSeed, /*clearConfs=*/true,
      /*useRandomCoords=*/false, /*boxSizeMult=*/2.0, /*randNegEig=*/true,
      /*numZeroFail=*/1, /*coordMap=*/nullptr, /*optimizerForceTol=*/1e-3,
      /*ignoreSmoothingFailures=*/false, /*enforceChirality=*/true,
      /*useExpTorsionAnglePrefs=*/false, /*useBasicKnowledge=*/false,
      /*verbose=*/false, /*basinThresh=*/5.0, /*onlyHeavyAtomsForRMS=*/false,
      /*ETversion=*/1, /*useSmallRingTorsions=*/false,
      /*useMacrocycleTorsions=*/false, /*useMacrocycle14config=*/false);
  return confId != -1;
}

bool hasBridgingHydrogen(const RDKit::RWMol& mol) {
  for (const RDKit::Atom* atom : mol.atoms()) {
    if (atom->getAtomicNum() == 1 && atom->getDegree() > 1) {
      return true;
    }
  }
  return false;
}

// Types the molecule for MMFF94s and minimises it with a force field built
// from those very properties, so MMFF94s is what moves the atoms.
ForceFieldResult minimiseMMFF94s(RDKit::RWMol& mol) {
  RDKit::MMFF::MMFFMolProperties properties(mol, "MMFF94s");
  // MMFF has no type for a hydrogen with more than one bond, but RDKit's
  // typing accepts one and then crashes building the force field.
  if (!properties.isValid() || hasBridgingHydrogen(mol)) {
    return {kCannotBeTyped, -1.0};
  }
  const std::unique_ptr<ForceFields::ForceField> field(
      RDKit::MMFF::constructForceField(mol, &properties, kNonBondedThreshold,
                                       RDKit::defaultConfId,
                                       /*ignoreInterfragInteractions=*/true));
  return RDKit::ForceFieldsHelper::OptimizeMolecule(*field, kMaxIterations);
}

ForceFieldResult minimiseUFF(RDKit::RWMol& mol) {
  return RDKit::UFF::UFFOptimizeMolecule(
      mol, kMaxIterations, kNonBondedThreshold, RDKit::defaultConfId,
      /*ignoreInterfragInteractions=*/true);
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
    RDKit::SDWriter writer(&out, /*takeOwnership=*/false);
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
    RDKit::MolOps::addHs(*mol, /*explicitOnly=*/false, /*addCoords=*/false,
                         /*onlyOnAtoms=*/nullptr, /*addResidueInfo=*/false);
    if (!embed(*mol)) {
      std::cout << "EmbedMolecule ERROR " << std::endl;
      return 1;
    }

    const ForceFieldResult minimised = std::strcmp(forceField, "MMFF94s") == 0
                                           ? minimiseMMFF94s(*mol)
                                           : minimiseUFF(*mol);
    if (minimised.first == kCannotBeTyped) {
      return 1;
    }

    // Rendered only to fail, before the file exists, a molecule whose mol
    // block cannot be written.
    RDKit::MolToMolBlock(*mol, /*includeStereo=*/true, RDKit::defaultConfId,
                         /*kekulize=*/true, /*forceV3000=*/false);

    const std::string fileName =
        "rdkit_velmora_" + std::to_string(molNumber) + ".sdf";
    return writeRecord(*mol, fileName) ? 0 : 1;
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
    return 1;
  }
}

// Enough of an SD file's line to tell what kind of line it is.
constexpr std::size_t kLineStartLength = 6;

// Reads a line, ended by LF, CR LF or CR, and keeps only its start,
// so that no line can use up memory. False at the end of the file.
bool readLineStart(std::istream& in, std::string& start) {
  start.clear();
  char c;
  while (in.get(c) && c != '\n' && c != '\r') {
    if (start.size() < kLineStartLength) {
      start.push_back(c);
    }
  }
  if (in && c == '\r' && in.peek() == '\n') {
    in.ignore();
  }
  return in || !start.empty();
}

// Counts the mol blocks of an SD file without parsing them. A block runs from
// its counts line, which begins with two numbers in six columns, to "M  END".
// The text of a data item is not counted, even when it quotes a mol block.
std::int64_t countMolBlocks(const char* sdfPath) {
  constexpr int kHeaderLines = 3;
  enum class Place { header, molBlock, betweenItems, dataItem };
  Place place = Place::header;
  std::int64_t blocks = 0;
  // A blank line ends a data item, but not in the header of a quoted block:
  // this is where the counts line of such a block would stand.
  std::int64_t quotedCountsLine = 0;
  std::ifstream in(sdfPath, std::ios::binary);
  std::string start;
  for (std::int64_t line = 1; readLineStart(in, start); ++line) {
    const bool blank = start.find_first_not_of(" \t") == std::string::npos;
    const bool counts =
        !blank && start.size() == kLineStartLength &&
        start.find_first_not_of(" 0123456789") == std::string::npos;
    if (start.compare(0, 4, "$$$$") == 0) {
      place = Place::header;
    } else if (place == Place::molBlock) {
      if (start == "M  END") {
        ++blocks;
        place = Place::betweenItems;
      }
    } else if (place == Place::dataItem) {
      if (blank) {
        place = Place::betweenItems;
      }
    } else if (place == Place::betweenItems && start[0] == '>') {
      place = Place::dataItem;
      quotedCountsLine = line + kHeaderLines + 1;
    } else if (counts) {
      place = line == quotedCountsLine ? Place::dataItem : Place::molBlock;
    }
  }
  return blocks;
}

// Runs every record of the SD file through the pipeline, in file order.
// Returns the number of records, or -1 at the first molecule that fails or
// when the reader has passed over some.
int useSDF(const char* sdfPath, const char* forceField) {
  try {
    RDKit::SDMolSupplier reader(sdfPath, /*sanitize=*/true, /*removeHs=*/true,
                                /*strictParsing=*/true);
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
      const auto mol = std::make_shared<RDKit::RWMol>(
          *record, /*quickCopy=*/false, /*confId=*/-1);
      if (OutputMolBlock(mol, forceField, molNumber) == 1) {
        return -1;
      }
    }
    // The reader passes over records of a flawed file without a word. Only a
    // regular file is counted: opening a pipe again could wait forever.
    const std::int64_t blocks =
        std::filesystem::is_regular_file(sdfPath) ? countMolBlocks(sdfPath) : 0;
    if (blocks > molNumber) {
      std::cout << "Error! Only " << molNumber << " of the " << blocks
                << " mol blocks in the SD file could be read." << std::endl;
      return -1;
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
    const std::shared_ptr<RDKit::RWMol> mol(RDKit::SmilesToMol(
        smiles, /*debugParse=*/0, /*sanitize=*/true, /*replacements=*/nullptr));
    if (!mol) {
      std::cout << "Error! SMILES string could not be parsed." << std::endl;
      return -1;
    }
    return OutputMolBlock(mol, forceField, /*molNumber=*/1) == 1 ? -1 : 1;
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

int main(int argc, char* argv[]) {
  if (argc <= 1) {
    exitWithUsage();
  }

  static constexpr struct option kLongOptions[] = {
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
  while ((option = getopt_long(argc, argv, "a:b:c::", kLongOptions,
                               /*longindex=*/nullptr)) != -1) {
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
