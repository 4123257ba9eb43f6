# SPDX-License-Identifier: MIT
# Cross-compiling for Windows x86-64 on Debian with its MinGW-w64 toolchain (posix threads), against
# the libraries scripts/windows-deps.sh builds. Used by scripts/windows-check.sh:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/windows-mingw.cmake
#         -DVOPPLET_WINDOWS_PREFIX=<scripts/windows-deps.sh's output> [-DVOPPLET_TEST_PREFIX=<folder>]
# VOPPLET_TEST_PREFIX adds a folder searched first: the check's stand-in renderer (librsvg cannot be
# cross-built) and GoogleTest, which only the tests need.
# Qt's own tools (moc, rcc, uic) are the Linux ones of the same version, from Debian's qt6 packages.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_OBJDUMP x86_64-w64-mingw32-objdump CACHE FILEPATH "")

# Toolchain files are read again for every try_compile: the prefixes travel through the environment.
if(VOPPLET_WINDOWS_PREFIX)
  set(ENV{VOPPLET_WINDOWS_PREFIX} "${VOPPLET_WINDOWS_PREFIX}")
else()
  set(VOPPLET_WINDOWS_PREFIX "$ENV{VOPPLET_WINDOWS_PREFIX}")
endif()
if(VOPPLET_TEST_PREFIX)
  set(ENV{VOPPLET_TEST_PREFIX} "${VOPPLET_TEST_PREFIX}")
else()
  set(VOPPLET_TEST_PREFIX "$ENV{VOPPLET_TEST_PREFIX}")
endif()
if(NOT VOPPLET_WINDOWS_PREFIX)
  message(FATAL_ERROR "VOPPLET_WINDOWS_PREFIX is not set: scripts/windows-deps.sh prints the folder")
endif()

set(CMAKE_FIND_ROOT_PATH ${VOPPLET_TEST_PREFIX} ${VOPPLET_WINDOWS_PREFIX} /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")

# pkg-config sees the Windows prefixes alone, never the machine's own .pc files.
set(pc_dirs "")
foreach(dir IN ITEMS ${VOPPLET_TEST_PREFIX} ${VOPPLET_WINDOWS_PREFIX})
  list(APPEND pc_dirs "${dir}/lib/pkgconfig" "${dir}/share/pkgconfig")
endforeach()
list(JOIN pc_dirs ":" pc_path)
set(ENV{PKG_CONFIG_LIBDIR} "${pc_path}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
