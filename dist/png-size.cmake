# SPDX-License-Identifier: MIT
# The width and height in the IHDR of the PNG that starts at byte `offset` of `file`; stops the
# script, naming `what`, when no PNG starts there. Shared by the icon checks.
function(vopplet_png_size file offset what width_out height_out)
  # Signature (8 bytes), IHDR length and type (8), then width and height, 4 bytes each, big-endian.
  file(READ "${file}" head OFFSET ${offset} LIMIT 24 HEX)
  string(LENGTH "${head}" length)
  if(length LESS 48)
    message(FATAL_ERROR "${what} is not a PNG")
  endif()
  string(SUBSTRING "${head}" 0 32 signature)
  if(NOT signature STREQUAL "89504e470d0a1a0a0000000d49484452")
    message(FATAL_ERROR "${what} is not a PNG")
  endif()
  string(SUBSTRING "${head}" 32 8 width_hex)
  string(SUBSTRING "${head}" 40 8 height_hex)
  math(EXPR width "0x${width_hex}")
  math(EXPR height "0x${height_hex}")
  set(${width_out} ${width} PARENT_SCOPE)
  set(${height_out} ${height} PARENT_SCOPE)
endfunction()
