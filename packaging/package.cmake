# The Debian package (cmake --workflow --preset package): the program, stripped with its build id
# kept; the manual page, the changelog and NEWS compressed with gzip -9n; the copyright in the
# machine-readable format, made from LICENSE; the lintian overrides, each with its reason; CPack's
# DEB generator, with the dependencies that dpkg-shlibdeps finds. The version is the project's.
set(QUILLON_MAINTAINER "the quillon developers <quillon-developers@users.noreply.example.org>")
set(package_files ${CMAKE_CURRENT_BINARY_DIR}/package-files)
find_program(QUILLON_GZIP gzip REQUIRED)
# CPack's Debian generator runs `file` on every packed file; without it the pack step fails late.
find_program(QUILLON_FILE file)
if(NOT QUILLON_FILE)
  message(FATAL_ERROR "The package needs the file utility to be packed: install the package file")
endif()

# The changelog's newest entry names the version being packaged.
file(STRINGS packaging/changelog newest LIMIT_COUNT 1)
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
if(NOT newest MATCHES "^quillon \\(${version_pattern}\\) ")
  message(FATAL_ERROR
    "packaging/changelog begins \"${newest}\": add an entry for version ${PROJECT_VERSION} on top")
endif()

# copyright: the licence text of LICENSE, one space in front of each line, "." for an empty one.
file(READ LICENSE license)
if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(Permission is hereby granted.*)$")
  message(FATAL_ERROR "LICENSE is not the MIT licence text this file expects")
endif()
set(QUILLON_COPYRIGHT "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" license_text)
string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " license_text "${license_text}")
set(QUILLON_LICENSE_TEXT " ${license_text}")
configure_file(packaging/copyright.in ${package_files}/copyright @ONLY)

set(compressed "")
foreach(source IN ITEMS quillon.1 packaging/changelog NEWS)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${package_files}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${package_files}/${name}
    COMMAND ${QUILLON_GZIP} -9nf ${package_files}/${name}
    DEPENDS ${source} VERBATIM)
  list(APPEND compressed ${package_files}/${name}.gz)
endforeach()
add_custom_target(quillon_package_files ALL DEPENDS ${compressed})

install(FILES ${package_files}/quillon.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${package_files}/copyright ${package_files}/changelog.gz ${package_files}/NEWS.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME quillon)

# Stripped as Debian strips (dh_strip): the build id note stays, so that debug symbols built
# from the same sources can still be matched to the program.
target_link_options(quillon PRIVATE -Wl,--build-id)
install(CODE "execute_process(COMMAND ${CMAKE_STRIP} --remove-section=.comment --remove-section=.note
  --strip-unneeded \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quillon
  COMMAND_ERROR_IS_FATAL ANY)")
message(STATUS "Package build flags: ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_RELEASE}")
message(STATUS "Package link flags: ${CMAKE_EXE_LINKER_FLAGS}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QUILLON_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "energy, gradient and Hessian of a calculation as a fixed-field results file")
set(CPACK_PACKAGE_DESCRIPTION [=[
quillon is the last step of a molecular calculation. Run in the
calculation's working directory, it reads the calculation log, the
gradient file and, for second derivatives, the Hessian file, and writes
one results file of fixed-width exponent fields (20 characters, twelve
significant digits, exponent letter D) that a host program reads back.

Nothing is computed: every value passes through unchanged except for its
decimal form. Every record reaches the file as soon as it is complete,
and a failure is reported by number with the file it concerns.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
