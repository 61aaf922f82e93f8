# Warnings for every target of the project, set per target.
#
# -Wall -Wextra always. Warnings become errors only where developers want
# them (MOLVANEX_WERROR, off by default; scripts/test.sh and CI turn it on):
# a user's build must never fail because a newer or older compiler found
# something new to say.
option(MOLVANEX_WERROR "Treat compiler warnings as errors (developer and CI builds)" OFF)

set(MOLVANEX_WARNING_FLAGS -Wall -Wextra)
if(MOLVANEX_WERROR)
  list(APPEND MOLVANEX_WARNING_FLAGS -Werror)
endif()

# Known false positives of one compiler version, switched off for that
# version only, so the code stays plain.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 at -O2 and -O3 reports an overlapping copy inside libstdc++ for
  # plain code such as "literal" + std::string; GCC 13 no longer does.
  list(APPEND MOLVANEX_WARNING_FLAGS -Wno-restrict)
endif()

# Every target of the project calls this, so it is also where clang-tidy
# (cmake/ClangTidy.cmake, when switched on) is attached to the project's own
# targets and to nothing else.
function(molvanex_warnings)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE ${MOLVANEX_WARNING_FLAGS})
    if(MOLVANEX_CLANG_TIDY_COMMAND)
      set_target_properties(${target} PROPERTIES CXX_CLANG_TIDY "${MOLVANEX_CLANG_TIDY_COMMAND}")
    endif()
  endforeach()
endfunction()
