#!/usr/bin/env bash
# Configures and builds one flavour: tools/build.sh [--main] normal|sanitize|tsan|i386|i386-debug [extra cmake args]
# tsan builds only the engine and the threaded test programs (label "threads"); i386 builds
# everything for 32-bit x86 (tools/i386.cmake); i386-debug is the same unoptimised (-O0), which
# must link as the optimised one does; with --main only what the main job runs
# (target qor_main: the engine library, qorhost and qortrain). The normal and i386 flavours
# build the benchmarks of bench/ too (QOR_BENCH), so that they keep building; nothing runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=()
if [ "${1:-}" = --main ]; then
  targets=(--target qor_main)
  shift
fi
flavour=${1:-normal}
shift || true
type=RelWithDebInfo
case "$flavour" in
  normal)   args=(-DQOR_SANITIZE:BOOL=OFF -DQOR_BENCH:BOOL=ON) ;;
  sanitize) args=(-DQOR_SANITIZE:BOOL=ON) ;;
  tsan)     args=(-DQOR_TSAN:BOOL=ON) ;;
  i386)     args=(-DQOR_SANITIZE:BOOL=OFF -DQOR_BENCH:BOOL=ON "-DCMAKE_TOOLCHAIN_FILE:FILEPATH=$PWD/tools/i386.cmake") ;;
  i386-debug) args=(-DQOR_SANITIZE:BOOL=OFF "-DCMAKE_TOOLCHAIN_FILE:FILEPATH=$PWD/tools/i386.cmake")
              type=Debug ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
if [ ${#targets[@]} -ne 0 ] && [ "$flavour" = tsan ]; then
  echo "--main: the tsan flavour builds no programs" >&2
  exit 2
fi
# A build folder already configured with these settings is left to the build tool, which
# configures again by itself when a CMakeLists.txt or a globbed folder changed.
cache=build/$flavour/CMakeCache.txt
wanted=(CMAKE_GENERATOR:INTERNAL=Ninja "CMAKE_BUILD_TYPE:STRING=$type" QOR_WERROR:BOOL=ON)
for a in "${args[@]}"; do wanted+=("${a#-D}"); done
grep_args=()
for w in "${wanted[@]}"; do grep_args+=(-e "$w"); done
if [ $# -ne 0 ] || [ ! -f "build/$flavour/build.ninja" ] ||
  [ "$(grep -c -x -F "${grep_args[@]}" "$cache" 2>/dev/null || true)" != "${#wanted[@]}" ]; then
  cmake -S . -B "build/$flavour" -G Ninja "-DCMAKE_BUILD_TYPE=$type" -DQOR_WERROR=ON "${args[@]}" "$@" >/dev/null
fi
if [ ${#targets[@]} -ne 0 ]; then
  cmake --build "build/$flavour" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "${targets[@]}"
elif [ "$flavour" = tsan ]; then
  cmake --build "build/$flavour" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target qorengine qor_threads_tests
else
  cmake --build "build/$flavour" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
fi
