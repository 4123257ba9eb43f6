# SPDX-License-Identifier: MIT
# What pack_ico must refuse rather than pack into an .ico that Windows shows wrong or not at all:
# a file that is not a PNG, an image wider than an entry can say, two images of one size, an image
# that is not there and an output it cannot write. Each refusal must end with status 1 and
# leave no .ico behind. The packing itself is checked on the build's own .ico (check-ico.cmake).
#   cmake -DPACK_ICO=<pack_ico> -DRENDER_ICON=<render_icon> -DICON_SVG=<icon.svg> -DWORK_DIR=<dir>
#         -P check-ico-refusals.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(render size out)
  execute_process(COMMAND "${RENDER_ICON}" "${ICON_SVG}" ${size} "${out}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT EXISTS "${out}")
    message(FATAL_ERROR "render_icon could not render the ${size} px icon: ${status}")
  endif()
endfunction()

render(16 "${WORK_DIR}/16.png")
render(512 "${WORK_DIR}/512.png")

function(expect_refusal what out)
  file(REMOVE "${out}")
  execute_process(COMMAND "${PACK_ICO}" "${out}" ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 1)
    message(FATAL_ERROR "${what}: pack_ico ended with ${status}, not 1 (${error})")
  endif()
  if(EXISTS "${out}")
    message(FATAL_ERROR "${what}: pack_ico refused but left ${out}")
  endif()
  message(STATUS "refused: ${what}")
endfunction()

set(ico "${WORK_DIR}/out.ico")
# The same images do pack when nothing is wrong, so a refusal below is the case's own.
execute_process(COMMAND "${PACK_ICO}" "${ico}" "${WORK_DIR}/16.png" RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0 OR NOT EXISTS "${ico}")
  message(FATAL_ERROR "pack_ico did not pack the 16 px render alone: ${status} (${error})")
endif()
expect_refusal("not a PNG" "${ico}" "${WORK_DIR}/16.png" "${ICON_SVG}")
expect_refusal("512 px" "${ico}" "${WORK_DIR}/16.png" "${WORK_DIR}/512.png")
expect_refusal("two images of 16 px" "${ico}" "${WORK_DIR}/16.png" "${WORK_DIR}/16.png")
expect_refusal("an image that is not there" "${ico}" "${WORK_DIR}/missing.png")
expect_refusal("an output folder that is not there" "${WORK_DIR}/missing/out.ico" "${WORK_DIR}/16.png")
