#!/bin/sh
# Host instructions per guest instruction of the Transport kernel's class-5 frame, measured.
#
#   bench/guest_ratio.sh PLAIN_KV_BENCH COUNTING_KV_BENCH
#
# PLAIN_KV_BENCH is a kv_bench built without KV_XLATE_GUEST_COUNT (the release build);
# COUNTING_KV_BENCH one built with it (its generated code adds its own counting, so only its
# guest count is used). The frame benchmarks run a fixed count of iterations, so every run
# below performs the same frames.
#
# - Callgrind counts the plain build's translated frames (BM_FrameTransportKernel/1) and its
#   engine-only frames (BM_FrameTransportKernelEngineOnly) alone (callgrind_parts.sh).
# - The counting build prints the guest instructions the generated code performed per frame
#   (translated_guest_instructions).
# - BM_FrameTransportShares takes the same walk instruction by instruction and prints the
#   frame's guest instructions in all (frame_guest_instructions; the neighbour step is one).
#
# Set KV_RATIO_KEEP to a folder to keep callgrind's outputs and per-function profiles there.
set -eu
plain=$1
counting=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

. "$(dirname "$0")/callgrind_parts.sh"
profile translated 'BM_FrameTransportKernel/1/'
profile engine 'BM_FrameTransportKernelEngineOnly/'
"$counting" --benchmark_filter='BM_FrameTransportKernel/1/' --benchmark_counters_tabular=false >"$out/counting.txt" 2>/dev/null
"$plain" --benchmark_filter='BM_FrameTransportShares/' --benchmark_counters_tabular=false >"$out/shares.txt" 2>/dev/null
code_guest=$(counter translated_guest_instructions "$out/counting.txt")
frame_guest=$(counter frame_guest_instructions "$out/shares.txt")
if [ -z "$code_guest" ]; then
  echo "guest_ratio: $counting printed no guest count (was it built with KV_XLATE_GUEST_COUNT?)" >&2
  exit 1
fi
translated_frames=$(iterations translated)
engine_frames=$(iterations engine)

set -- $(host translated "$translated_frames") $(host engine "$engine_frames")
awk -v t_all="$1" -v t_code="$2" -v e_all="$3" -v cg="$code_guest" -v fg="$frame_guest" 'BEGIN {
  printf "guest instructions a frame: %.2f M in all (BM_FrameTransportShares), %.2f M by the generated code\n", fg / 1e6, cg / 1e6
  printf "translated frame: %.1f M host instructions, %.2f a guest instruction\n", t_all / 1e6, t_all / fg
  printf "generated code: %.1f M host instructions, %.2f a guest instruction it performed\n", t_code / 1e6, t_code / cg
  printf "rest of the translated frame: %.1f M host instructions, %.2f a guest instruction the code did not perform\n", (t_all - t_code) / 1e6, (t_all - t_code) / (fg - cg)
  printf "engine-only frame: %.1f M host instructions, %.2f a guest instruction\n", e_all / 1e6, e_all / fg
}'
if [ -n "${KV_RATIO_KEEP:-}" ]; then
  mkdir -p "$KV_RATIO_KEEP"
  cp "$out"/* "$KV_RATIO_KEEP/"
fi
