# Decides how test programs of this build are run: directly when this machine executes 32-bit
# code, else through qemu-i386 (CMAKE_CROSSCOMPILING_EMULATOR is what CTest prepends).
set(ORV_EMULATOR "")
# The processor qemu-i386 emulates for tests (and ./dev's binfmt wrapper): a named model, which
# Mesa's llvmpipe needs, without AVX, whose emulation gives wrong results on some hosts, and
# without the 64-bit features a 32-bit emulator warns about on every start.
set(ORV_QEMU_CPU "Nehalem,-syscall,-lm")
if(NOT WIN32)
  try_run(orv_probe_run orv_probe_compile ${CMAKE_BINARY_DIR}/probe
          SOURCES ${CMAKE_SOURCE_DIR}/cmake/probe.c)
  if(NOT orv_probe_compile)
    message(FATAL_ERROR "cannot compile 32-bit programs: is g++-multilib installed?")
  endif()
  if(NOT "${orv_probe_run}" STREQUAL "0")
    find_program(ORV_QEMU qemu-i386 REQUIRED)
    set(ORV_EMULATOR ${ORV_QEMU})
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ORV_QEMU})
    message(STATUS "32-bit programs run through ${ORV_QEMU}")
  endif()
endif()
