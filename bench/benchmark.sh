#!/usr/bin/env bash
# Speed and peak memory of quorbel and lantrix.
#
#   bash bench/benchmark.sh [BUILD_DIR]      (default: build/ in the repository)
#
# Uses BUILD_DIR/bin/quorbel and BUILD_DIR/bin/lantrix as they are; builds
# nothing. Exits non-zero when a run fails or when quorbel's peak memory for
# 2,000 SD records is more than 10 % above its peak for 100 records.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-"$root/build"}
build=$(cd "$build" && pwd)
quorbel=$build/bin/quorbel
lantrix=$build/bin/lantrix
molecules=$here/molecules.smi
small_count=100
large_count=2000
smiles_name=imatinib      # the molecule of the single SMILES run
cell_repeat=5             # 5 x 5 x 5 conventional rock-salt cells
symprec=1e-5

for program in "$quorbel" "$lantrix"; do
    if [[ ! -x $program ]]; then
        echo "missing $program (build first, or pass the build folder)" >&2
        exit 2
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

helper() { python3 -S -I "$here/benchlib.py" "$@"; }

# measure LABEL DIR OUT CMD...: runs CMD in DIR with stdout in OUT and sets
# wall (seconds), peak (KiB) and status.
measure() {
    local label=$1
    shift
    local figures
    figures=$(helper run "$1" "$2" -- "${@:3}")
    read -r wall peak status <<<"$figures"
    if [[ $status != 0 ]]; then
        echo "$label: exit status $status" >&2
        sed -n 1,5p "$2" >&2
        exit 1
    fi
}

# fresh_dir NAME: prints the path of a new empty folder under the work folder.
fresh_dir() {
    mkdir "$work/$1"
    echo "$work/$1"
}

mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
per_record_ms() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%.1f", 1000 * s / n }'; }

# peak_mb KIB: the peak in MB; one no higher than the measuring floor is
# shown as "<=floor", the program's own peak being at most that.
peak_mb() {
    if (($1 <= floor_peak)); then
        echo "<=$(mb "$1")"
    else
        mb "$1"
    fi
}

# add_row LABEL COUNT WALL PEAK_KIB [PER]: a table row; PER (default: yes)
# adds the time per record.
rows=()
row_format='%-40s %8s %10s %10s %9s'
add_row() {
    local per=-
    [[ ${5:-yes} == yes ]] && per=$(per_record_ms "$3" "$2")
    rows+=("$(printf "$row_format" "$1" "$2" "$(printf '%.3f' "$3")" "$per" "$(peak_mb "$4")")")
}

echo "quorbel: $quorbel"
echo "lantrix: $lantrix"
echo

# Floor: the peak the measuring helper reports for a program that does
# nothing. The child starts as a fork of the helper's interpreter, whose
# pages count until the exec, so no peak below this can be seen.
measure floor "$work" "$work/true.out" /bin/true
floor_peak=$peak
echo "measuring floor (peak of /bin/true): $(mb "$floor_peak") MB"

# --- quorbel ---------------------------------------------------------------
# One SD record per molecule of the list, made by quorbel --smiles.
records=()
index=0
smiles_line=
while read -r smiles name; do
    [[ -z $smiles || $smiles == \#* ]] && continue
    index=$((index + 1))
    dir=$(fresh_dir "mol$index")
    (cd "$dir" && "$quorbel" --smiles "$smiles $name" >out.txt)
    if [[ $(tail -n 1 "$dir/out.txt") != 1 || ! -s $dir/rdkit_velmora_1.sdf ]]; then
        echo "quorbel --smiles failed for $name:" >&2
        cat "$dir/out.txt" >&2
        exit 1
    fi
    records+=("$dir/rdkit_velmora_1.sdf")
    [[ $name == "$smiles_name" ]] && smiles_line="$smiles $name"
done <"$molecules"
echo "molecule list: ${#records[@]} molecules"
if [[ -z $smiles_line ]]; then
    echo "$smiles_name is not in $molecules" >&2
    exit 1
fi

helper sdf "$small_count" "$work/small.sdf" "${records[@]}"
helper sdf "$large_count" "$work/large.sdf" "${records[@]}"

# run_sdf COUNT FILE: quorbel --sdf FILE in a fresh folder; checks the result
# line and the number of output files.
run_sdf() {
    local count=$1 file=$2 dir
    dir=$(fresh_dir "sdf$count")
    measure "quorbel --sdf ($count)" "$dir" "$work/sdf$count.out" \
        "$quorbel" --sdf "$file"
    local result written
    result=$(tail -n 1 "$work/sdf$count.out")
    written=$(find "$dir" -maxdepth 1 -name 'rdkit_velmora_*.sdf' | wc -l)
    if [[ $result != "$count" || $written != "$count" ]]; then
        echo "quorbel --sdf ($count records): result line '$result'," \
             "$written files written" >&2
        exit 1
    fi
}

dir=$(fresh_dir smiles)
measure "quorbel --smiles" "$dir" "$work/smiles.out" "$quorbel" --smiles "$smiles_line"
if [[ $(tail -n 1 "$work/smiles.out") != 1 ]]; then
    echo "quorbel --smiles $smiles_name: no structure written" >&2
    exit 1
fi
add_row "quorbel --smiles ($smiles_name)" 1 "$wall" "$peak"
echo "quorbel --smiles $smiles_name: ${wall}s, peak $(peak_mb "$peak") MB"

run_sdf "$small_count" "$work/small.sdf"
small_peak=$peak
add_row "quorbel --sdf" "$small_count" "$wall" "$peak"
echo "quorbel --sdf $small_count records: ${wall}s, peak $(peak_mb "$peak") MB"

run_sdf "$large_count" "$work/large.sdf"
large_peak=$peak
add_row "quorbel --sdf" "$large_count" "$wall" "$peak"
echo "quorbel --sdf $large_count records: ${wall}s, peak $(peak_mb "$peak") MB"

# --- lantrix ---------------------------------------------------------------
cell=$work/rocksalt.cell
atoms=$(helper cell "$cell_repeat" "$cell")
echo
echo "lantrix: rock salt ${cell_repeat}x${cell_repeat}x${cell_repeat}, $atoms atoms, symprec $symprec"
for job in get_spacegroup to_primitive_cell to_standard_cell; do
    measure "lantrix $job" "$work" "$work/$job.out" \
        "$lantrix" "$job" "$atoms" "$symprec" "$cell"
    add_row "lantrix $job ($atoms atoms)" - "$wall" "$peak" no
    echo "--- $job: ${wall}s, peak $(peak_mb "$peak") MB; first lines:"
    sed -n 1,6p "$work/$job.out"
done
if ! grep -q '^- Table Number  : 225$' "$work/get_spacegroup.out"; then
    echo "get_spacegroup did not report 225" >&2
    exit 1
fi
for pair in to_primitive_cell:2 to_standard_cell:8; do
    job=${pair%:*}
    if ! grep -q "^- Number of Atoms    : ${pair#*:}\$" "$work/$job.out"; then
        echo "$job did not give ${pair#*:} atoms" >&2
        exit 1
    fi
done

# --- table -----------------------------------------------------------------
echo
printf "$row_format\n" "run" "records" "wall s" "ms/record" "peak MB"
printf '%s\n' "${rows[@]}"
echo "(peak: maximum resident set size of the run;" \
     "floor: /bin/true measures $(mb "$floor_peak") MB)"

echo
if ((small_peak <= floor_peak)); then
    echo "memory check: the peak for $small_count records is not above the" \
         "measuring floor; cannot compare: FAIL"
    exit 1
fi
ratio=$(awk -v a="$large_peak" -v b="$small_peak" 'BEGIN { printf "%.3f", a / b }')
if awk -v a="$large_peak" -v b="$small_peak" 'BEGIN { exit !(a <= 1.10 * b) }'; then
    echo "memory check: peak for $large_count records is $ratio x the peak for" \
         "$small_count (within 10 %): PASS"
else
    echo "memory check: peak for $large_count records is $ratio x the peak for" \
         "$small_count (more than 10 % above): FAIL"
    exit 1
fi
