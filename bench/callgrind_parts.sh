# The parts the callgrind scripts of bench/ share (sourced; POSIX sh). The caller sets
# `plain` (a kv_bench built without KV_XLATE_GUEST_COUNT) and `out` (a scratch folder).
#
# The frame benchmarks run a fixed count of iterations and switch callgrind's collection on
# around their loop (callgrind_toggle.h), so under --collect-atstart=no the program's totals
# are those frames alone. The generated code has no symbols: its instructions are those
# callgrind gives to functions named by an address alone.

# counter NAME FILE: the value of counter NAME on the first benchmark line of FILE.
counter() {
  sed -n "s/.*[ ]$1=\([0-9.]*\)\([kMG]\{0,1\}\).*/\1 \2/p" "$2" |
    awk '{ m = $2 == "k" ? 1e3 : $2 == "M" ? 1e6 : $2 == "G" ? 1e9 : 1; print $1 * m; exit }'
}

# profile NAME FILTER: callgrind over the plain build's benchmark FILTER, into $out/NAME.*
# (the benchmark's own lines in NAME.txt, the per-function profile in NAME.profile).
profile() {
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/$1.cg" \
    "$plain" --benchmark_filter="$2" --benchmark_counters_tabular=false >"$out/$1.txt" 2>"$out/$1.valgrind"
  callgrind_annotate --inclusive=no --threshold=100 "$out/$1.cg" >"$out/$1.profile"
  if ! grep -q '^BM_' "$out/$1.txt" || grep -q 'error_occurred\|ERROR OCCURRED' "$out/$1.txt"; then
    echo "$(basename "$0"): the benchmark $2 did not run (see $out/$1.txt)" >&2
    return 1
  fi
}

# iterations NAME: the iterations of the first benchmark line of NAME.txt (name, time, unit,
# CPU time, unit, iterations).
iterations() { awk '/^BM_/ { print $6; exit }' "$out/$1.txt"; }

# host NAME FRAMES: "total code" host instructions per frame from the profile of NAME. A line
# is "count (share%) function [object]", the share padded with a space below 10%.
host() {
  awk -v frames="$2" '
    /PROGRAM TOTALS/ { v = $1; gsub(",", "", v); total = v }
    { name = $0; sub(/^ *[0-9,]+ +\( *[0-9.]+%\) +/, "", name); sub(/ .*/, "", name) }
    name ~ /^(\?\?\?:)?0x[0-9a-f]+$/ { v = $1; gsub(",", "", v); code += v }
    END { printf "%.0f %.0f\n", total / frames, code / frames }' "$out/$1.profile"
}
