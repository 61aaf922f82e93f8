# The Windows build, cross-compiled with MinGW-w64 (cmake/mingw-w64.cmake):
# the same folders as the POSIX build, on the Windows backend
# (platform/windows/), and one static molvanex.exe. Its tests (tests/windows/)
# run under wine, on a console.
add_subdirectory(platform)
add_subdirectory(services)
add_subdirectory(support)
add_subdirectory(run)

install(TARGETS molvanex RUNTIME DESTINATION .)
include(WindowsPackage)

if(MOLVANEX_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
