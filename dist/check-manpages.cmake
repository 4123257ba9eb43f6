# SPDX-License-Identifier: MIT
# Renders each manual page the way lintian checks them (man's and groff's warnings turned on) and
# fails on any warning; then checks that the command line's page documents every option its own
# usage text lists, so a new option cannot ship undocumented.
#   cmake -DMAN=man "-DPAGES=a.1;b.1" -DCLI=svgvopplet-cli -DCLI_PAGE=svgvopplet-cli.1 -P check-manpages.cmake

foreach(page IN LISTS PAGES)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANROFFSEQ= MANWIDTH=80
            ${MAN} --warnings -E UTF-8 -l -Tutf8 -Z ${page}
    RESULT_VARIABLE status OUTPUT_VARIABLE rendered ERROR_VARIABLE warnings)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "" OR rendered STREQUAL "")
    message(FATAL_ERROR "${page} does not render cleanly (status ${status}):\n${warnings}")
  endif()
  file(READ ${page} text)
  # whatis and apropos take the page's one-line summary from here.
  if(NOT text MATCHES "\n\\.SH NAME\n[^\n]+ \\\\- [^\n]+\n")
    message(FATAL_ERROR "${page} has no NAME line of the form \"name \\- summary\"")
  endif()
endforeach()

execute_process(COMMAND ${CLI} --help RESULT_VARIABLE status OUTPUT_VARIABLE usage)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${CLI} --help ended with status ${status}")
endif()
string(REGEX MATCHALL "--[a-z][a-z-]*" options "${usage}")
list(REMOVE_DUPLICATES options)
if(NOT options)
  message(FATAL_ERROR "${CLI} --help lists no option, so there is nothing to compare the page with")
endif()
file(READ ${CLI_PAGE} page_text)
set(missing)
foreach(option IN LISTS options)
  # roff writes a literal dash as \-.
  string(REPLACE "-" "\\-" roff_option "${option}")
  string(FIND "${page_text}" "${roff_option}" at)
  if(at EQUAL -1)
    list(APPEND missing ${option})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "${CLI_PAGE} does not document ${missing}, which ${CLI} --help lists")
endif()
