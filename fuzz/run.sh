#!/usr/bin/env bash
# Builds a libFuzzer target and runs it; see README.md.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

usage() {
  cat >&2 <<'USAGE'
usage: run.sh TARGET fuzz SECONDS [WORKERS]
       run.sh TARGET replay FILE...
       run.sh TARGET leaks [FILE...]
       run.sh TARGET coverage
TARGET is smiles, sdf or lantrix.
USAGE
  exit 2
}

[ $# -ge 2 ] || usage
target=$1
mode=$2
shift 2

max_len=4096
case "$target" in
  smiles | sdf)
    program="$here/../conformer_builder/quorbel.cpp"
    library_flags=(-isystem /usr/include/rdkit
      -lRDKit{FileParsers,SmilesParse,DistGeomHelpers,ForceFieldHelpers}
      -lRDKit{ForceField,Optimizer,GraphMol,RDGeometryLib,RDGeneral})
    # RDKit leaks on some of its own error paths, which would end every job.
    detect_leaks=0
    [ "$target" = sdf ] || max_len=256
    ;;
  lantrix)
    program="$here/../cell_symmetry/lantrix.cpp"
    read -ra library_flags <<<"$(pkg-config --cflags --libs spglib)"
    detect_leaks=1
    ;;
  *) usage ;;
esac

out="$here/out/$target"
binary="$out/fuzz_$target"
corpora=("$out/corpus" "$here/corpus/$target")
limits=(-timeout=30 -rss_limit_mb=4096 -artifact_prefix="$out/artifacts/")
mkdir -p "$out"/{corpus,artifacts,notes,tmp}
export FUZZ_NOTES="$out/notes"
export ASAN_OPTIONS=detect_leaks=$detect_leaks
export UBSAN_OPTIONS=print_stacktrace=1
# The scratch folder of a process that crashed or timed out stays here.
export TMPDIR="$out/tmp"

# build [FLAG...]
build() {
  "${CXX:-clang++}" -std=c++17 -g -O1 -Wall -Wextra -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined "$@" \
    "$here/fuzz_$target.cpp" -o "$binary" "${library_flags[@]}"
}

# For each block that the input leaks: its kind, the first RDKit frame of its
# allocation and the program's line that led there.
leak_origins() {
  ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0 "$binary" "${limits[@]}" "$1" 2>&1 |
    awk '
      /^(Direct|Indirect) leak/ { kind = $1; block = 1; library = ""; ours = ""; next }
      block && /^    #[0-9]/ {
        if (library == "" && match($0, / in (void )?(RDKit|ForceFields)::[^(]*/))
          library = substr($0, RSTART + 4, RLENGTH - 4)
        gsub(/<.*>/, "<>", library)
        if (ours == "" && match($0, /(quorbel|lantrix)\.cpp:[0-9]+/))
          ours = substr($0, RSTART, RLENGTH)
        next
      }
      block && /^$/ { print kind " | " library " | " ours; block = 0 }' | sort -u
}

case "$mode" in
  fuzz)
    [ $# -ge 1 ] || usage
    build
    "$binary" "${limits[@]}" -max_total_time="$1" -fork="${2:-3}" \
      -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
      -max_len="$max_len" -dict="$here/$target.dict" \
      "${corpora[@]}" 2>&1 | tee "$out/fuzz.log"
    ;;
  replay)
    [ $# -ge 1 ] || usage
    build
    "$binary" "${limits[@]}" "$@"
    ;;
  leaks)
    build
    shopt -s nullglob
    [ $# -ge 1 ] || set -- "$out"/corpus/* "$out"/artifacts/*
    for file; do
      leak_origins "$file" || true
    done | sort | uniq -c | sort -rn
    echo "inputs run: $#"
    ;;
  coverage)
    build -fprofile-instr-generate -fcoverage-mapping
    LLVM_PROFILE_FILE="$out/corpus.profraw" "$binary" "${limits[@]}" -runs=0 "${corpora[@]}"
    llvm-profdata merge -sparse "$out/corpus.profraw" -o "$out/corpus.profdata"
    llvm-cov show "$binary" -instr-profile="$out/corpus.profdata" "$program" >"$out/coverage.txt"
    llvm-cov report "$binary" -instr-profile="$out/corpus.profdata" "$program"
    ;;
  *) usage ;;
esac
