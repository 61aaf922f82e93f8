# The Windows build, cross-compiled with MinGW-w64 (cmake/mingw-w64.cmake).
#
# The platform layer builds whole (platform/windows/); of the services, the
# parts that make no POSIX call: the code page, the error numbers, the screen
# model, and what draws it on the Windows console and reads its keys. The
# console's operations, the file services, the support routines and the run
# join as they move onto platform-neutral seams; until then they stay out of
# this build. Its tests (tests/windows/) run under wine, on a console.
add_subdirectory(platform)
add_subdirectory(services/text)

add_library(molvanex_console_cells STATIC
  services/errors/errors.cpp
  services/console/screen_model.cpp
  services/console/cell_output.cpp
  services/console/console_key_map.cpp)
target_include_directories(molvanex_console_cells PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(molvanex_console_cells PUBLIC molvanex_text molvanex_platform)
molvanex_warnings(molvanex_console_cells)

if(MOLVANEX_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
