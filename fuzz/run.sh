#!/usr/bin/env bash
# Builds the libFuzzer targets (AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs one campaign.
#
#   fuzz/run.sh build                        build only
#   fuzz/run.sh TARGET SECONDS [FORKS]       build, then fuzz TARGET (smiles
#                                            or sdf) for SECONDS seconds with
#                                            FORKS worker processes (default 3)
#   fuzz/run.sh leaks TARGET [FILE...]       run each input (default: the
#                                            campaign's corpus and artifacts)
#                                            in a process of its own with
#                                            LeakSanitizer on, and tally where
#                                            the leaked blocks were allocated
#   fuzz/run.sh coverage TARGET              line coverage of quorbel.cpp
#                                            reached by the campaign's corpus
#                                            (clang source-based coverage)
#
# Extra libFuzzer flags can be given in FUZZ_FLAGS. Everything a campaign
# makes lands in fuzz/out/TARGET/: corpus/ (inputs found, the seed corpus is
# read from fuzz/corpus/TARGET/), artifacts/ (crashes, timeouts, leaks),
# notes/ (inputs that made RDKit print), fuzz.log.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out="$here/out"
bin="$out/bin"
CXX=${CXX:-clang++}

libs=()
for component in FileParsers SmilesParse DistGeomHelpers ForceFieldHelpers \
  ForceField Optimizer GraphMol RDGeometryLib RDGeneral; do
  libs+=("-lRDKit$component")
done

build() {
  command -v "$CXX" >/dev/null || {
    echo "run.sh: $CXX not found (Debian: apt-get install clang)" >&2
    exit 1
  }
  mkdir -p "$bin"
  for target in smiles sdf; do
    local binary="$bin/fuzz_$target"
    if [ "$binary" -nt "$here/fuzz_$target.cpp" ] &&
      [ "$binary" -nt "$here/quorbel_fuzz.h" ] &&
      [ "$binary" -nt "$here/../conformer_builder/quorbel.cpp" ]; then
      continue
    fi
    echo "building $binary"
    "$CXX" -std=c++17 -g -O1 -fno-omit-frame-pointer \
      -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
      -isystem /usr/include/rdkit \
      "$here/fuzz_$target.cpp" -o "$binary" "${libs[@]}"
  done
}

# For each leaked block: its kind, the first RDKit frame of the allocation
# stack and the quorbel.cpp line that led there.
leak_origins() {
  ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0 timeout 120 "$@" 2>&1 >/dev/null |
    awk '
      /^(Direct|Indirect) leak/ { kind = $1; block = 1; rdkit = ""; ours = ""; next }
      block && /^    #[0-9]/ {
        if (rdkit == "" && match($0, / in (void )?(RDKit|ForceFields)::[^(]*/))
          rdkit = substr($0, RSTART + 4, RLENGTH - 4)
        gsub(/<.*>/, "<>", rdkit)
        if (ours == "" && match($0, /quorbel\.cpp:[0-9]+/))
          ours = substr($0, RSTART, RLENGTH)
        next
      }
      block && /^$/ { print kind " | " rdkit " | " ours; block = 0 }' | sort -u
}

leaks() {
  local target=${1:?target}
  shift
  local files=("$@")
  if [ ${#files[@]} -eq 0 ]; then
    shopt -s nullglob
    files=("$out/$target"/corpus/* "$out/$target"/artifacts/*)
  fi
  # A leak report ends the process the way a crash does, which leaves its
  # private folder behind; each run gets a scratch TMPDIR of its own.
  for file in "${files[@]}"; do
    local origins scratch
    scratch=$(mktemp -d)
    origins=$(TMPDIR=$scratch leak_origins "$bin/fuzz_$target" "$file") || true
    rm -rf "$scratch"
    if [ -n "$origins" ]; then
      echo "inputs that leak"
      echo "$origins"
    fi
  done | sort | uniq -c | sort -rn
  echo "inputs run: ${#files[@]}"
}

coverage() {
  local target=${1:?target}
  local binary="$bin/fuzz_${target}_cov"
  local profiles="$out/$target/profiles"
  echo "building $binary"
  "$CXX" -std=c++17 -g -O1 -fsanitize=fuzzer \
    -fprofile-instr-generate -fcoverage-mapping \
    -isystem /usr/include/rdkit \
    "$here/fuzz_$target.cpp" -o "$binary" "${libs[@]}"
  rm -rf "$profiles"
  mkdir -p "$profiles"
  LLVM_PROFILE_FILE="$profiles/%p.profraw" "$binary" -runs=0 \
    -timeout=60 -rss_limit_mb=4096 "$out/$target/corpus" "$here/corpus/$target" \
    >/dev/null 2>&1 || true
  llvm-profdata merge -sparse "$profiles"/*.profraw -o "$profiles/merged.profdata"
  llvm-cov report "$binary" -instr-profile="$profiles/merged.profdata" \
    "$here/../conformer_builder/quorbel.cpp"
  echo "line detail: llvm-cov show $binary -instr-profile=$profiles/merged.profdata $here/../conformer_builder/quorbel.cpp"
}

build
[ "${1:-build}" = build ] && exit 0
if [ "$1" = coverage ]; then
  coverage "$2"
  exit 0
fi
if [ "$1" = leaks ]; then
  shift
  leaks "$@"
  exit 0
fi

target=$1
seconds=${2:?seconds}
forks=${3:-3}
case "$target" in
  smiles) max_len=256 ;;
  sdf) max_len=4096 ;;
  *) echo "run.sh: target is smiles or sdf" >&2; exit 2 ;;
esac

work="$out/$target"
mkdir -p "$work/corpus" "$work/artifacts" "$work/notes" "$work/tmp"
cd "$work"
export QUORBEL_FUZZ_NOTES="$work/notes"
# Private folders of processes that crashed or timed out stay here.
export TMPDIR="$work/tmp"
# RDKit leaks on some of its own error paths (see README.md), which would end
# nearly every job, so leak checking is off unless LEAKS=1.
leaks=${LEAKS:-0}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=$leaks:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# shellcheck disable=SC2086
"$bin/fuzz_$target" \
  -fork="$forks" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
  -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
  -max_len="$max_len" -dict="$here/$target.dict" -detect_leaks="$leaks" \
  -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
  ${FUZZ_FLAGS:-} \
  "$work/corpus" "$here/corpus/$target" 2>&1 | tee -a "$work/fuzz.log"
