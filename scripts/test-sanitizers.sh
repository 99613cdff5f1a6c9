#!/usr/bin/env bash
# Builds with a sanitizer into a folder of its own and runs the tests under it (windowed tests
# under Xvfb like scripts/test.sh). Prints every sanitizer report that touches our code and exits
# non-zero when there is one, or when a test fails.
#   test-sanitizers.sh [asan|tsan]          (default asan)
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer, the whole suite, in build-asan/
#   tsan  ThreadSanitizer, the tests of the threaded code that does not rely on Qt's event loop
#         for its threading (logger, SDK stand-ins, recorder, dev server, updater downloads), in
#         build-tsan/
# Environment: PELTA_JOBS (build and test jobs, default: the number of processors),
# PELTA_SANITIZER_TESTS (a ctest -R regex: run these tests instead of the mode's selection).
# The reports of every process (one file each) stay in <build folder>/sanitizer-logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
MODE=${1:-asan}
JOBS=${PELTA_JOBS:-$(nproc)}

case "$MODE" in
asan) SANITIZE=address ;;
tsan) SANITIZE=thread ;;
*)
    echo "usage: $0 [asan|tsan]" >&2
    exit 2
    ;;
esac

# The client ends every process of its own name when it starts and the updater ends running
# clients: as root (when the programs could end other users' copies) the run gets a PID
# namespace of its own, where it sees only its own processes.
if [ "$(id -u)" = 0 ] && [ -z "${PELTA_SANITIZER_NAMESPACE:-}" ]; then
    exec env PELTA_SANITIZER_NAMESPACE=1 unshare --pid --fork --mount-proc -- \
        bash "$ROOT/scripts/test-sanitizers.sh" "$@"
fi

BUILD_DIR=$ROOT/build-$MODE
LOGS=$BUILD_DIR/sanitizer-logs

# The tsan run: the threaded code that keeps its threads to itself. Code whose threads meet on
# Qt's event loop (client, shell, pages) would report every queued call, whose locking inside
# Qt TSan cannot see.
TSAN_TARGETS=(common_log_test sdk_media_core_test sdk_agora_test sdk_ilive_test sdk_render_test
    recorder_capture_binding_test recorder_streamout_test recorder_screen_capture_test
    recorder_recording_test devserver_test updater_test sdk_media_path_test pelta-peer)
TSAN_TESTS='^(LogTest|LogFunctionName|MediaCore|MediaPath|PeerMeter|media_peers|AgoraEngine|AgoraFactory|AgoraRelease|ILive|SdkRender|CaptureBindingTest|StreamOutTest|ScreenRecorderLibTest|RecordingTest|DevServer|Download)'

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    configure=(cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
        -DPELTA_SANITIZE="$SANITIZE" -DPELTA_BUILD_BENCH=OFF)
    if command -v ccache >/dev/null; then
        export CCACHE_BASEDIR=$ROOT
        configure+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    "${configure[@]}"
fi
if [ "$MODE" = tsan ]; then
    cmake --build "$BUILD_DIR" -j "$JOBS" --target "${TSAN_TARGETS[@]}"
else
    cmake --build "$BUILD_DIR" -j "$JOBS"
fi

rm -rf "$LOGS"
mkdir -p "$LOGS"
if [ "$MODE" = asan ]; then
    # abort_on_error: a memory error fails its test. exitcode=0: leaks alone do not (most are
    # Qt's and Chromium's); the leak reports are read from the logs below like the others.
    # new_delete_type_mismatch=0: Qt WebEngine's own page destructor frees its object with a
    # size other than the one it was made with (a Qt-only program that makes and deletes a
    # QWebEnginePage shows it), and that one check would end every windowed test.
    export ASAN_OPTIONS="log_path=$LOGS/asan:abort_on_error=1:exitcode=0:detect_leaks=1:new_delete_type_mismatch=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=0"
    # Read by cmake/sanitizers/ubsan_log_path.c: GCC's UBSan runtime ignores log_path.
    export PELTA_UBSAN_LOG_PATH=$LOGS/ubsan
    FILTER=${PELTA_SANITIZER_TESTS:-.}
else
    # Each entry of the suppressions file says why it is not ours.
    # A report does not fail its test (exitcode=0): the reports are judged below, ours apart
    # from those in uninstrumented libraries.
    export TSAN_OPTIONS="log_path=$LOGS/tsan:suppressions=$ROOT/scripts/tsan-suppressions.txt:halt_on_error=0:second_deadlock_stack=1:exitcode=0"
    FILTER=${PELTA_SANITIZER_TESTS:-$TSAN_TESTS}
fi

run=(ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" -R "$FILTER")
set +e
if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "${run[@]}"
else
    "${run[@]}"
fi
tests=$?
python3 "$ROOT/scripts/sanitizer-reports.py" "$LOGS" "$ROOT" "$BUILD_DIR"
reports=$?
set -e

if [ "$tests" -ne 0 ]; then echo "test-sanitizers $MODE: tests failed (ctest status $tests)"; fi
if [ "$reports" -ne 0 ]; then echo "test-sanitizers $MODE: reports in our code (above)"; fi
if [ "$tests" -ne 0 ] || [ "$reports" -ne 0 ]; then exit 1; fi
echo "test-sanitizers $MODE: no report in our code, every test passed"
