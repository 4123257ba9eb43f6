# SPDX-License-Identifier: MIT
# Checks a hicolor tree (the build's or an unpacked package's): for every size the icon is rendered
# at, <n>x<n>/apps/<ICON_NAME>.png must be a PNG of n x n pixels. What the icon looks like is left
# to the eye.
#   cmake -DICON_ROOT=<.../hicolor> -DICON_NAME=<id> -P check-icon-sizes.cmake
include(${CMAKE_CURRENT_LIST_DIR}/icons.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/png-size.cmake)

foreach(size IN LISTS VOPPLET_ICON_SIZES)
  set(png "${ICON_ROOT}/${size}x${size}/apps/${ICON_NAME}.png")
  if(NOT EXISTS "${png}")
    message(FATAL_ERROR "missing: ${png}")
  endif()
  vopplet_png_size("${png}" 0 "${png}" width height)
  if(NOT width EQUAL size OR NOT height EQUAL size)
    message(FATAL_ERROR "${png} is ${width} x ${height} px, not ${size} x ${size}")
  endif()
  message(STATUS "${size}x${size}: ${width} x ${height} px")
endforeach()
