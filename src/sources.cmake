# The program's sources, listed once, relative to src/: the build of the program and the fuzz
# build both take them from here.

# Everything but the entry point and the last step of an ending (leaving the process), so that a
# harness can link its own replacement for that step.
set(QUILLON_CORE_SOURCES
  datafiles/calculation_log.cpp
  datafiles/derivative_files.cpp
  datafiles/results_file.cpp
  numtext/convert.cpp
  numtext/exponent_field.cpp
  numtext/freeform.cpp
  numtext/grouped_records.cpp
  numtext/records.cpp
  numtext/twelve_digits.cpp
  run/call_stack.cpp
  run/catalogue.cpp
  run/connection.cpp
  run/fatal.cpp
  run/files.cpp
  run/report_text.cpp
  run/run_sequence.cpp
)
set(QUILLON_END_RUN_SOURCE run/end_run.cpp)
# The operating-system layer (run/os.h, run/signals.h, run/call_stack_walk.h) and the entry
# point: one implementation for each system, and the directory of its inline part (os_write.h),
# relative to src/, for the include path.
if(WIN32)
  set(QUILLON_OS_INCLUDE_DIR run/windows)
  list(APPEND QUILLON_CORE_SOURCES run/call_stack_windows.cpp run/os_windows.cpp
    run/signals_windows.cpp run/text_windows.cpp run/errno_windows.cpp)
  set(QUILLON_MAIN_SOURCE run/main_windows.cpp)
else()
  set(QUILLON_OS_INCLUDE_DIR run/posix)
  list(APPEND QUILLON_CORE_SOURCES run/call_stack_posix.cpp run/os_posix.cpp
    run/signals_posix.cpp)
  set(QUILLON_MAIN_SOURCE run/main.cpp)
endif()
# The program's own operator new and delete (memory that cannot be had is failure 41): for the
# program alone, never for a test or fuzz harness.
set(QUILLON_ALLOCATION_SOURCE run/allocation.cpp)
