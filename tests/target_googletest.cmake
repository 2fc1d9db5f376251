# A cross build cannot link the build machine's GoogleTest: it builds GoogleTest from the sources
# that Debian's libgtest-dev ships in /usr/src/googletest, with the target's compiler, as a part of
# this build (nothing of it is installed or packed). Sets GTest_FOUND as find_package(GTest) does;
# the targets are GTest::gtest and GTest::gtest_main either way.
set(QUILLON_GTEST_SOURCE /usr/src/googletest CACHE PATH
  "GoogleTest's sources, built with the target's compiler in a cross build")
if(EXISTS ${QUILLON_GTEST_SOURCE}/CMakeLists.txt)
  set(BUILD_GMOCK OFF)
  set(INSTALL_GTEST OFF)
  # GoogleTest is compiled with its own warnings, not under this project's -Werror; SYSTEM keeps
  # its headers' warnings out of the tests' build as well.
  get_directory_property(quillon_compile_options COMPILE_OPTIONS)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
  add_subdirectory(${QUILLON_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${quillon_compile_options}")
  set(GTest_FOUND TRUE)
else()
  set(GTest_FOUND FALSE)
endif()
