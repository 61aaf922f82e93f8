# libFuzzer targets, opt-in: -DMOLVANEX_FUZZ=ON, with clang (scripts/fuzz.sh
# configures build-fuzz so). The targets live in fuzz/.
#
# Every target of the build is compiled with coverage for the fuzzer
# (fuzzer-no-link: instrumented, but without libFuzzer's main) and with
# AddressSanitizer and UBSan, so the fuzzer sees the paths taken inside the
# library and a memory error or undefined behaviour there is a crash it
# reports. Only the fuzz targets themselves link libFuzzer.
option(MOLVANEX_FUZZ "Build the libFuzzer targets in fuzz/ (needs clang)" OFF)

if(MOLVANEX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "MOLVANEX_FUZZ needs clang (libFuzzer); configure with "
      "CC=clang-14 CXX=clang++-14 in a build folder of its own")
  endif()
  if(MOLVANEX_SANITIZE)
    message(FATAL_ERROR "MOLVANEX_FUZZ already builds with the sanitizers; leave MOLVANEX_SANITIZE off")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link ${MOLVANEX_SANITIZER_COMPILE_FLAGS})
  add_link_options(${MOLVANEX_SANITIZER_LINK_FLAGS})
endif()
