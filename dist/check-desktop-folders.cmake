# SPDX-License-Identifier: MIT
# The desktop entry is never a folder's opener: it lists no MIME type, so the desktop's own index of
# entries (update-desktop-database, which file managers and xdg-open read) maps no type to it, and
# Open Output Folder, which hands the folder to the desktop's opener, can never start this program
# again. It still takes a folder on its command line, for "Open with another application".
#   cmake -DENTRY=org.example.SVGVopplet.desktop -DUPDATE=update-desktop-database -DWORK=dir -P check-desktop-folders.cmake

file(READ ${ENTRY} entry)
if(entry MATCHES "\nMimeType=")
  message(FATAL_ERROR "${ENTRY} lists MIME types, so the desktop may make it the default opener of one")
endif()
if(NOT entry MATCHES "\nExec=[^\n ]+ %[fFuU]")
  message(FATAL_ERROR "${ENTRY} takes no folder on its command line")
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/applications)
get_filename_component(name ${ENTRY} NAME)
configure_file(${ENTRY} ${WORK}/applications/${name} COPYONLY)
execute_process(COMMAND ${UPDATE} ${WORK}/applications RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${UPDATE} failed (status ${status}): ${errors}")
endif()
set(cache "")
if(EXISTS ${WORK}/applications/mimeinfo.cache)
  file(READ ${WORK}/applications/mimeinfo.cache cache)
endif()
string(FIND "${cache}" "${name}" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the desktop's index maps a type to ${name}:\n${cache}")
endif()
