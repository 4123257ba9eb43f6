# SPDX-License-Identifier: MIT
# Run by `cmake --install` on Windows (MSYS2 UCRT64), after the executable is in place: makes the
# install folder run on a machine without MSYS2.
#  - windeployqt brings Qt's DLLs and plugins, but no other DLLs;
#  - librsvg, cairo, GLib, libpng and the rest come from the import tables of the executable and of
#    the plugins windeployqt put there, resolved in the UCRT64 prefix;
#  - GLib starts child processes (Inkscape) through gspawn-win64-helper*.exe, which it looks for
#    beside its own DLL, so they go into the same folder.
# Needs VOPPLET_EXE, VOPPLET_WINDEPLOYQT, VOPPLET_DLL_DIRS and VOPPLET_OBJDUMP, set by dist/CMakeLists.txt.
get_filename_component(bin_dir "${VOPPLET_EXE}" DIRECTORY)

execute_process(COMMAND "${VOPPLET_WINDEPLOYQT}" --no-translations "${VOPPLET_EXE}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "windeployqt failed with status ${status}")
endif()

file(GLOB_RECURSE qt_plugins "${bin_dir}/*/*.dll")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${VOPPLET_OBJDUMP}")
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES "${VOPPLET_EXE}"
  MODULES ${qt_plugins}
  DIRECTORIES ${VOPPLET_DLL_DIRS}
  RESOLVED_DEPENDENCIES_VAR dlls
  UNRESOLVED_DEPENDENCIES_VAR unresolved
  PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
  POST_EXCLUDE_REGEXES "[/\\\\][Ww][Ii][Nn][Dd][Oo][Ww][Ss][/\\\\]")
if(unresolved)
  message(FATAL_ERROR "DLLs not found in ${VOPPLET_DLL_DIRS}: ${unresolved}")
endif()
file(INSTALL ${dlls} DESTINATION "${bin_dir}")

set(glib_dll "")
foreach(dll IN LISTS dlls)
  if(dll MATCHES "libglib-2\\.0-0\\.dll$")
    set(glib_dll "${dll}")
  endif()
endforeach()
if(NOT glib_dll)
  message(FATAL_ERROR "libglib-2.0-0.dll is not among the executable's DLLs")
endif()
get_filename_component(glib_dir "${glib_dll}" DIRECTORY)
foreach(helper gspawn-win64-helper.exe gspawn-win64-helper-console.exe)
  if(NOT EXISTS "${glib_dir}/${helper}")
    message(FATAL_ERROR "${helper} is missing beside ${glib_dll}")
  endif()
  file(INSTALL "${glib_dir}/${helper}" DESTINATION "${bin_dir}")
endforeach()
