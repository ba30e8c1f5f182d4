# Sourced by scripts/sanitizers.sh and scripts/stress-test.sh: what a
# sanitizer run needs wherever it runs. Every sanitizer writes its reports to
# files (log_path) in a folder the caller names; any file there is a failure,
# even when the process ended with status 0.

# The threaded areas that run under ThreadSanitizer.
TSAN_AREAS=(core msg camera camera/eos camera/wpd platform/wpd camera/mtp camera/mtp/canon camera/mtp/nikon script graphics weft image)

# Lines of a sanitizer or libFuzzer report in a log.
report_pattern='runtime error:|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|WARNING: ThreadSanitizer|^SUMMARY: '

# An empty folder for one run's reports or logs.
fresh_folder() {
  rm -rf "$1"
  mkdir -p "$1"
}

# Prints every report in the folder; non-zero when there is one.
check_reports() {
  local found=0 file
  for file in "$1"/*; do
    [ -s "$file" ] || continue
    found=1
    echo "sanitizer report $file:"
    head -n 80 "$file"
  done
  return $found
}

# AddressSanitizer, UBSan and LeakSanitizer, reporting into folder $1.
# LeakSanitizer skips only the string-id texts, which are never freed by
# design (scripts/lsan-suppressions.txt).
asan_environment() {
  local scripts
  scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1:log_path=$1/report"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$1/report"
  export LSAN_OPTIONS="suppressions=$scripts/lsan-suppressions.txt:print_suppressions=0"
}

# ThreadSanitizer, reporting into folder $1.
tsan_environment() {
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$1/report"
}
