#!/bin/bash
# Configures and builds one variant of the tree through ccache.
#   QRN_SANITIZE=asan|tsan selects a sanitizer build (build-asan, build-tsan);
#   the asan one also holds the libFuzzer targets (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
variant=${QRN_SANITIZE:-}
args=(-G Ninja -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
builddir=build
if [ -n "$variant" ]; then
  builddir=build-$variant
  # The sanitizer builds compile with clang: most of them is the tests' own
  # code at -O0, which clang generates in about half of gcc's time. The plain
  # build, the program the unit runs, stays with gcc, so that both compilers'
  # warnings check the code.
  args+=(-DQRN_SANITIZE=$variant -DQRN_BUILD_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
# Paths below the tree are hashed relative to it, so that several checkouts
# share one cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
# With debug information ccache would also hash the build folder, so that
# no other checkout (a CI clone, a worktree) ever hit: the folder only names
# the compilation directory in the debug information.
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
# The test programs share a precompiled header, which ccache caches only
# with these.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
# The compiler's own dependency list (-MD) identifies a result: a miss then
# costs no extra preprocessor run, which a build from an empty cache pays for
# every file.
export CCACHE_DEPEND=${CCACHE_DEPEND:-true}
# Build output goes to standard error; standard output names the build
# directory for the calling script.
cmake -S . -B "$builddir" "${args[@]}" >&2
cmake --build "$builddir" -j"$(nproc)" "$@" >&2
echo "$builddir"
