#!/bin/sh
# Host instructions a frame of the speed figures, counted by callgrind (the same on every
# machine and under any load), with the generated code's share:
#
#   bench/frame_counts.sh KV_BENCH
#
# KV_BENCH is a release kv_bench built without KV_XLATE_GUEST_COUNT. Each figure is counted
# translated and with every stretch on the threaded engine ("engine only"):
#   transport        BM_FrameTransportKernel/1        BM_FrameTransportKernelEngineOnly
#   infrastructure   BM_FrameInfrastructureKernel/1   BM_FrameInfrastructureKernelEngineOnly
#   class-5 sim      BM_FrameWholeClass5/1            BM_FrameWholeClass5/0  (the simulation alone)
# and alone:
#   sweep            BM_FrameSweepKernel              (also per cell: one step is one cell)
#   synthetic game   BM_FrameSyntheticGameFixed200NoPixels (the 200 frames in all)
# The runs go side by side (KV_COUNTS_JOBS of them at once, 4 unless set); each is one
# process on one core. Set KV_COUNTS_KEEP to a folder to keep callgrind's outputs and
# per-function profiles there.
set -eu
plain=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
. "$(dirname "$0")/callgrind_parts.sh"

runs='transport:BM_FrameTransportKernel/1/
transport_engine:BM_FrameTransportKernelEngineOnly/
infrastructure:BM_FrameInfrastructureKernel/1/
infrastructure_engine:BM_FrameInfrastructureKernelEngineOnly/
class5:BM_FrameWholeClass5/1/
class5_engine:BM_FrameWholeClass5/0/
sweep:BM_FrameSweepKernel/
synthetic:BM_FrameSyntheticGameFixed200NoPixels/'
jobs=${KV_COUNTS_JOBS:-4}
running=0
failed=0
for run in $runs; do
  profile "${run%%:*}" "${run#*:}" || echo failed >"$out/${run%%:*}.failed" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait
    running=0
  fi
done
wait
for run in $runs; do [ -e "$out/${run%%:*}.failed" ] && failed=1; done
if [ -n "${KV_COUNTS_KEEP:-}" ]; then
  mkdir -p "$KV_COUNTS_KEEP"
  cp "$out"/* "$KV_COUNTS_KEEP/"
fi
[ "$failed" = 0 ] || exit 1

# line LABEL NAME [ENGINE_NAME]: one figure, M host instructions a frame and the code's share.
line() {
  set -- "$1" $(host "$2" "$(iterations "$2")") ${3:+$(host "$3" "$(iterations "$3")")}
  awk -v label="$1" -v all="$2" -v code="$3" -v engine="${4:-}" 'BEGIN {
    printf "%-16s %8.1f M a frame, generated code %5.1f M (%4.1f%%)", label, all / 1e6, code / 1e6, 100 * code / all
    if (engine != "") printf "; engine only %6.1f M", engine / 1e6
    printf "\n"
  }'
}
line transport transport transport_engine
line infrastructure infrastructure infrastructure_engine
line class-5-sim class5 class5_engine
set -- $(host sweep "$(iterations sweep)")
cells=$(counter cells_per_frame "$out/sweep.txt")
awk -v all="$1" -v cells="$cells" 'BEGIN {
  printf "%-16s %8.1f M a frame, %.1f a cell (%.0f cells)\n", "sweep", all / 1e6, all / cells, cells
}'
set -- $(host synthetic 1)
awk -v all="$1" 'BEGIN { printf "%-16s %8.1f M in 200 frames (%.2f M a frame)\n", "synthetic-game", all / 1e6, all / 200e6 }'
