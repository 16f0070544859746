#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test of Тамзо Desktop:
#
#   unit        the normal build (build/, no benchmarks) and every ctest test
#               but the keyring ones (the install checks among them:
#               `cmake --install` into a throw-away folder, desktop-file-validate)
#   keyring     the Secret Service tests, on a private D-Bus with gnome-keyring
#   e2e         the real app under Xvfb + xfwm4, driven through WebKitWebDriver
#   asan        ASan + UBSan build (build-asan/, clang 14) running the unit tests
#   tsan        TSan build (build-tsan/) running the run-time, transport,
#               session-service, integrations and realtime tests
#   fuzz        libFuzzer targets (built in build-asan/), each for a short while
#   node        `node --test` over the page's pure modules, after the type check
#               of the page's JSDoc with the pinned TypeScript (npm ci)
#   includes    every file of the native libraries compiled on its own, without
#               unity batches or precompiled headers (build-includes/, syntax only)
#   format      every native source as .clang-format shapes it (clang-format-14)
#
# Each build has a line of its own in the summary, and each stage its wall
# and CPU time. The fuzz targets, which run for a fixed time on half the
# cores, run beside the TSan build, which then runs at a lower priority; they
# still count their own time, and their output is shown when they end.
# Ends with the line "N passed, N failed" over all stages and exits non-zero
# on any failure. Logs and reports go to artifacts/test-logs/.
#
# Environment: TAMZO_STAGES (space-separated subset of the stages above),
# TAMZO_FUZZ_SECONDS (per fuzz target, default 20), TAMZO_TEST_TIMEOUT
# (per ctest test, seconds, default 300), TAMZO_TSAN_TESTS (regex over test
# executable names, default ^(runtime|transport|session_service|integrations|realtime)), TAMZO_BUILD_ROOT
# (folder that holds the build trees, default the source tree), TAMZO_JOBS
# (parallel jobs, default the number of cores).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$(date +%s)

jobs=${TAMZO_JOBS:-$(nproc)}
python=/usr/bin/python3
stages=${TAMZO_STAGES:-unit keyring e2e asan tsan fuzz node includes format}
fuzz_seconds=${TAMZO_FUZZ_SECONDS:-20}
test_timeout=${TAMZO_TEST_TIMEOUT:-300}
tsan_tests=${TAMZO_TSAN_TESTS:-^(runtime|transport|session_service|integrations|realtime)}
# Build trees go beside the sources unless TAMZO_BUILD_ROOT names another folder.
out=${TAMZO_BUILD_ROOT:-$root}
logs=$root/artifacts/test-logs
rm -rf "$logs"
mkdir -p "$logs"

total_passed=0
total_failed=0
summary=()

# CPU seconds (user + system) of every process this run has waited for, its
# descendants included: the kernel adds a process's children to its own
# account when it is reaped (cutime and cstime of /proc/PID/stat).
# A stage run in the background (below) keeps the account of its subshell.
ticks=$(getconf CLK_TCK)
account_pid=$$
cpu_now() {
  local fields
  fields=$(sed 's/^.*) //' "/proc/$account_pid/stat")
  set -- $fields
  echo $(((${14} + ${15}) / ticks))
}

# Each stage's account starts at its banner (its build included) and ends
# when it is recorded.
stage_wall=$started
stage_cpu=0
stage_begin() {
  stage_wall=$(date +%s)
  stage_cpu=$(cpu_now)
}
stage_time() {
  printf '%6s s %6s s' "$(($(date +%s) - stage_wall))" "$(($(cpu_now) - stage_cpu))"
}

# record STAGE PASSED FAILED SKIPPED NOTE
record() {
  total_passed=$((total_passed + $2))
  total_failed=$((total_failed + $3))
  summary+=("$(printf '%-8s %5s passed %4s failed %4s skipped %s  %s' "$1" "$2" "$3" "$4" "$(stage_time)" "$5")")
}
# timed NAME NOTE: a line of its own for a step that counts no tests (a build
# shared by several stages).
timed() {
  summary+=("$(printf '%-8s %37s %s  %s' "$1" "" "$(stage_time)" "$2")")
}

wanted() { [[ " $stages " == *" $1 "* ]]; }

banner() { printf '\n==== %s ====\n' "$*"; }
# A banner that also starts a stage's account of time.
stage() {
  banner "$@"
  stage_begin
}

finish() {
  banner "summary ($(($(date +%s) - started)) s, $(cpu_now) s of CPU)"
  printf '%-8s %37s %6s   %6s\n' stage "" wall cpu
  printf '%s\n' "${summary[@]}"
  echo "$total_passed passed, $total_failed failed"
  exit $((total_failed > 0))
}

# configure DIR [cmake options...]; build DIR [targets...]
configure() {
  local dir=$1
  shift
  cmake -S "$root" -B "$out/$dir" -G Ninja "${launcher[@]}" "$@" >"$logs/$dir-configure.log" 2>&1 || {
    tail -n 40 "$logs/$dir-configure.log"
    return 1
  }
}
build_nice=()
build() {
  local dir=$1
  shift
  "${build_nice[@]}" ninja -C "$out/$dir" -j "$jobs" "$@" >>"$logs/$dir-build.log" 2>&1 || {
    grep -E -A12 '^FAILED:|error:' "$logs/$dir-build.log" | head -n 150
    return 1
  }
}

# run_ctest STAGE DIR [ctest options...]: runs and records one ctest selection,
# with the variables in ctest_env set.
ctest_env=()
ctest_note=
run_ctest() {
  local stage=$1 dir=$2
  shift 2
  local report=$logs/$stage-ctest.xml
  # Every test runs once: a failure, flaky or not, fails the run.
  env "${ctest_env[@]}" ctest --test-dir "$out/$dir" --output-on-failure --no-tests=ignore -j "$jobs" \
    --timeout "$test_timeout" --output-junit "$report" "$@" 2>&1 | tee "$logs/$stage-ctest.log" |
    grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed |^ +Start +[0-9]+: ' || true
  if grep -q 'No tests were found' "$logs/$stage-ctest.log"; then
    record "$stage" 0 0 0 "no tests"
    return
  fi
  local counts
  counts=$("$python" scripts/count_results.py junit "$report")
  set -- $counts
  record "$stage" "$1" "$2" "$3" "${ctest_note:-ctest}"
}

# in_background NAME FUNCTION: runs FUNCTION (the end-to-end tests, which
# mostly wait, or the fuzz targets, which keep half the cores busy for a fixed
# time) in a subshell beside the next build, which meanwhile runs at a lower
# priority so that the stage's processes get their cores as soon as they need
# them. The stage keeps its own account of wall and CPU time; its output is shown, and its line added to the summary, when
# join_background waits for it, between two stages of the foreground.
background_pid=
background_name=
in_background() {
  background_name=$1
  echo "($1 runs in the background; its output follows when it ends)"
  (
    account_pid=$BASHPID
    summary=()
    total_passed=0
    total_failed=0
    "$2" >"$logs/$1-stage.out" 2>&1
    {
      echo "$total_passed $total_failed"
      printf '%s\n' "${summary[@]}"
    } >"$logs/$1-stage.record"
  ) &
  background_pid=$!
  build_nice=(nice -n 10)
}
join_background() {
  [ -n "$background_pid" ] || return 0
  wait "$background_pid"
  build_nice=()
  background_pid=
  cat "$logs/$background_name-stage.out"
  local passed failed line
  {
    read -r passed failed
    while IFS= read -r line; do
      summary+=("$line")
    done
  } <"$logs/$background_name-stage.record" || {
    passed=0
    failed=1
    summary+=("$(printf '%-8s %s' "$background_name" "ended without a record")")
  }
  total_passed=$((total_passed + ${passed:-0}))
  total_failed=$((total_failed + ${failed:-1}))
}

# Without unity batches and precompiled headers every file of the native
# libraries compiles on its own: one that leans on what another file or the
# precompiled header brought in fails here. Only whether each file compiles
# matters, so each is checked for syntax alone (scripts/check_includes.py runs
# the tree's compile commands with -fsyntax-only): nothing is built. Runs at a
# lower priority beside the unit tests, which mostly wait on timers and sockets.
run_includes() {
  stage "includes: the native libraries compiled file by file (no unity, no precompiled headers)"
  if configure build-includes -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g0" "-DCMAKE_C_FLAGS_DEBUG=-O0 -g0" \
      -DTAMZO_UNITY=OFF -DTAMZO_PCH=OFF -DTAMZO_GUI=OFF -DTAMZO_TESTS=OFF -DTAMZO_BENCH=OFF \
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON; then
    if nice -n 10 "$python" scripts/check_includes.py "$out/build-includes/compile_commands.json" "$jobs" \
        >"$logs/build-includes-check.log" 2>&1; then
      record includes 1 0 0 "$(tail -n 1 "$logs/build-includes-check.log")"
    else
      grep -A20 'does not compile on its own' "$logs/build-includes-check.log" | head -n 150
      record includes 0 1 0 "artifacts/test-logs/build-includes-check.log"
    fi
  else
    record includes 0 1 0 "build-includes/ did not configure"
  fi
}

# The whole run is one function, read in full before it starts: editing or
# updating this file while it runs cannot change what the run does.
main() {
  # ---------------------------------------------------------------- packages
  stage "packages"
  if ! bash scripts/install-deps.sh; then
    record deps 0 1 0 "install-deps.sh failed"
    finish
  fi
  timed deps "install-deps.sh"

  # Compiler cache: across runs and across clones of the tree (paths are taken
  # relative to the tree), so a second run only compiles what changed.
  launcher=()
  if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR=$root
    export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}
    export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
    # Files compiled with a precompiled header are cached only with these.
    export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi

  # ---------------------------------------------------------------- normal build
  main_built=no
  if wanted unit || wanted keyring || wanted e2e; then
    stage "build: build/ (RelWithDebInfo, GUI)"
    # Line tables are enough debugging information for a backtrace. No stage
    # runs a benchmark: they are built in a tree of their own when asked
    # (README).
    if configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DTAMZO_GUI=ON -DTAMZO_TESTS=ON -DTAMZO_BENCH=OFF &&
      build build; then
      main_built=yes
      timed build "build/ (unit, keyring, e2e)"
    else
      record build 0 1 0 "build/ did not build (artifacts/test-logs/build-build.log)"
    fi
  fi

  if wanted includes; then
    in_background includes run_includes
  fi

  if wanted unit && [ "$main_built" = yes ]; then
    stage "unit: ctest (all but the keyring tests)"
    run_ctest unit build -LE keyring
  fi

  if wanted keyring && [ "$main_built" = yes ]; then
    # Each of these runs under tests/session/with_keyring.sh: a private bus and
    # a throw-away, unlocked gnome-keyring.
    stage "keyring: Secret Service tests on a private D-Bus"
    run_ctest keyring build -L keyring
  fi

  # ---------------------------------------------------------------- end to end
  run_e2e() {
    stage "e2e: the app under Xvfb + xfwm4 through WebKitWebDriver"
    if ! compgen -G "tests/e2e/test_*.py" >/dev/null; then
      record e2e 0 0 0 "no tests"
    elif [ ! -x "$out/build/src/tamzo-desktop-automation" ]; then
      record e2e 0 1 0 "build/src/tamzo-desktop-automation was not built"
    else
      report=$logs/e2e-pytest.xml
      TAMZO_APP=$out/build/src/tamzo-desktop-automation \
        TAMZO_APP_RELEASE=$out/build/src/tamzo-desktop \
        TAMZO_DEMO_GATEWAY=$out/build/tests/support/tamzo-demo-gateway \
        TAMZO_NOTIFICATION_SERVER=$out/build/tests/support/tamzo-test-notification-server \
        TAMZO_ARTIFACTS=$root/artifacts/e2e \
        sh tests/session/with_keyring.sh -- \
        bash scripts/with-display.sh -- \
        timeout --kill-after=30 1200 \
        "$python" -m pytest tests/e2e -p no:cacheprovider -o junit_family=xunit1 --junitxml="$report" \
        </dev/null 2>&1 | tee "$logs/e2e-pytest.log"
      status=${PIPESTATUS[0]}
      if [ "$status" -eq 5 ]; then
        record e2e 0 0 0 "no tests collected"
      else
        counts=$("$python" scripts/count_results.py junit "$report")
        set -- $counts
        failed=$2
        # A run that died (time-out, crash of the harness) without failing a
        # test still fails the stage.
        [ "$status" -ne 0 ] && [ "$failed" -eq 0 ] && failed=1
        record e2e "$1" "$failed" "$3" "pytest (screenshots in artifacts/e2e)"
      fi
    fi
  }

  # ---------------------------------------------------------------- sanitizers
  sanitizer_env=(
    ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp
  )

  # One clang tree serves the unit tests under ASan + UBSan and the fuzz
  # targets, so that the code under test is compiled once for both; it builds
  # only the executables that the chosen stages run. The sanitizers' reports
  # need no more debugging information than line tables, and the checks are
  # the same without the optimiser, which compiles the tree in about two
  # thirds of the time; the price is that each fuzz target, run for a fixed
  # time, tries fewer inputs than an optimised build would.
  configure_asan() {
    # A tree that an earlier version configured with another compiler starts
    # afresh (CMake cannot switch the compiler of a configured tree).
    local cache=$out/build-asan/CMakeCache.txt
    if [ -f "$cache" ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++-14$' "$cache"; then
      rm -rf "$cache" "$out/build-asan/CMakeFiles"
    fi
    configure build-asan -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug \
      "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -gline-tables-only" "-DCMAKE_C_FLAGS_DEBUG=-O0 -gline-tables-only" \
      -DTAMZO_FUZZ=ON -DTAMZO_GUI=OFF -DTAMZO_TESTS=ON -DTAMZO_BENCH=OFF
  }

  # The end-to-end tests mostly wait on the app, the web engine and the
  # display: they run beside the ASan + UBSan build, which meanwhile runs at a
  # lower priority.
  join_background
  if wanted e2e && [ "$main_built" = yes ]; then
    in_background e2e run_e2e
  fi

  asan_built=no
  fuzz_built=no
  if wanted asan || wanted fuzz; then
    stage "build: build-asan (ASan + UBSan, clang)"
    if configure_asan; then
      if wanted asan; then
        build build-asan tamzo_unit_tests && asan_built=yes
      fi
      if wanted fuzz; then
        build build-asan tamzo_fuzzers && fuzz_built=yes
      fi
      timed build-asan "build-asan/ (asan: $asan_built, fuzz: $fuzz_built)"
    else
      timed build-asan "build-asan/ did not configure"
    fi
  fi
  join_background

  if wanted asan; then
    stage "asan: the unit tests under ASan + UBSan"
    if [ "$asan_built" = yes ]; then
      ctest_env=("${sanitizer_env[@]}")
      ctest_note="ctest -L unit"
      run_ctest asan build-asan -L unit
      ctest_env=()
      ctest_note=
    else
      record asan 0 1 0 "build-asan did not build (artifacts/test-logs/build-asan-build.log)"
    fi
  fi

  # ---------------------------------------------------------------- fuzzers
  run_fuzz() {
    stage "fuzz: libFuzzer targets, ${fuzz_seconds} s each"
    # Every executable that fuzz/ defines is a fuzz target.
    mapfile -t fuzzers < <(find "$out/build-asan/fuzz" -maxdepth 1 -type f -executable | sort)
    if [ "${#fuzzers[@]}" -eq 0 ]; then
      record fuzz 0 0 0 "no fuzz targets"
      return
    fi
    # Half the cores at a time, so that two-core machines keep a core for
    # the rest of the system (the TSan build, which runs beside them).
    parallel=$(((jobs + 1) / 2))
    running=0
    for fuzzer in "${fuzzers[@]}"; do
      name=$(basename "$fuzzer")
      corpus=$out/build-asan/corpus/$name
      mkdir -p "$corpus" "$logs/fuzz-$name"
      seeds=()
      [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
      (
        cd "$logs/fuzz-$name" &&
          "$fuzzer" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -timeout=30 \
            -print_final_stats=1 "$corpus" "${seeds[@]/#/$root/}" >run.log 2>&1
        echo $? >status
      ) &
      running=$((running + 1))
      if [ "$running" -ge "$parallel" ]; then
        wait -n
        running=$((running - 1))
      fi
    done
    wait
    passed=0
    failed=0
    for fuzzer in "${fuzzers[@]}"; do
      name=$(basename "$fuzzer")
      if [ "$(cat "$logs/fuzz-$name/status" 2>/dev/null)" = 0 ]; then
        passed=$((passed + 1))
        echo "fuzz: $name ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$logs/fuzz-$name/run.log" | grep -o '[0-9]*$') runs)"
      else
        failed=$((failed + 1))
        echo "fuzz: $name FAILED (artifacts/test-logs/fuzz-$name/)"
        grep -m1 -B2 -A30 -E 'ERROR: |runtime error:|==[0-9]+==' "$logs/fuzz-$name/run.log" | head -n 60
      fi
    done
    record fuzz "$passed" "$failed" 0 "${#fuzzers[@]} targets"
  }

  # The fuzz targets run for a fixed time each on half the cores: the TSan
  # build uses the rest beside them, at a lower priority.
  if wanted fuzz; then
    if [ "$fuzz_built" = yes ]; then
      in_background fuzz run_fuzz
    else
      stage "fuzz: libFuzzer targets"
      record fuzz 0 1 0 "build-asan did not build the fuzz targets"
    fi
  fi

  # ---------------------------------------------------------------- TSan
  # The tree builds only the executables that the stage runs. TSan keeps -O1:
  # without the optimiser a file compiled only about 15% faster, while every
  # access to a local is then checked too, and these tests wait on timers.
  tsan_built=no
  if wanted tsan; then
    stage "build: build-tsan (TSan)"
    if configure build-tsan -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" \
        -DTAMZO_SANITIZE=thread -DTAMZO_GUI=OFF -DTAMZO_TESTS=ON -DTAMZO_BENCH=OFF; then
      # Only the chosen test executables are built in this tree.
      targets=$(ctest --test-dir "$out/build-tsan" --show-only=json-v1 2>/dev/null | "$python" scripts/ctest_tests.py executables "$tsan_tests")
      if [ -z "$targets" ]; then
        tsan_built=none
        timed build-tsan "no test executable matches $tsan_tests"
      elif build build-tsan $targets; then
        tsan_built=yes
        timed build-tsan "build-tsan/ ($(echo $targets | wc -w) test executables)"
      else
        timed build-tsan "build-tsan/ did not build (artifacts/test-logs/build-tsan-build.log)"
      fi
    else
      timed build-tsan "build-tsan/ did not configure"
    fi
  fi
  join_background

  if wanted tsan; then
    stage "tsan: the run-time, transport, session-service, integrations and realtime tests under TSan"
    if [ "$tsan_built" = none ]; then
      record tsan 0 0 0 "no test executable matches $tsan_tests"
    elif [ "$tsan_built" != yes ]; then
      record tsan 0 1 0 "build-tsan did not build"
    else
      selection=$(ctest --test-dir "$out/build-tsan" --show-only=json-v1 2>/dev/null | "$python" scripts/ctest_tests.py numbers $targets)
      echo "tsan: $targets"
      if [ -z "$selection" ]; then
        record tsan 0 0 0 "no tests in $targets"
      else
        ctest_env=("${sanitizer_env[@]}")
        ctest_note="ctest: $targets"
        run_ctest tsan build-tsan -I "0,0,0,$selection"
        ctest_env=()
        ctest_note=
      fi
    fi
  fi


  # ---------------------------------------------------------------- page modules
  if wanted node; then
    stage "types: tsc --noEmit --checkJs over the page's modules"
    # TypeScript is a pinned dev dependency (package.json, package-lock.json);
    # it checks the JSDoc types of ui/dist and is never served.
    if npm ci --no-audit --no-fund --loglevel=error >"$logs/npm-ci.log" 2>&1; then
      if node_modules/.bin/tsc --noEmit -p tsconfig.json >"$logs/types.log" 2>&1; then
        record types 1 0 0 "tsc $(node_modules/.bin/tsc --version | cut -d' ' -f2)"
      else
        head -n 60 "$logs/types.log"
        record types 0 1 0 "tsc found errors (artifacts/test-logs/types.log)"
      fi
    else
      tail -n 20 "$logs/npm-ci.log"
      record types 0 1 0 "npm ci failed (artifacts/test-logs/npm-ci.log)"
    fi

    stage "node: the page's pure modules"
    mapfile -t node_tests < <({
      find ui/dist -name '*.test.mjs' 2>/dev/null
      find tests/ui -name '*.test.mjs' 2>/dev/null
    } | sort)
    if [ "${#node_tests[@]}" -eq 0 ]; then
      record node 0 0 0 "no tests"
    else
      node --test --test-reporter=tap "${node_tests[@]}" </dev/null >"$logs/node.tap" 2>&1
      status=$?
      grep -E '^not ok|^# (tests|pass|fail)' "$logs/node.tap" || true
      set -- $("$python" scripts/count_results.py tap "$logs/node.tap")
      failed=$2
      [ "$status" -ne 0 ] && [ "$failed" -eq 0 ] && failed=1
      record node "$1" "$failed" "$3" "node --test, ${#node_tests[@]} files"
    fi
  fi
  # ------------------------------------------------------------------ format
  if wanted format; then
    stage "format: native sources as .clang-format shapes them"
    mapfile -d '' sources < <(find src tests bench fuzz -type f \( -name '*.cpp' -o -name '*.hpp' \) -print0 | sort -z)
    if clang-format-14 --dry-run --Werror "${sources[@]}" >"$logs/format.log" 2>&1; then
      record format 1 0 0 "${#sources[@]} files"
    else
      grep -oE '^[^:]+\.(cpp|hpp)' "$logs/format.log" | sort -u | sed 's/^/  not formatted: /' | head -n 40
      record format 0 1 0 "run clang-format-14 -i on the files above (artifacts/test-logs/format.log)"
    fi
  fi
  finish
}

main "$@"
