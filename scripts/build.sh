#!/usr/bin/env bash
# Configures and builds the given trees: native (build/), asan (build-asan/,
# AddressSanitizer and UndefinedBehaviorSanitizer), tsan (build-tsan/, the
# unit tests under ThreadSanitizer), win (build-win/, mingw-w64, run under
# Wine) and fuzz (build-fuzz/, clang: the libFuzzer targets only).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
export MAKEFLAGS=--no-print-directory
for tree in "$@"; do
  case "$tree" in
    native) cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
            cmake --build build -j "$jobs" ;;
    asan)   cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=address,undefined >/dev/null
            cmake --build build-asan -j "$jobs" ;;
    tsan)   cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=thread >/dev/null
            cmake --build build-tsan -j "$jobs" --target unit_tests ;;
    win)    cmake -S . -B build-win -DCMAKE_BUILD_TYPE=Release \
                  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
            cmake --build build-win -j "$jobs" ;;
    fuzz)   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQV_FUZZ=ON >/dev/null
            cmake --build build-fuzz -j "$jobs" --target fuzz_targets ;;
    *) echo "build.sh: unknown tree $tree" >&2; exit 2 ;;
  esac
done
