#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs them.
#
#   scripts/fuzz.sh build    [--build-dir DIR] [--jobs N]
#   scripts/fuzz.sh smoke    [--build-dir DIR] [--corpus DIR] [--runs N] [--slow SECONDS] TARGET...
#   scripts/fuzz.sh campaign [--build-dir DIR] [--corpus DIR] [--time SECONDS] [--parallel N] [TARGET...]
#
# build:    configures and builds the fuzzing build (default build/fuzz).
# smoke:    runs each target over its seeds, then N mutations (what the CTest entries do). It fails
#           on crashes, leaks, out-of-memory and sanitizer reports only: an input that takes
#           SECONDS (default 10) or more is reported as slow, since the machine may be busy.
# smoke-check: shows that policy on the probe target (fuzz/support/smoke_probe.cpp).
# campaign: builds, then runs each target (default: all) for SECONDS (default 1800), at most N
#           (default 3) at a time; the working corpus, any crashing input and the log of each
#           target stay in <build-dir>/campaign/<target>/, and a summary is printed at the end.
# Seeds: the corpus files that fuzz/<target>.seeds selects (globs under the corpus folder,
# default ../shared/corpus, read in place through links) and fuzz/seeds/<target>/.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"

BUILD="$ROOT/build/fuzz"
CORPUS="$ROOT/../shared/corpus"
JOBS=4
RUNS=3000
TIME=1800
PARALLEL=3
MAX_LEN=1048576
SLOW=10
# Debian's own Python when there is one: a version manager's shim is slow to start.
PYTHON="$(command -v /usr/bin/python3 || command -v python3)"

usage() { sed -n '2,20p' "$0" >&2; exit 2; }

[ $# -ge 1 ] || usage
COMMAND="$1"; shift
TARGETS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) BUILD="$2"; shift 2 ;;
    --corpus) CORPUS="$2"; shift 2 ;;
    --jobs) JOBS="$2"; shift 2 ;;
    --runs) RUNS="$2"; shift 2 ;;
    --time) TIME="$2"; shift 2 ;;
    --parallel) PARALLEL="$2"; shift 2 ;;
    --slow) SLOW="$2"; shift 2 ;;
    -*) usage ;;
    *) TARGETS+=("$1"); shift ;;
  esac
done
BUILD="$(mkdir -p "$BUILD" && cd "$BUILD" && pwd)"

export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp"
# Per input: one allocation of at most 256 MiB, 2.5 GiB in all (AddressSanitizer included).
MEMORY_LIMITS=(-malloc_limit_mb=256 -rss_limit_mb=2560 -max_len=$MAX_LEN)
# Campaigns also end an input after 25 s of wall time as a finding. Smoke runs have no time
# limit per input: one of them failed once on a slow input while eight test processes shared
# the machine; libFuzzer reports their slow inputs instead, and the test's own timeout still
# ends a hang.
CAMPAIGN_LIMITS=(-timeout=25 "${MEMORY_LIMITS[@]}")

all_targets() {
  sed -n 's/^set(SORVEX_FUZZ_TARGETS \(.*\))$/\1/p' "$ROOT/fuzz/CMakeLists.txt"
}

build() {
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DSORVEX_FUZZ=ON -DSORVEX_BUILD_TESTS=OFF >"$BUILD/configure.log" || { cat "$BUILD/configure.log"; return 1; }
  cmake --build "$BUILD" -j"$JOBS" --target sorvex-fuzzers
}

# Links the target's corpus seeds into <build>/seeds/<target>/ (links, not copies).
prepare_seeds() {
  local target="$1" list="$ROOT/fuzz/$1.seeds" dir="$BUILD/seeds/$1"
  rm -rf "$dir"
  mkdir -p "$dir"
  if [ ! -d "$CORPUS" ]; then
    echo "$target: corpus folder not found: $CORPUS; only the target's own seeds are used"
    return
  fi
  [ -f "$list" ] || return 0
  "$PYTHON" - "$CORPUS" "$list" "$dir" "$MAX_LEN" <<'PYTHON'
import glob, os, sys
corpus, seed_list, folder, max_len = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
count = 0
for line in open(seed_list):
    pattern = line.strip()
    if not pattern or pattern.startswith("#"):
        continue
    for path in glob.glob(os.path.join(glob.escape(corpus), pattern), recursive=True):
        if os.path.isfile(path) and os.path.getsize(path) <= max_len:
            link = os.path.join(folder, os.path.relpath(path, corpus).replace("/", "__"))
            if not os.path.lexists(link):
                os.symlink(os.path.abspath(path), link)
                count += 1
print(f"{os.path.basename(folder)}: {count} corpus seeds")
PYTHON
}

# fuzz <target> <work-dir> <libFuzzer options>...: one run, its output added to <work-dir>/log.
fuzz() {
  local target="$1" work="$2"; shift 2
  local binary="$BUILD/bin/$target"
  [ -x "$binary" ] || { echo "$target: $binary not built (scripts/fuzz.sh build)"; return 1; }
  mkdir -p "$work/corpus" "$BUILD/seeds/$target"
  local inputs=("$work/corpus" "$BUILD/seeds/$target")
  [ -d "$ROOT/fuzz/seeds/$target" ] && inputs+=("$ROOT/fuzz/seeds/$target")
  local options=(-print_final_stats=1 -artifact_prefix="$work/")
  [ -f "$ROOT/fuzz/$target.dict" ] && options+=(-dict="$ROOT/fuzz/$target.dict")
  "$binary" "${options[@]}" "$@" "${inputs[@]}" >>"$work/log" 2>&1
}

# Runs <target> until <seconds> have passed, starting again after each finding (which stays in
# <work-dir>) with the corpus found so far; gives up when a run fails at once (a seed fails).
fuzz_for() {
  local target="$1" work="$2" seconds="$3" start=$SECONDS left run status=0
  while left=$((seconds - (SECONDS - start))); [ $left -gt 0 ]; do
    run=$SECONDS
    fuzz "$target" "$work" "${CAMPAIGN_LIMITS[@]}" -max_total_time=$left && continue
    status=1
    [ $((SECONDS - run)) -ge 60 ] || break
  done
  return $status
}

summary() {
  local target="$1" work="$2" status="$3" last executed
  last="$(grep -E '^#[0-9]+[[:space:]]' "$work/log" | tail -n 1 || true)"
  executed="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | awk '{ n += $1 } END { print n + 0 }')"
  echo "$target: $status, executions $executed, last: ${last:-?}"
  ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* 2>/dev/null | sed 's/^/  finding: /' || true
  slow_inputs "$work"
}

# The inputs that libFuzzer reported as slow (each slower than the ones before it), with their time.
slow_inputs() {
  awk '/^Slowest unit: / { time = $3 " s" }
       /Test unit written to .*slow-unit-/ { print "  slow input (" time "): " $NF }' "$1/log"
}

smoke() {
  [ ${#TARGETS[@]} -gt 0 ] || usage
  local target work status=0
  for target in "${TARGETS[@]}"; do
    work="$BUILD/smoke/$target"
    rm -rf "$work"
    prepare_seeds "$target"
    if fuzz "$target" "$work" "${MEMORY_LIMITS[@]}" -timeout=0 -report_slow_units="$SLOW" -runs="$RUNS" -seed=1; then
      summary "$target" "$work" passed
    else
      summary "$target" "$work" failed
      tail -n 60 "$work/log"
      status=1
    fi
  done
  return $status
}

campaign() {
  [ ${#TARGETS[@]} -gt 0 ] || read -r -a TARGETS <<<"$(all_targets)"
  build
  local target running=0
  for target in "${TARGETS[@]}"; do
    (
      work="$BUILD/campaign/$target"
      mkdir -p "$work"
      find "$work" -maxdepth 1 -type f -delete # the corpus stays from one campaign to the next
      prepare_seeds "$target" >"$work/seeds"
      if fuzz_for "$target" "$work" "$TIME"; then s="no finding"; else s="findings"; fi
      summary "$target" "$work" "$s in $TIME s" >"$work/summary"
    ) &
    running=$((running + 1))
    if [ $running -ge "$PARALLEL" ]; then
      wait -n || true
      running=$((running - 1))
    fi
  done
  wait || true
  for target in "${TARGETS[@]}"; do cat "$BUILD/campaign/$target/summary"; done
}

# Runs the probe target's smoke with each fault it can make (fuzz/support/smoke_probe.cpp):
# a slow input passes and is named, a crash, a leak and an out-of-memory fail.
smoke_check() {
  local fault expected output status failures=0
  for fault in slow crash leak oom; do
    expected=failed
    [ "$fault" = slow ] && expected=passed
    status=0
    output="$(export SORVEX_SMOKE_PROBE_FAULT=$fault; RUNS=20; SLOW=1; TARGETS=(smoke_probe); smoke 2>&1)" || status=$?
    if [ "$expected" = passed ] && { [ $status -ne 0 ] || ! grep -q 'slow input (' <<<"$output"; }; then
      echo "smoke-check: a slow input must pass and be named:"; echo "$output"; failures=$((failures + 1))
    elif [ "$expected" = failed ] && { [ $status -eq 0 ] || ! grep -q "finding: .*/$fault-" <<<"$output"; }; then
      echo "smoke-check: a $fault must fail the smoke run as a finding:"; echo "$output"; failures=$((failures + 1))
    else
      echo "smoke-check: $fault: smoke run $expected as it must"
      grep -E '^  (slow input|finding)' <<<"$output" || true
    fi
  done
  [ $failures -eq 0 ]
}

case "$COMMAND" in
  build) build ;;
  smoke) smoke ;;
  smoke-check) smoke_check ;;
  campaign) campaign ;;
  *) usage ;;
esac
