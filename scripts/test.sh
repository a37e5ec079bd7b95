#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, the
# Debian package's check, bounded fuzzing of the option parser, the programs
# that start threads under ThreadSanitizer, and everything again under
# AddressSanitizer + UndefinedBehaviorSanitizer. Builds go through ccache when
# it is there (scripts/setup.sh installs it), so a second run, or a run in a
# fresh clone of the same sources, compiles little. Ends with the wall time of
# each phase.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
source scripts/build_support.sh
compiler_cache_start
# The ffmpeg program's fixture files, made once per run and shared by the
# normal, ThreadSanitizer and AddressSanitizer test processes.
export TAVRIN_TEST_MEDIA_CACHE="$PWD/build/test-media"
rm -rf "$TAVRIN_TEST_MEDIA_CACHE"

normal_build
normal_tests

phase "Debian package"
scripts/package_test.sh build/release

phase "option parser fuzzing (bounded)"
# Built with clang in a project of its own; inputs that fail are kept in
# build/fuzz/ (crash-*, leak-*, timeout-*), the grown corpus in build/fuzz/corpus.
cmake -S tests/fuzz -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++
cmake --build build/fuzz -j "$jobs"
mkdir -p build/fuzz/corpus
if ! build/fuzz/option_fuzzer -max_total_time=30 -runs=2000000 -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix=build/fuzz/ build/fuzz/corpus tests/fuzz/corpus \
    >build/fuzz/option_fuzzer.log 2>&1; then
    tail -n 60 build/fuzz/option_fuzzer.log
    echo "option_fuzzer found a fault; the failing input is in build/fuzz/"
    exit 1
fi
grep -E '^Done' build/fuzz/option_fuzzer.log || true

phase "ThreadSanitizer build and run of the test programs that start threads"
scripts/tsan.sh build/tsan

phase "AddressSanitizer + UndefinedBehaviorSanitizer build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
configure_and_build build/asan -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_SANITIZE=ON
phase "AddressSanitizer + UndefinedBehaviorSanitizer tests"
# The picture tests draw through SDL under Xvfb. SDL's D-Bus connection and
# what hangs off it are never freed, and SDL is unloaded by the time the leak
# check runs, so those leaks cannot be suppressed by name. The same holds for
# the sound device that refuses a channel count: SDL's failed open leaves a few
# blocks behind in libraries it has unloaded; so does tavrin-play when it draws
# in a window of its own. These tests run without the leak check (memory
# errors are still caught); every other test, the player's other sound tests
# and tavrin-play's runs without a display among them, keeps it.
unloaded_sdl_leaks='^(VideoPlaybackTest\.|PlayerTest\.ADeviceWithFewerChannels|PlayCli\.ATruncatedFileWithADisplay)'
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    ctest --test-dir build/asan --output-on-failure -j "$jobs" -R "$unloaded_sdl_leaks"
status=0
ctest --test-dir build/asan --output-on-failure -j "$jobs" -E "$unloaded_sdl_leaks" |
    tee build/asan/ctest.log || status=$?
compiler_cache_report
phase_summary
# The run closes with ctest's summary of the sanitizer suite.
grep -E '^[0-9]+% tests passed|^Total Test time' build/asan/ctest.log || true
exit "$status"
