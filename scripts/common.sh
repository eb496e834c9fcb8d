# Shared by scripts/run, scripts/test, scripts/synthetic and scripts/fuzz (sourced, with
# $root set to the top of the tree): the bootstrap, and the configure step of a preset.

kv_bootstrap() {
  "$root/scripts/bootstrap" >&2
}

# Configures build/<preset> only when it has never been configured, when the presets file
# changed since, or when it was configured for another KV_DEPS_PREFIX. A configured tree
# needs no second configure: its build tool runs CMake again by itself whenever a
# CMakeLists.txt or a file list it globbed has changed.
kv_configure() { # preset [cmake arguments...]
  local preset="$1"; shift
  local dir="$root/build/$preset" prefix="${KV_DEPS_PREFIX:-/opt/sdl3}"
  if [ -f "$dir/build.ninja" ] && [ -f "$dir/CMakeCache.txt" ] &&
     [ ! "$root/CMakePresets.json" -nt "$dir/CMakeCache.txt" ] &&
     grep -qxF "KV_DEPS_PREFIX:PATH=$prefix" "$dir/CMakeCache.txt"; then
    return 0
  fi
  cmake --preset "$preset" -S "$root" -DKV_DEPS_PREFIX="$prefix" "$@"
}

# One job count for every build and every ctest pass: KV_JOBS, or the cores this process may
# use (nproc honours taskset and cgroup limits).
kv_jobs() {
  local j="${KV_JOBS:-}"
  if [ -z "$j" ]; then j="$(nproc)"; fi
  case "$j" in
    ''|*[!0-9]*|0) echo "KV_JOBS must be a positive whole number (got '$j')" >&2; return 2;;
  esac
  printf '%s\n' "$j"
}

# The compiler cache: paths under the tree are hashed relative to it, so another checkout of
# the same sources (a second clone, a work tree) finds the objects this one left.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"

# Phases and where their time went: kv_phase NAME COMMAND... runs COMMAND, keeps its status,
# and records its wall seconds and the CPU seconds (user + system) of every process it
# waited for; kv_phase_table prints them. The CPU figure comes from this shell's own record
# of its finished children (/proc/self/stat, fields 16 and 17), read without starting one.
kv_phase_rows=()
kv_phase_wall=0
kv_phase_cpu=0
kv_children_cpu() { # sets kv_cpu_ticks
  local stat rest
  read -r stat < /proc/$$/stat
  rest="${stat##*) }"
  # After the name: state is field 3, so cutime (16) and cstime (17) are words 14 and 15.
  set -- $rest
  kv_cpu_ticks=$(( ${14} + ${15} ))
}
kv_phase() { # name command...
  local name="$1"; shift
  local w0="$EPOCHREALTIME" c0 rc=0
  kv_children_cpu; c0=$kv_cpu_ticks
  "$@" || rc=$?
  kv_children_cpu
  local hz; hz=$(getconf CLK_TCK)
  local row
  row=$(awk -v n="$name" -v w0="$w0" -v w1="$EPOCHREALTIME" -v c="$(( kv_cpu_ticks - c0 ))" -v hz="$hz" -v rc="$rc" \
    'BEGIN { printf "%-34s %9.1f %9.1f%s", n, w1 - w0, c / hz, rc ? "   (status " rc ")" : "" }')
  kv_phase_rows+=("$row")
  return $rc
}
kv_phase_table() {
  [ ${#kv_phase_rows[@]} -gt 0 ] || return 0
  printf '\n%s: where the time went (%s jobs; seconds)\n' "$(basename "$0")" "$(kv_jobs 2>/dev/null || echo '?')"
  printf '%-34s %9s %9s\n' phase wall cpu
  printf '%s\n' "${kv_phase_rows[@]}"
  printf '%s\n' "${kv_phase_rows[@]}" | awk '{ sub(/ +\(status.*$/, ""); w += $(NF-1); c += $NF }
    END { printf "%-34s %9.1f %9.1f\n", "total", w, c }'
}
