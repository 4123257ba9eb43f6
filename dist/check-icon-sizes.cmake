# SPDX-License-Identifier: MIT
# Checks a hicolor tree (the build's or an unpacked package's): for every size the icon is rendered
# at, <n>x<n>/apps/<ICON_NAME>.png must be a PNG of n x n pixels. What the icon looks like is left
# to the eye.
#   cmake -DICON_ROOT=<.../hicolor> -DICON_NAME=<id> -P check-icon-sizes.cmake
include(${CMAKE_CURRENT_LIST_DIR}/icons.cmake)

foreach(size IN LISTS VOPPLET_ICON_SIZES)
  set(png "${ICON_ROOT}/${size}x${size}/apps/${ICON_NAME}.png")
  if(NOT EXISTS "${png}")
    message(FATAL_ERROR "missing: ${png}")
  endif()
  # Signature (8 bytes), IHDR length and type (8), then width and height, 4 bytes each, big-endian.
  file(READ "${png}" head LIMIT 24 HEX)
  string(SUBSTRING "${head}" 0 32 signature)
  if(NOT signature STREQUAL "89504e470d0a1a0a0000000d49484452")
    message(FATAL_ERROR "not a PNG: ${png}")
  endif()
  string(SUBSTRING "${head}" 32 8 width_hex)
  string(SUBSTRING "${head}" 40 8 height_hex)
  math(EXPR width "0x${width_hex}")
  math(EXPR height "0x${height_hex}")
  if(NOT width EQUAL size OR NOT height EQUAL size)
    message(FATAL_ERROR "${png} is ${width} x ${height} px, not ${size} x ${size}")
  endif()
  message(STATUS "${size}x${size}: ${width} x ${height} px")
endforeach()
