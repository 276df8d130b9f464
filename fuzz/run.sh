#!/usr/bin/env bash
# Runs a fuzzer for a bounded time over a working copy of its seed corpus and
# prints its execution count.
# Usage: [FUZZ_TARGET=NAME] fuzz/run.sh BUILD_DIR [SECONDS [extra libFuzzer options...]]
# FUZZ_TARGET picks the fuzzer: interface (the default, seeds in fuzz/corpus)
# unit_settings (seeds in fuzz/corpus-unit-settings) or unit_message (seeds in
# fuzz/corpus-unit-message).
# A finding leaves its input as BUILD_DIR/fuzz-findings/crash-* (or leak-*,
# timeout-*) and fails the run; reproduce it with
#   BUILD_DIR/fuzz/kestro_fuzz_<target> BUILD_DIR/fuzz-findings/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
shift $(( $# < 2 ? $# : 2 ))
target=${FUZZ_TARGET:-interface}
fuzzer="$build/fuzz/kestro_fuzz_$target"
if [[ $target == interface ]]; then
  seeds=fuzz/corpus
  corpus="$build/fuzz-corpus"
  log="$build/fuzz-run.log"
else
  seeds="fuzz/corpus-${target//_/-}"
  corpus="$build/fuzz-corpus-$target"
  log="$build/fuzz-run-$target.log"
fi
findings="$build/fuzz-findings"
mkdir -p "$corpus" "$findings"
# New inputs go to the working copy; the seeds are only read.

# -close_fd_mask=3 discards the plug-in's own stdout and stderr lines
# (every refused request prints one); libFuzzer's output and the sanitizers'
# reports still come through. A single input may run at most 10 s.
# -entropic=0: libFuzzer's default entropic schedule keeps a frequency for
# every feature of every run, which took a third of the CPU here (about 17 000
# features); the plain schedule runs the inputs about 1.7 times as fast. Pass
# -entropic=1 after the seconds to have it back.
# -detect_leaks=0: libFuzzer's check after every input whose mallocs outnumber
# its frees runs the input a second time and then scans the whole heap; every
# input that rebuilds the devices outnumbers them (the host keeps a record of
# every device and stream ID it handed out), so the check ran after most
# inputs and cut the speed by five, until libFuzzer gave up on it after 1 000
# of them. LeakSanitizer still checks the whole process when the run ends
# (ASAN_OPTIONS below) and fails the run on a leak.

# The fuzzer runs on one CPU (FUZZ_CPU, by default the first this shell may
# use): its threads (libFuzzer's, the unit's I/O thread, the notification
# thread, the host's run loop) hand off to each other in turns, dozens of
# times an input, and never run side by side for long. On one CPU a hand-off is a
# context switch; across CPUs it is a wake-up of the other CPU, often idle,
# which cost about a third of the run's time here. To run several fuzzers at
# once, give each its own FUZZ_CPU; with -jobs or -workers (libFuzzer's own
# worker processes, which would inherit the one CPU) nothing is pinned.
pin=(taskset -c "${FUZZ_CPU:-$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')}")
for argument in "$@"; do
  [[ $argument == -jobs=* || $argument == -workers=* ]] && pin=()
done

set +e
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "${pin[@]}" "$fuzzer" "$corpus" "$seeds" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -close_fd_mask=3 -print_final_stats=1 -entropic=0 -detect_leaks=0 -artifact_prefix="$findings/" "$@" 2>&1 | tee "$log" | grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|Done|stat::|==|SUMMARY|artifact|kestro fuzz:)'
status=${PIPESTATUS[0]}
set -e
runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
# -runs=N may end the run before the seconds are up.
took=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\2/p' "$log" | tail -1)
if ((status != 0)); then
  tail -60 "$log"
  echo "fuzz: FAILED (status $status); the input is in $findings" >&2
  exit 1
fi
echo "fuzz: ${runs:-?} executions in ${took:-$seconds} s, no finding"
