# clang-tidy while compiling, opt-in: -DMOLVANEX_CLANG_TIDY=ON.
#
# The checks are the ones in .clang-tidy at the root. Its findings are
# warnings, never errors, whatever MOLVANEX_WERROR says: they are advice to
# read, and a newer clang-tidy finds new things. Only the project's own
# targets are checked (molvanex_warnings() attaches it to each of them);
# code of other projects built here would not be.
option(MOLVANEX_CLANG_TIDY "Run clang-tidy on the project's own sources as they compile" OFF)

if(MOLVANEX_CLANG_TIDY)
  find_program(MOLVANEX_CLANG_TIDY_EXE NAMES clang-tidy-14 clang-tidy REQUIRED)
  # The compile commands are GCC's; clang does not know all of GCC's warning
  # switches (-Wno-restrict) and must not report them.
  set(MOLVANEX_CLANG_TIDY_COMMAND
    ${MOLVANEX_CLANG_TIDY_EXE} --extra-arg=-Wno-unknown-warning-option)
endif()
