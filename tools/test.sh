#!/usr/bin/env bash
# Builds everything and runs every test: the sanitizer build of the core, link and socket (TLS) libraries,
# a short run of each fuzzer (ZELT_FUZZ_SECONDS each, 12 by default: about four minutes for all of
# them; tools/fuzz-long.sh runs them longer), then the full test suite of the normal build.
# Every stage runs whatever the one before gave (one flaky test hides no other result); each stage's
# result is printed at the end, and the script ends with 1 when any stage failed.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

asan_stage() {
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan
}

fuzz_stage() {
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  local failed=()
  for f in build-fuzz/bin/fuzz_*; do
    [ -x "$f" ] || continue
    local name corpus
    name=$(basename "$f")
    corpus=$(mktemp -d)
    [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus/"
    echo "-- $name"
    "$f" -max_total_time="${ZELT_FUZZ_SECONDS:-12}" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" 2>&1 | tail -n 2 ||
      failed+=("$name")
    rm -rf "$corpus"
  done
  if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzers that found a fault: ${failed[*]}"
    return 1
  fi
}

full_stage() {
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$jobs"
  ctest --preset default
}

results=()
any_failed=0
# Runs one stage with its own `set -e` (its first failing command ends it), its output shown and kept.
stage() {
  local title=$1 function=$2 started=$SECONDS status
  echo "== $title"
  (set -e; "$function") 2>&1 | tee "$logs/$function.log"
  status=${PIPESTATUS[0]}
  local verdict="passed"
  if [ "$status" -ne 0 ]; then
    verdict="FAILED"
    any_failed=1
  fi
  results+=("$(printf '%-7s %-34s %5d s' "$verdict" "$title" $((SECONDS - started)))")
  # ctest's closing summary, repeated with the stage's result.
  local summary
  summary=$(sed -n '/tests passed, .* tests failed out of/,$p' "$logs/$function.log" | grep -v '^Total Test time' || true)
  [ -n "$summary" ] && results+=("$(sed 's/^/          /' <<<"$summary")")
  return 0
}

stage "sanitizer build (ASan + UBSan)" asan_stage
[ -d fuzz ] && stage "fuzzers" fuzz_stage
stage "build and test" full_stage

echo "== results"
printf '%s\n' "${results[@]}"
exit "$any_failed"
