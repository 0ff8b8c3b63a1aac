# Debian packages with CPack's DEB generator (scripts/package.sh): "tarnix"
# (the program folder, tarnix-config, desktop files, man pages, the user unit)
# and "tarnix-service" (the service, its man page, its system unit and default
# options). The install rules are the one description of the layout, and
# dpkg-shlibdeps derives the dependencies from the libraries actually linked.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tarnix developers")
set(CPACK_PACKAGE_CONTACT "Tarnix developers <developers@tarnix.example.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tarnix.example.org/")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program service)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME tarnix)
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION
  "reach a fixed circle of friends directly, peer to peer\n\
Tarnix links a fixed circle of friends directly, computer to computer, with\n\
no central message server: messages with a local history, file transfers\n\
that resume, members' pictures and alerts. It also runs without a display\n\
(tarnix --headless) as an always-on member on a home server.")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION net)

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME tarnix-service)
set(CPACK_COMPONENT_SERVICE_DESCRIPTION
  "connection service for a group of Tarnix members\n\
Members of a Tarnix group find each other by user name through a connection\n\
service. This package runs the group's own service as a system service with\n\
a user of its own, its database in a state folder.")
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION net)
configure_file(${PROJECT_SOURCE_DIR}/packaging/conffiles.service
               ${CMAKE_BINARY_DIR}/packaging/control/service/conffiles COPYONLY)
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/control/service/conffiles)

include(CPack)
