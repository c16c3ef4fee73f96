#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UBSan) and runs each
# for a fixed time from the seeds under fuzz/seeds/. Fails on any finding: the
# input that found it is left in BUILD_DIR/findings/.
#   scripts/fuzz.sh [BUILD_DIR] [SECONDS_PER_TARGET] [TARGET...]
# FUZZ_SECONDS also sets the time per target (default 20). The corpus each
# run grows stays in BUILD_DIR/corpus/ (not in git) and is reused next time.
# FUZZ_SEED fixes the fuzzers' random seed; CI (CI=true) uses seed 1, so
# that a run of CI tries the same inputs on every machine and a finding
# there can be replayed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-fuzz}"
seconds="${2:-${FUZZ_SECONDS:-20}}"
seed="${FUZZ_SEED:-}"
if [ -z "$seed" ] && [ "${CI:-}" = true ]; then seed=1; fi
shift 2 || shift $# || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_ang fuzz_ctf fuzz_hdf5 fuzz_hdf5_file fuzz_project fuzz_project_data
           fuzz_crystal fuzz_number_parse fuzz_number_format)
fi

bash "$root/scripts/setup.sh"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 "${launcher[@]}" \
  -DTAVRIX_BUILD_FUZZ=ON -DTAVRIX_BUILD_TESTS=OFF -DTAVRIX_BUILD_BENCH=OFF \
  -DTAVRIX_BUILD_APP=OFF -DTAVRIX_BUILD_CLI=OFF -DTAVRIX_BUILD_EXAMPLES=OFF \
  -DTAVRIX_BUILD_PYTHON=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

# Inputs are small: a header and a few rows, a project of some hundred
# pixels. No allocation for them comes near 64 MB, the readers' bound on
# any damaged file; one that does is a finding.
max_len() {
  case "$1" in
    fuzz_number_*) echo 256 ;;
    fuzz_crystal | fuzz_hdf5) echo 2048 ;;
    fuzz_hdf5_file) echo 16384 ;;
    *) echo 8192 ;;
  esac
}
dict() {
  case "$1" in
    fuzz_ang) echo "$root/fuzz/dict/ang.dict" ;;
    fuzz_ctf) echo "$root/fuzz/dict/ctf.dict" ;;
    fuzz_project | fuzz_crystal) echo "$root/fuzz/dict/project.dict" ;;
    fuzz_number_parse) echo "$root/fuzz/dict/number.dict" ;;
  esac
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The input files go to memory where there is a tmpfs: every save syncs its
# file, which on a disk makes a run several times slower.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  tmp="/dev/shm/tavrix-fuzz-$$"
else
  tmp="$build/tmp-$$"
fi
mkdir -p "$tmp" "$build/findings"
trap 'rm -rf "$tmp"' EXIT
export TMPDIR="$tmp"

# Runs target $1 once, its log in BUILD_DIR/<target>.log; the exit status
# says whether it found anything.
run_target() {
  local t="$1" corpus="$build/corpus/$1" seeds="$root/fuzz/seeds/${1#fuzz_}" d
  mkdir -p "$corpus"
  local args=(-max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=5
              -rss_limit_mb=2048 -malloc_limit_mb=64 -print_final_stats=1
              -artifact_prefix="$build/findings/$t-")
  if [ -n "$seed" ]; then args+=(-seed="$seed"); fi
  local asan="$ASAN_OPTIONS"
  # The HDF5 library keeps freed blocks on lists of its own and, after some
  # damaged files, cannot empty them when the program ends: the leak checks
  # (of each run and at the end) would take that for the readers' leaks. The
  # other targets and the sanitizer tests check the readers' own memory.
  # The library also asks malloc for sizes a damaged file wrapped round past
  # 2^64; as glibc does, malloc then answers NULL and the library reports an
  # error (operator new and the 64 MB limit still catch the readers' own).
  case "$t" in
    fuzz_hdf5*)
      args+=(-detect_leaks=0)
      asan="$asan:detect_leaks=0:allocator_may_return_null=1"
      ;;
  esac
  d="$(dict "$t")"
  if [ -n "$d" ]; then args+=(-dict="$d"); fi
  ASAN_OPTIONS="$asan" "$build/fuzz/$t" "${args[@]}" "$corpus" "$seeds" >"$build/$t.log" 2>&1
}

# Every target for the same time, as many at once as there are cores: nine
# targets at 20 s take about 100 s on two.
jobs="$(nproc)"
failed=()
summary=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  echo "== $t ($seconds s)"
  rm -f "$build/$t.status"
  { if run_target "$t"; then echo ok; else echo finding; fi >"$build/$t.status"; } &
done
wait
for t in "${targets[@]}"; do
  log="$build/$t.log"
  if [ "$(cat "$build/$t.status" 2>/dev/null)" = ok ]; then
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
    summary+=("$t: ${runs:-?} runs, no finding")
  else
    tail -n 60 "$log"
    summary+=("$t: FINDING (input in $build/findings/, log $log)")
    failed+=("$t")
  fi
done

printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
