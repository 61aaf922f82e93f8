# AddressSanitizer and UndefinedBehaviorSanitizer for every target, opt-in:
# -DMOLVANEX_SANITIZE=ON (scripts/test-sanitized.sh builds build-sanitize so).
#
# The flags go to every target defined after this file is included -- the
# program, its library, the sample-template tool, the test harness and the
# tests -- because the end-to-end tests run the real binary: a finding there
# counts as much as one in a unit test. -fno-sanitize-recover=undefined makes
# undefined behaviour end the process instead of printing and going on, so a
# finding cannot pass unnoticed.
#
# How findings fail a test run: MOLVANEX_ASAN_OPTIONS and
# MOLVANEX_UBSAN_OPTIONS below are what tests/CMakeLists.txt hands to every
# test (unless the environment already sets ASAN_OPTIONS or UBSAN_OPTIONS).
# Every finding aborts the process (SIGABRT, which no run of the program ends
# with on its own) and is written to a report file under
# MOLVANEX_SANITIZER_REPORTS rather than to stderr: the end-to-end tests give
# the program a pseudo-terminal for stderr, where a report would be lost
# in the screen. scripts/test-sanitized.sh fails when any report is there.
option(MOLVANEX_SANITIZE "Build everything with AddressSanitizer and UBSan (developer and CI builds)"
  OFF)

set(MOLVANEX_SANITIZER_REPORTS ${PROJECT_BINARY_DIR}/sanitizer-reports)
# Leaks are checked at every process's exit; a leak is a finding as any other.
set(MOLVANEX_ASAN_OPTIONS
  "halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=${MOLVANEX_SANITIZER_REPORTS}/asan")
set(MOLVANEX_UBSAN_OPTIONS
  "halt_on_error=1:abort_on_error=1:print_stacktrace=1:log_path=${MOLVANEX_SANITIZER_REPORTS}/ubsan")

# The compile and link flags of an ASan + UBSan build, shared with
# cmake/Fuzz.cmake.
set(MOLVANEX_SANITIZER_COMPILE_FLAGS
  -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
set(MOLVANEX_SANITIZER_LINK_FLAGS -fsanitize=address,undefined)

if(MOLVANEX_SANITIZE)
  # Without UBSan's vptr check: its runtime needs a free file descriptor (a
  # pipe) to look at an object's vtable, and a test that takes every
  # descriptor to see open() fail then gets a false "invalid vptr" for any
  # exception it throws. AddressSanitizer still catches a use after free,
  # the usual cause of a bad vptr; the fuzz build keeps the check.
  add_compile_options(${MOLVANEX_SANITIZER_COMPILE_FLAGS} -fno-sanitize=vptr)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's instrumentation makes -Wmaybe-uninitialized report false
    # positives (GCC 12: inside libstdc++'s <regex>), as GCC's manual warns.
    # The uninstrumented builds keep the warning, as an error.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(${MOLVANEX_SANITIZER_LINK_FLAGS})
  file(MAKE_DIRECTORY ${MOLVANEX_SANITIZER_REPORTS})
  message(STATUS "Sanitizers: ASan + UBSan; reports go to ${MOLVANEX_SANITIZER_REPORTS}")
endif()
