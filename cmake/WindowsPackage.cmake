# cpack -G ZIP in the Windows build folder: molvanex.exe, the README and the
# manual as plain text (doc/molvanex.1 run through man, scripts/manual-text.sh), in one folder
# molvanex-X.Y.Z-win64 that unpacks beside ZIRVO20.BIN.
find_program(MOLVANEX_MAN man)
set(manual_text ${PROJECT_BINARY_DIR}/MOLVANEX.TXT)
if(MOLVANEX_MAN)
  add_custom_command(OUTPUT ${manual_text}
    COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/manual-text.sh ${PROJECT_SOURCE_DIR}/doc/molvanex.1
      ${manual_text}
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/molvanex.1
    COMMENT "The manual as plain text")
  add_custom_target(molvanex_manual_text ALL DEPENDS ${manual_text})
  install(FILES ${manual_text} DESTINATION .)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

set(CPACK_PACKAGE_NAME molvanex)
set(CPACK_PACKAGE_VENDOR "The molvanex project")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
include(CPack)
