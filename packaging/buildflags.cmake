# Debian's build flags for the package, included before project() so that they become the first
# values of CMAKE_CXX_FLAGS and CMAKE_EXE_LINKER_FLAGS (a build tree's first configure only).
#
# A flag set in the environment wins, as dpkg-buildpackage sets them; CMake reads CXXFLAGS and
# LDFLAGS itself but not CPPFLAGS, which is added here. A flag not in the environment comes from
# dpkg-buildflags, with every hardening feature (PIE, relro, bindnow, fortify, stack protector)
# unless DEB_BUILD_MAINT_OPTIONS says otherwise.
find_program(QUILLON_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT QUILLON_DPKG_BUILDFLAGS)
  message(WARNING "dpkg-buildflags not found (package dpkg-dev): only the environment's flags apply")
endif()

function(quillon_debian_flag name out)
  if(DEFINED ENV{${name}})
    set(value "$ENV{${name}}")
  elseif(QUILLON_DPKG_BUILDFLAGS)
    if(DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
      set(options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
    else()
      set(options "hardening=+all")
    endif()
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=${options}
              ${QUILLON_DPKG_BUILDFLAGS} --get ${name}
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

quillon_debian_flag(CPPFLAGS cppflags)
if(DEFINED ENV{CXXFLAGS})
  set(cxxflags "")  # CMake puts the environment's CXXFLAGS first on its own
else()
  quillon_debian_flag(CXXFLAGS cxxflags)
endif()
if(NOT DEFINED ENV{LDFLAGS})  # likewise LDFLAGS
  quillon_debian_flag(LDFLAGS ldflags)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "${ldflags}")
endif()
set(CMAKE_CXX_FLAGS_INIT "${cppflags} ${cxxflags}")
# The optimisation level is Debian's too (-O2, not CMake's -O3): a release build adds NDEBUG only.
set(CMAKE_CXX_FLAGS_RELEASE "-DNDEBUG" CACHE STRING "Flags of a release build")
