# The Windows build (cmake --workflow --preset windows, cross-built with MinGW-w64): quillon.exe
# with the wide entry point (wmain) and its application manifest, linked statically with MinGW-w64's
# C++ runtime and start-up code (the C library is Windows' own msvcrt.dll) so that it is one file
# with no DLL beside it, stripped; its unit tests and its end-to-end tests run under wine; and
# CPack's ZIP generator packs quillon-<version>-windows-x86_64.zip: quillon.exe, and LICENSE,
# README.md, NEWS and the manual as a plain-text page (MANUAL.txt) with Windows' CR LF line ends,
# under one top folder.
if(QUILLON_SANITIZE OR QUILLON_COVERAGE OR QUILLON_STATIC OR QUILLON_PACKAGE)
  message(FATAL_ERROR "The Windows build is one of its own: QUILLON_SANITIZE, QUILLON_COVERAGE, "
    "QUILLON_STATIC and QUILLON_PACKAGE are for the POSIX builds")
endif()

target_link_options(quillon PRIVATE -municode -static -s)

# The application manifest (packaging/windows/quillon.exe.manifest.in: the Windows versions, long
# paths), compiled into a resource object by MinGW's resource compiler and linked in.
find_program(QUILLON_RESOURCE_COMPILER NAMES ${CMAKE_RC_COMPILER} x86_64-w64-mingw32-windres
  REQUIRED)
set(manifest ${CMAKE_CURRENT_BINARY_DIR}/quillon.exe.manifest)
set(resources ${CMAKE_CURRENT_BINARY_DIR}/quillon_resources.o)
configure_file(packaging/windows/quillon.exe.manifest.in ${manifest} @ONLY)
configure_file(packaging/windows/quillon.rc.in quillon.rc @ONLY)
add_custom_command(OUTPUT ${resources}
  COMMAND ${QUILLON_RESOURCE_COMPILER} -O coff -i ${CMAKE_CURRENT_BINARY_DIR}/quillon.rc
    -o ${resources}
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/quillon.rc ${manifest}
  COMMENT "quillon.exe's resources: its manifest"
  VERBATIM)
target_sources(quillon PRIVATE ${resources})

if(QUILLON_TESTS)
  if(NOT QUILLON_GOOGLETEST_SOURCE)
    message(FATAL_ERROR "The Windows tests build GoogleTest from its sources: set "
      "QUILLON_GOOGLETEST_SOURCE (Debian's googletest package puts them in /usr/src/googletest)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QUILLON_GOOGLETEST_SOURCE} googletest EXCLUDE_FROM_ALL SYSTEM)
  enable_testing()
  add_subdirectory(tests/windows)
endif()

# The manual as a plain-text page, from quillon.1 (groff's ASCII device, overstriking removed).
find_program(QUILLON_GROFF groff REQUIRED)
set(manual ${CMAKE_CURRENT_BINARY_DIR}/quillon-manual.txt)
add_custom_command(OUTPUT ${manual}
  COMMAND ${QUILLON_GROFF} -man -Tascii -P-cbou ${CMAKE_CURRENT_SOURCE_DIR}/quillon.1 > ${manual}
  DEPENDS quillon.1
  COMMENT "The manual as plain text"
  VERBATIM)

# The zip's text files with CR LF line ends, which every Windows editor shows as lines (Windows
# 7's Notepad shows a file of LF alone as one line). What the program writes keeps LF alone.
set(documents ${CMAKE_CURRENT_BINARY_DIR}/windows-documents)
set(crlf_documents)
foreach(document IN ITEMS LICENSE NEWS README.md MANUAL.txt)
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${document})
  if(document STREQUAL "MANUAL.txt")
    set(source ${manual})
  endif()
  add_custom_command(OUTPUT ${documents}/${document}
    COMMAND ${CMAKE_COMMAND} -DIN=${source} -DOUT=${documents}/${document}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/packaging/windows/crlf.cmake
    DEPENDS ${source} packaging/windows/crlf.cmake
    COMMENT "${document} with CR LF line ends"
    VERBATIM)
  list(APPEND crlf_documents ${documents}/${document})
endforeach()
add_custom_target(quillon_windows_documents ALL DEPENDS ${crlf_documents})

install(TARGETS quillon RUNTIME DESTINATION .)
install(FILES ${crlf_documents} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
