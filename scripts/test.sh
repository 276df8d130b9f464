#!/usr/bin/env bash
# Checks that the C++ sources keep the committed .clang-format style, then
# builds and runs every test three ways: the normal build (with the
# benchmarks, so that they keep compiling), AddressSanitizer +
# UndefinedBehaviorSanitizer without NDEBUG (every assertion on, the
# thread-role checks of the I/O cycle included), and ThreadSanitizer; the
# sanitizer builds build the tests and what they run, no benchmarks. Then,
# when clang is there, a bounded run of the fuzzers (FUZZ_SECONDS for the
# interface, a third of it each for the settings file's reader and the unit
# service's message decoder; default 60; 0 skips them).
#
# Usage: scripts/test.sh [format] [normal] [asan] [tsan] [fuzz]   (default:
# all five; `debug` is another name for `asan`)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
runs=("$@")
((${#runs[@]})) || runs=(format normal asan tsan fuzz)

step() { printf '\n=== %s (%s)\n' "$1" "$(date +%T)"; }
# The figures the stress test and the soak print, from the log of the last
# ctest run in build folder $1.
figures() {
  local log="$1/Testing/Temporary/LastTest.log"
  [[ -f $log ]] || return 0
  grep -E '^stress: ' "$log" || true
  sed -n '/^Soak figures/,/^  VmHWM at end/p' "$log"
}
# Sanitizer builds: -O1 and line tables only (-g1) compile much faster than
# -O2 -g and still give every report its file and line. The ASan build keeps
# assert() on: it is the stage in which assertions run.
asan_flags=(-DKESTRO_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1")
tsan_flags=(-DKESTRO_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
            "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

for run in "${runs[@]}"; do
  case "$run" in
    format)
      step "format check (clang-format)"
      command -v clang-format >/dev/null || scripts/setup.sh --packages-only
      git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
      ;;
    normal)
      step "normal build"
      scripts/setup.sh build
      ctest --test-dir build --output-on-failure -j "$jobs"
      figures build
      ;;
    asan | debug)
      step "AddressSanitizer + UndefinedBehaviorSanitizer, assertions on"
      scripts/setup.sh build-asan -DKESTRO_SANITIZE=ON "${asan_flags[@]}"
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build-asan --output-on-failure -j "$jobs"
      figures build-asan
      ;;
    tsan)
      # A report makes the test's process exit with 66, so ctest fails it.
      step "ThreadSanitizer"
      scripts/setup.sh build-tsan -DKESTRO_TSAN=ON "${tsan_flags[@]}"
      # The soak plays 12 minutes of audio here instead of an hour: under
      # ThreadSanitizer it runs at about ten times real time, so an hour
      # would take some six minutes.
      TSAN_OPTIONS=second_deadlock_stack=1:history_size=4 KESTRO_SOAK_MINUTES=12 \
        ctest --test-dir build-tsan --output-on-failure -j "$jobs"
      figures build-tsan
      ;;
    fuzz)
      seconds=${FUZZ_SECONDS:-60}
      if ((seconds == 0)); then
        continue
      fi
      if ! command -v clang++ >/dev/null; then
        echo "fuzz: clang++ not found, skipped"
        continue
      fi
      step "fuzzing for ${seconds} s"
      cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DKESTRO_FUZZ=ON -DKESTRO_TESTS=OFF -DKESTRO_BENCH=OFF >/dev/null
      cmake --build build-fuzz -j "$jobs" --target kestro_fuzz_interface kestro_fuzz_unit_settings \
        kestro_fuzz_unit_message
      bash fuzz/run.sh build-fuzz "$seconds"
      # The settings file's reader and the unit service's message decoder are
      # small: a third of the time each covers them.
      FUZZ_TARGET=unit_settings bash fuzz/run.sh build-fuzz "$(( (seconds + 2) / 3 ))"
      FUZZ_TARGET=unit_message bash fuzz/run.sh build-fuzz "$(( (seconds + 2) / 3 ))"
      ;;
    *)
      echo "test.sh: unknown run '$run' (format, normal, asan or debug, tsan, fuzz)" >&2
      exit 2
      ;;
  esac
done
step "all passed"
