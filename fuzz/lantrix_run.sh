#!/usr/bin/env bash
# Builds the lantrix fuzz target (AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs one campaign.
#
#   fuzz/lantrix_run.sh build                    build both binaries only
#   fuzz/lantrix_run.sh libfuzzer SECONDS [JOBS] libFuzzer, JOBS worker
#                                                processes (default 3)
#   fuzz/lantrix_run.sh afl SECONDS [JOBS]       AFL++, one main and JOBS-1
#                                                secondary instances (default 3)
#   fuzz/lantrix_run.sh replay FILE|DIR...       run inputs once through the
#                                                libFuzzer binary
#   fuzz/lantrix_run.sh coverage DIR...          line coverage of lantrix.cpp
#                                                over the inputs in DIRs
#                                                (no sanitizers; needs llvm)
#
# Both engines run the same target, fuzz/lantrix_fuzz.cpp (see its header for
# the input layout and what counts as a failure). Everything a campaign makes
# lands in fuzz/out/lantrix/: bin/, libfuzzer/{corpus,artifacts,notes,
# fuzz.log} and afl/{sync,notes,fuzz-*.log}. The seeds are fuzz/corpus/lantrix/.
# Extra engine flags can be given in FUZZ_FLAGS.
#
# Debian packages: clang-14 libclang-rt-14-dev libsymspg-dev pkg-config, and
# afl++ for the afl mode.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out="$here/out/lantrix"
bin="$out/bin"
src="$here/lantrix_fuzz.cpp"
program="$here/../cell_symmetry/lantrix.cpp"
CXX=${CXX:-clang++-14}

flags=(-std=c++17 -g -O1 -fno-omit-frame-pointer -Wall -Wextra)

stale() {
  [ ! "$1" -nt "$src" ] || [ ! "$1" -nt "$program" ]
}

build_libfuzzer() {
  command -v "$CXX" >/dev/null || {
    echo "lantrix_run.sh: $CXX not found (Debian: apt-get install clang-14 libclang-rt-14-dev)" >&2
    exit 1
  }
  mkdir -p "$bin"
  stale "$bin/lantrix_fuzz" || return 0
  echo "building $bin/lantrix_fuzz"
  # shellcheck disable=SC2046
  "$CXX" "${flags[@]}" -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined "$src" -o "$bin/lantrix_fuzz" \
    $(pkg-config --cflags --libs spglib)
}

build_afl() {
  command -v afl-clang-fast++ >/dev/null || {
    echo "lantrix_run.sh: afl-clang-fast++ not found (Debian: apt-get install afl++)" >&2
    exit 1
  }
  mkdir -p "$bin"
  stale "$bin/lantrix_fuzz_afl" || return 0
  echo "building $bin/lantrix_fuzz_afl"
  # -fsanitize=fuzzer makes afl-clang-fast++ link AFL++'s libFuzzer driver
  # (persistent mode); AFL_USE_* add the sanitizers.
  # shellcheck disable=SC2046
  AFL_USE_ASAN=1 AFL_USE_UBSAN=1 AFL_QUIET=1 afl-clang-fast++ "${flags[@]}" \
    -fsanitize=fuzzer -fno-sanitize-recover=undefined "$src" \
    -o "$bin/lantrix_fuzz_afl" $(pkg-config --cflags --libs spglib)
}

build_coverage() {
  mkdir -p "$bin"
  stale "$bin/lantrix_fuzz_cov" || return 0
  echo "building $bin/lantrix_fuzz_cov"
  # shellcheck disable=SC2046
  "$CXX" "${flags[@]}" -fsanitize=fuzzer -fprofile-instr-generate \
    -fcoverage-mapping "$src" -o "$bin/lantrix_fuzz_cov" \
    $(pkg-config --cflags --libs spglib)
}

mode=${1:-build}
case "$mode" in
  build) build_libfuzzer; command -v afl-clang-fast++ >/dev/null && build_afl; exit 0 ;;
  libfuzzer|replay) build_libfuzzer ;;
  afl) build_afl ;;
  coverage) build_coverage ;;
  *) echo "lantrix_run.sh: mode is build, libfuzzer, afl, replay or coverage" >&2; exit 2 ;;
esac

# afl-fuzz insists on symbolize=0; replay the crashes it keeps to read their
# stacks.
symbolize=1
[ "$mode" = afl ] && symbolize=0
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=$symbolize:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:abort_on_error=1:symbolize=$symbolize}

if [ "$mode" = replay ]; then
  shift
  exec "$bin/lantrix_fuzz" -timeout=60 -rss_limit_mb=4096 -artifact_prefix="${TMPDIR:-/tmp}/" "$@"
fi

if [ "$mode" = coverage ]; then
  shift
  work="$out/coverage"
  rm -rf "$work" && mkdir -p "$work/raw"
  # Only the lantrix process's own counters are written: the children that
  # run spglib end with _exit, so the lambdas they run show as not covered.
  LLVM_PROFILE_FILE="$work/raw/%p.profraw" "$bin/lantrix_fuzz_cov" -runs=0 -artifact_prefix="$work/" \
    -timeout=60 "$@" >"$work/run.log" 2>&1 || true
  llvm-profdata-14 merge -sparse "$work"/raw/*.profraw -o "$work/lantrix.profdata"
  llvm-cov-14 report "$bin/lantrix_fuzz_cov" -instr-profile="$work/lantrix.profdata" \
    "$program" | tee "$work/report.txt"
  llvm-cov-14 show "$bin/lantrix_fuzz_cov" -instr-profile="$work/lantrix.profdata" \
    "$program" >"$work/lantrix.cpp.txt"
  echo "annotated source: $work/lantrix.cpp.txt"
  exit 0
fi

seconds=${2:?seconds}
jobs=${3:-3}

if [ "$mode" = libfuzzer ]; then
  work="$out/libfuzzer"
  mkdir -p "$work/corpus" "$work/artifacts" "$work/notes"
  export LANTRIX_FUZZ_NOTES="$work/notes"
  cd "$work"
  # shellcheck disable=SC2086
  "$bin/lantrix_fuzz" \
    -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
    -max_len=4096 -dict="$here/lantrix.dict" \
    -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
    ${FUZZ_FLAGS:-} \
    "$work/corpus" "$here/corpus/lantrix" 2>&1 | tee -a "$work/fuzz.log"
  exit "${PIPESTATUS[0]}"
fi

work="$out/afl"
mkdir -p "$work/sync" "$work/notes"
export LANTRIX_FUZZ_NOTES="$work/notes"
export AFL_SKIP_CPUFREQ=1 AFL_NO_UI=1 AFL_NO_AFFINITY=${AFL_NO_AFFINITY:-0}
# A finished campaign's output folder is resumed rather than refused.
export AFL_AUTORESUME=1
cd "$work"
pids=()
for i in $(seq 1 "$jobs"); do
  role=-S; name=secondary$i
  [ "$i" = 1 ] && role=-M && name=main
  # shellcheck disable=SC2086
  afl-fuzz "$role" "$name" -i "$here/corpus/lantrix" -o "$work/sync" \
    -x "$here/lantrix.dict" -t 20000 -m none -V "$seconds" ${FUZZ_FLAGS:-} \
    -- "$bin/lantrix_fuzz_afl" >"$work/fuzz-$name.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
afl-whatsup -s "$work/sync" || true
exit "$status"
