# The .def file of a DLL that offers the plug-in's interface, written at
# configure time from include/valdorix_exports.h, so that the 38 names and
# their ordinals are spelt out in one place only.
#
#   vx_exports_def(OUTVAR LIBRARY name.dll [FORWARD target.dll] [OWN name ...])
#
# FORWARD makes every export a forwarder to the same name in target.dll,
# except the ones listed after OWN, which the DLL defines itself.  The
# path of the written file goes into OUTVAR, to be added to the target's
# sources.
include(${CMAKE_CURRENT_LIST_DIR}/arguments.cmake)
set(VX_EXPORTS_HEADER ${CMAKE_CURRENT_LIST_DIR}/../include/valdorix_exports.h)

function(vx_exports_list outvar)
  # Read whole: a line that ends in a backslash would join the next one in
  # a CMake list.
  file(READ ${VX_EXPORTS_HEADER} header)
  string(REGEX MATCHALL "X\\([0-9]+, *[a-z0-9_]+," entries "${header}")
  set(result "")
  foreach(line ${entries})
    string(REGEX REPLACE "^X\\(([0-9]+), *([a-z0-9_]+),$" "\\2@\\1" entry "${line}")
    list(APPEND result "${entry}")
  endforeach()
  list(LENGTH result count)
  if(NOT count EQUAL 38)
    message(FATAL_ERROR "${VX_EXPORTS_HEADER}: found ${count} exports, not 38")
  endif()
  set(${outvar} "${result}" PARENT_SCOPE)
endfunction()

function(vx_exports_def outvar)
  cmake_parse_arguments(DEF "" "LIBRARY;FORWARD" "OWN" ${ARGN})
  vx_require_arguments(DEF vx_exports_def LIBRARY)
  vx_exports_list(entries)
  set(text "; Written by cmake/vxexports.cmake from include/valdorix_exports.h\n")
  string(APPEND text "LIBRARY ${DEF_LIBRARY}\nEXPORTS\n")
  if(DEF_FORWARD)
    string(REGEX REPLACE "\\.dll$" "" forwardbase "${DEF_FORWARD}")
  endif()
  foreach(entry ${entries})
    string(REPLACE "@" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 ordinal)
    if(DEF_FORWARD AND NOT name IN_LIST DEF_OWN)
      string(APPEND text "    ${name} = ${forwardbase}.${name} @${ordinal}\n")
    else()
      string(APPEND text "    ${name} @${ordinal}\n")
    endif()
  endforeach()
  string(REGEX REPLACE "\\.dll$" "" stem "${DEF_LIBRARY}")
  set(path ${CMAKE_CURRENT_BINARY_DIR}/${stem}.def)
  file(CONFIGURE OUTPUT ${path} CONTENT "${text}" @ONLY)
  set(${outvar} ${path} PARENT_SCOPE)
endfunction()
