# The self-contained build (cmake --workflow --preset static): quillon linked fully statically,
# position-independent where the toolchain can (static-pie), stripped after the link, and packed
# by CPack's TGZ generator as quillon-<version>-linux-<processor>.tar.gz (x86_64, or in a cross
# build aarch64 or ppc64le): the program, its manual page, its environment modules, LICENSE,
# README.md and NEWS under one top folder laid out like a prefix (bin/, share/).
#
# The symbols the link produced are kept apart in quillon.debug beside the program (linked to it
# by .gnu_debuglink): the end-to-end tests read the program's functions from there, so they check
# the stripped program that is shipped.
if(QUILLON_SANITIZE OR QUILLON_COVERAGE)
  message(FATAL_ERROR "QUILLON_STATIC cannot be combined with QUILLON_SANITIZE or QUILLON_COVERAGE")
endif()

include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
check_cxx_source_compiles("int main() { return 0; }" QUILLON_HAVE_STATIC_PIE)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(QUILLON_HAVE_STATIC_PIE)
  set(QUILLON_STATIC_LINK -static-pie)
else()
  message(STATUS "The toolchain cannot link a static-pie program: linking with -static instead")
  set(QUILLON_STATIC_LINK -static)
endif()
target_link_options(quillon PRIVATE ${QUILLON_STATIC_LINK} -Wl,--build-id)

find_program(QUILLON_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy REQUIRED)
find_program(QUILLON_STRIP NAMES ${CMAKE_STRIP} strip REQUIRED)
add_custom_command(TARGET quillon POST_BUILD
  COMMAND ${QUILLON_OBJCOPY} --only-keep-debug $<TARGET_FILE:quillon> $<TARGET_FILE:quillon>.debug
  COMMAND ${QUILLON_STRIP} --strip-all --remove-section=.comment $<TARGET_FILE:quillon>
  COMMAND ${QUILLON_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE:quillon>.debug $<TARGET_FILE:quillon>
  WORKING_DIRECTORY $<TARGET_FILE_DIR:quillon>
  COMMENT "Stripping quillon (its symbols go to quillon.debug)"
  VERBATIM)

# The manual page is installed with the program (CMakeLists.txt); the documents go beside it.
install(FILES LICENSE README.md NEWS DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The environment modules that put the unpacked folder's program and manual page on the paths,
# wherever it lies: one for Lmod (<version>.lua, which Lmod takes first) and one for Environment
# Modules (<version>, which starts with the "#%Module" line that that tool looks for).
set(modules ${CMAKE_CURRENT_BINARY_DIR}/modulefiles)
configure_file(packaging/modulefiles/quillon.lua.in ${modules}/${PROJECT_VERSION}.lua @ONLY)
configure_file(packaging/modulefiles/quillon.tcl.in ${modules}/${PROJECT_VERSION} @ONLY)
install(FILES ${modules}/${PROJECT_VERSION}.lua ${modules}/${PROJECT_VERSION}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/modulefiles/quillon)

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" platform)  # linux-x86_64
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${platform})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES OFF)  # stripped already, after the link
# The preset's package step writes it to build/package, beside the Debian package; cpack run by
# hand in the build tree writes it there.
include(CPack)
