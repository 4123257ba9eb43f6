# SPDX-License-Identifier: MIT
# Run by `cmake --install` on Windows (MSYS2 UCRT64) and in the MinGW cross build
# (scripts/windows-check.sh), after the programs are in place: makes the install folder run on a
# machine that has none of the build's libraries.
#  - windeployqt brings Qt's DLLs and plugins, but no other DLLs; a cross build has none, and the
#    plugins the window needs are copied instead (the platform, the style, the image formats);
#  - librsvg, cairo, GLib, libpng and the rest come from the import tables of the programs and of
#    the plugins, resolved in VOPPLET_DLL_DIRS; on a build machine that is not Windows, the
#    system's own DLLs are those MinGW has an import library for, and are left out;
#  - GLib starts child processes (Inkscape) through gspawn-win64-helper*.exe, which it looks for
#    beside its own DLL, so they go into the same folder.
# Needs VOPPLET_EXE, VOPPLET_OTHER_EXES, VOPPLET_WINDEPLOYQT (empty: none), VOPPLET_QT_PLUGINS,
# VOPPLET_DLL_DIRS, VOPPLET_IMPORT_LIB_DIR (empty on Windows), VOPPLET_OBJDUMP and VOPPLET_LINK_DIR (a
# scratch folder in the build tree), set by dist/CMakeLists.txt.
get_filename_component(bin_dir "${VOPPLET_EXE}" DIRECTORY)

if(VOPPLET_WINDEPLOYQT)
  execute_process(COMMAND "${VOPPLET_WINDEPLOYQT}" --no-translations "${VOPPLET_EXE}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "windeployqt failed with status ${status}")
  endif()
else()
  # What windeployqt would bring for a Widgets program: Qt finds its plugins in these folders
  # beside the executable.
  foreach(plugin platforms/qwindows.dll styles/qwindowsvistastyle.dll)
    if(NOT EXISTS "${VOPPLET_QT_PLUGINS}/${plugin}")
      message(FATAL_ERROR "Qt's plugin ${plugin} is not in ${VOPPLET_QT_PLUGINS}")
    endif()
    get_filename_component(folder "${plugin}" DIRECTORY)
    file(INSTALL "${VOPPLET_QT_PLUGINS}/${plugin}" DESTINATION "${bin_dir}/${folder}")
  endforeach()
  file(GLOB image_formats "${VOPPLET_QT_PLUGINS}/imageformats/*.dll")
  if(image_formats)
    file(INSTALL ${image_formats} DESTINATION "${bin_dir}/imageformats")
  endif()
endif()

file(GLOB_RECURSE qt_plugins "${bin_dir}/*/*.dll")
# Import tables name DLLs in any case, and CMake looks them up in lower case: on a build machine
# whose file names are case-sensitive, the DLLs are looked up through links named in lower case.
set(search_dirs ${VOPPLET_DLL_DIRS})
if(NOT CMAKE_HOST_WIN32)
  set(lower_dir "${VOPPLET_LINK_DIR}")
  file(REMOVE_RECURSE "${lower_dir}")
  file(MAKE_DIRECTORY "${lower_dir}")
  foreach(dir IN LISTS VOPPLET_DLL_DIRS)
    file(GLOB found "${dir}/*.dll" "${dir}/*.DLL")
    foreach(dll IN LISTS found)
      get_filename_component(name "${dll}" NAME)
      string(TOLOWER "${name}" lower)
      if(NOT EXISTS "${lower_dir}/${lower}")
        file(CREATE_LINK "${dll}" "${lower_dir}/${lower}" SYMBOLIC)
      endif()
    endforeach()
  endforeach()
  set(search_dirs "${lower_dir}")
endif()
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${VOPPLET_OBJDUMP}")
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES "${VOPPLET_EXE}" ${VOPPLET_OTHER_EXES}
  MODULES ${qt_plugins}
  DIRECTORIES ${search_dirs}
  RESOLVED_DEPENDENCIES_VAR dlls
  UNRESOLVED_DEPENDENCIES_VAR unresolved
  PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
  POST_EXCLUDE_REGEXES "[/\\\\][Ww][Ii][Nn][Dd][Oo][Ww][Ss][/\\\\]")
set(missing "")
foreach(dll IN LISTS unresolved)
  string(TOLOWER "${dll}" lower)
  string(REGEX REPLACE "\\.dll$" "" stem "${lower}")
  if(NOT VOPPLET_IMPORT_LIB_DIR OR NOT EXISTS "${VOPPLET_IMPORT_LIB_DIR}/lib${stem}.a")
    list(APPEND missing "${dll}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "DLLs not found in ${VOPPLET_DLL_DIRS}: ${missing}")
endif()
# Under their own names, not the links'.
set(real_dlls "")
foreach(dll IN LISTS dlls)
  file(REAL_PATH "${dll}" real)
  list(APPEND real_dlls "${real}")
endforeach()
set(dlls ${real_dlls})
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
