# The program's sources, listed once, relative to src/: the build of the program and the fuzz
# build both take them from here.

# Everything but the operating-system layer, the entry point and the last step of an ending
# (leaving the process), so that a harness can link its own replacement for that step.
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
  run/interruptions.cpp
  run/report_text.cpp
  run/run_sequence.cpp
)
set(QUILLON_END_RUN_SOURCE run/end_run.cpp)
# The operating-system layer (src/os/: os.h, signals.h, call_stack_walk.h), one implementation
# for each system, and the directory of its inline part (os_write.h), relative to src/, for the
# include path; and the entry point. A new system gets a branch of its own here (docs/design.md
# lists what its files must provide): a POSIX system takes os/posix/ and its own folder in place
# of os/linux/. With them, the system's part of the --help and --version texts (run/answers_*.cpp).
if(WIN32)
  set(QUILLON_OS_INCLUDE_DIR os/windows)
  list(APPEND QUILLON_CORE_SOURCES
    os/windows/call_stack_windows.cpp
    os/windows/errno_windows.cpp
    os/windows/os_windows.cpp
    os/windows/signals_windows.cpp
    os/windows/text_windows.cpp
    run/answers_windows.cpp)
  set(QUILLON_MAIN_SOURCE run/main_windows.cpp)
else()
  # What every POSIX system shares, and what Linux with glibc and ELF adds.
  set(QUILLON_OS_INCLUDE_DIR os/posix)
  list(APPEND QUILLON_CORE_SOURCES
    os/posix/call_stack_posix.cpp
    os/posix/os_posix.cpp
    os/posix/signals_posix.cpp
    os/linux/code_images_linux.cpp
    os/linux/system_linux.cpp
    run/answers_posix.cpp)
  set(QUILLON_MAIN_SOURCE run/main.cpp)
endif()
# The program's own operator new and delete (memory that cannot be had is failure 41): for the
# program alone, never for a test or fuzz harness.
set(QUILLON_ALLOCATION_SOURCE run/allocation.cpp)
