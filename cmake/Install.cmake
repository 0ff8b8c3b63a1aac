# cmake --install: the program folder (tarnix, debug-launcher beside it,
# plugins/, language/) goes to lib/tarnix/ of the prefix, bin/tarnix starts it,
# tarnix-config and tarnix-service go to bin/; the desktop files, man pages and
# systemd units (packaging/) to their usual places. Components: "program" and
# "service", one Debian package each (cmake/Packaging.cmake).
include(GNUInstallDirs)
set(TARNIX_INSTALL_PROGRAM_DIR lib/tarnix)

if(TARGET tarnix)
  install(TARGETS tarnix debug-launcher RUNTIME DESTINATION ${TARNIX_INSTALL_PROGRAM_DIR}
          COMPONENT program)
  # The shipped plugins as targets (so a package strips them), then the
  # system plugin's picture library and the texts as built.
  install(TARGETS tarnix_language_plugin tarnix_alert_plugin tarnix_chat_plugin tarnix_file_plugin
          LIBRARY DESTINATION ${TARNIX_INSTALL_PROGRAM_DIR}/plugins COMPONENT program)
  install(DIRECTORY ${TARNIX_PLUGIN_DIR}/system DESTINATION ${TARNIX_INSTALL_PROGRAM_DIR}/plugins
          COMPONENT program)
  install(DIRECTORY ${TARNIX_OUTPUT_DIR}/language DESTINATION ${TARNIX_INSTALL_PROGRAM_DIR}
          COMPONENT program)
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
  install(TARGETS tarnix-config RUNTIME DESTINATION bin COMPONENT program)
endif()
install(TARGETS tarnix-service RUNTIME DESTINATION bin COMPONENT service)
