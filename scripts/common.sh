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
