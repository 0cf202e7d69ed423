# vx_require_arguments(PREFIX CALL KEYWORD...): stops the configure where
# a keyword that cmake_parse_arguments read under PREFIX was not given;
# CALL names the call in the message.
include_guard(GLOBAL)

macro(vx_require_arguments prefix call)
  foreach(keyword ${ARGN})
    if(NOT ${prefix}_${keyword})
      message(FATAL_ERROR "${call}: ${keyword} is required")
    endif()
  endforeach()
endmacro()
