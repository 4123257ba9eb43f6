# SPDX-License-Identifier: MIT
# Loads each program's libraries the way it starts (LD_TRACE_LOADED_OBJECTS: the loader resolves
# them and stops before main) from a scratch folder holding a library of the same name, and fails
# when the loader tries any path that is not absolute: such a path resolves against the folder the
# program was started from, which may be a folder of drawings someone else made.
#   cmake -DPROGRAMS=a;b;c -DSCRATCH=dir -P check-library-search.cmake
if(NOT PROGRAMS OR NOT SCRATCH)
  message(FATAL_ERROR "usage: cmake -DPROGRAMS=a;b -DSCRATCH=dir -P check-library-search.cmake")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
# A planted library, as a hostile folder could hold one.
file(WRITE "${SCRATCH}/libglib-2.0.so.0" "not a library\n")

foreach(program IN LISTS PROGRAMS)
  # Without the caller's LD_LIBRARY_PATH: a relative entry there would be the caller's doing.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH LD_TRACE_LOADED_OBJECTS=1 LD_DEBUG=libs
                          "${program}"
                  WORKING_DIRECTORY "${SCRATCH}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE trace TIMEOUT 60)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program}: the loader failed (${status}):\n${listing}\n${trace}")
  endif()
  string(REGEX MATCHALL "trying file=[^\n]*" tried "${trace}")
  list(LENGTH tried count)
  if(count EQUAL 0)
    message(FATAL_ERROR "${program}: the loader's trace names no file it tried:\n${trace}")
  endif()
  foreach(line IN LISTS tried)
    string(REGEX REPLACE "^trying file=" "" path "${line}")
    if(NOT IS_ABSOLUTE "${path}")
      message(FATAL_ERROR "${program}: the loader tries ${path}, relative to the folder it was started from")
    endif()
  endforeach()
  message(STATUS "${program}: ${count} library paths tried, all absolute")
endforeach()
