# cmake --install: the program folder (tarnix, debug-launcher beside it,
# plugins/, language/) goes to lib/tarnix/ of the prefix, bin/tarnix starts it,
# tarnix-config and tarnix-service go to bin/. Components: "program" and
# "service", one package each.
set(TARNIX_INSTALL_PROGRAM_DIR lib/tarnix)

if(TARGET tarnix)
  install(TARGETS tarnix debug-launcher RUNTIME DESTINATION ${TARNIX_INSTALL_PROGRAM_DIR}
          COMPONENT program)
  # The built plugins (with the system plugin's picture library) and the texts.
  install(DIRECTORY ${TARNIX_OUTPUT_DIR}/plugins ${TARNIX_OUTPUT_DIR}/language
          DESTINATION ${TARNIX_INSTALL_PROGRAM_DIR} COMPONENT program)
  # An installed program folder is shared: each user's data goes to the XDG
  # folders, root's too (sdk/HCFolders.h).
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/per-user-data DESTINATION ${TARNIX_INSTALL_PROGRAM_DIR}
          COMPONENT program)
  # bin/tarnix: a relative link, so the program finds its folder through
  # /proc/self/exe wherever the tree is unpacked.
  install(CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(MAKE_DIRECTORY \"\${bin}\")
    file(CREATE_LINK ../${TARNIX_INSTALL_PROGRAM_DIR}/tarnix \"\${bin}/tarnix\" SYMBOLIC)
    message(STATUS \"Installing: \${bin}/tarnix -> ../${TARNIX_INSTALL_PROGRAM_DIR}/tarnix\")"
    COMPONENT program)
endif()
install(TARGETS tarnix-config RUNTIME DESTINATION bin COMPONENT program)
install(TARGETS tarnix-service RUNTIME DESTINATION bin COMPONENT service)
