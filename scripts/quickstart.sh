#!/usr/bin/env bash
# Installs what is missing, builds both programs and runs them on the
# shipped examples. The SD files that quorbel writes land in
# examples-out/sdf/ and examples-out/smiles/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build"

out="$root/examples-out"
mkdir -p "$out/sdf" "$out/smiles"
echo "== quorbel --sdf examples/drugs.sdf      (output in examples-out/sdf)"
(cd "$out/sdf" && "$root/build/bin/quorbel" --sdf "$root/examples/drugs.sdf")
echo "== quorbel --smiles <caffeine> --ff MMFF94s      (output in examples-out/smiles)"
(cd "$out/smiles" && "$root/build/bin/quorbel" --smiles "$(cat "$root/examples/caffeine.smi")" --ff MMFF94s)
echo "== lantrix get_spacegroup 8 1e-5 examples/rocksalt.cell"
"$root/build/bin/lantrix" get_spacegroup 8 1e-5 "$root/examples/rocksalt.cell"
echo "== lantrix to_primitive_cell 8 1e-5 examples/rocksalt.cell"
"$root/build/bin/lantrix" to_primitive_cell 8 1e-5 "$root/examples/rocksalt.cell"
