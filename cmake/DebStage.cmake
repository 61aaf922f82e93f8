# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on the staged tree of the Debian
# package, after the install rules filled it and before it is packed and its
# md5sums listed. It turns what `cmake --install` puts in place (the program
# and its manual page, nothing else) into what Debian's policy asks of a
# package, so that `cmake --install` itself stays as it is:
# - the manual page compressed with gzip -9n (no name, no timestamp: the
#   same bytes on every build);
# - /usr/share/doc/molvanex with the machine-readable copyright file and the
#   changelog, compressed the same way;
# - directories 0755 and files 0644, the program 0755, whatever the umask
#   of the build.
# Reads CPACK_TEMPORARY_INSTALL_DIRECTORY (the staged root), and
# CPACK_MOLVANEX_COPYRIGHT and CPACK_MOLVANEX_CHANGELOG (the two files of
# /usr/share/doc/molvanex, as the build wrote and the source holds them).
cmake_minimum_required(VERSION 3.25)

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(prefix "${root}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${prefix}/bin")
  message(FATAL_ERROR "DebStage: no ${prefix}/bin: not the staged package tree")
endif()

# gzip -9n `source` into `destination`.
function(deb_gzip source destination)
  execute_process(COMMAND gzip -9n -c "${source}" OUTPUT_FILE "${destination}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "DebStage: gzip -9n ${source} failed (${failed})")
  endif()
endfunction()

file(GLOB pages "${prefix}/share/man/man*/*.[1-9]")
if(NOT pages)
  message(FATAL_ERROR "DebStage: no manual page under ${prefix}/share/man")
endif()
foreach(page IN LISTS pages)
  deb_gzip("${page}" "${page}.gz")
  file(REMOVE "${page}")
endforeach()

set(doc "${prefix}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_MOLVANEX_COPYRIGHT}" "${doc}/copyright")
# A native package (its version has no Debian revision): changelog.gz.
deb_gzip("${CPACK_MOLVANEX_CHANGELOG}" "${doc}/changelog.gz")

# u=rwX,go=rX: directories and executables 0755, every other file 0644.
execute_process(COMMAND chmod -R u=rwX,go=rX "${root}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "DebStage: chmod of ${root} failed (${failed})")
endif()
