# What makes the Windows build a release: the same bytes from every clean
# build of a commit, a version resource, the GUI subsystem, and debug
# symbols kept in a file of their own beside each shipped DLL.
#
#   vx_release_dll(target DESCRIPTION text)
#
# gives a DLL target its version resource (src/shell/version.rc, with the
# numbers of include/valdorix_version.h), marks it a GUI-subsystem image,
# and after each link moves its symbols into NAME.dll.debug, leaving the DLL
# stripped with a link to that file (its name and CRC), which is what
# ./run symbolize and a debugger follow.
include(${CMAKE_CURRENT_LIST_DIR}/arguments.cmake)

# No build path in any object: the compiler writes the file names of the
# debug information and of __FILE__ relative to the tree (src/shell/...),
# and the folder it ran in as ".".  The second map wins where both match,
# because the build folder may lie inside the tree.
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=.>")
# No time stamp in the PE headers, export directory or resources.
add_link_options(-Wl,--no-insert-timestamp)

# After each link, the symbols of TARGET go into NAME.debug beside it, and
# the image keeps only a link to that file.
function(vx_split_debug target)
  # objcopy writes the current time into the PE header it rewrites unless
  # SOURCE_DATE_EPOCH names another; 0 is what the linker wrote.
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${objcopy} --only-keep-debug $<TARGET_FILE:${target}>
            $<TARGET_FILE:${target}>.debug
    COMMAND ${objcopy} --strip-all
            --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
            $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# A shipped console program (valdorix-check): its symbols split off as a
# DLL's are.
function(vx_release_program target)
  vx_split_debug(${target})
endfunction()

function(vx_release_dll target)
  cmake_parse_arguments(REL "" "DESCRIPTION" "" ${ARGN})
  vx_require_arguments(REL "vx_release_dll(${target})" DESCRIPTION)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  # A resource script of two definitions and the shared body; the windres
  # preprocessor joins the adjacent strings of the description.
  set(rc ${CMAKE_BINARY_DIR}/release/${target}.rc)
  file(CONFIGURE OUTPUT ${rc} CONTENT
"#define VX_RC_DESCRIPTION ${REL_DESCRIPTION}
#define VX_RC_NAME \"${name}\"
#include \"${CMAKE_SOURCE_DIR}/src/shell/version.rc\"
")
  target_sources(${target} PRIVATE ${rc})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_link_options(${target} PRIVATE -Wl,--subsystem,windows)
  vx_split_debug(${target})
endfunction()
