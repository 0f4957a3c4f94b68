# strido_path_definitions(SOURCES file... DEFINITIONS NAME="path"...)
#
# Paths into this checkout or its build, compiled into the sources that use them and no others. The
# compiler cache makes paths on the command line relative to the checkout, but not a path inside a
# definition: given to a whole target, such a definition would make every source of the target a miss
# in each new clone.
function(strido_path_definitions)
  cmake_parse_arguments(arg "" "" "SOURCES;DEFINITIONS" ${ARGN})
  set_property(SOURCE ${arg_SOURCES} APPEND PROPERTY COMPILE_DEFINITIONS ${arg_DEFINITIONS})
endfunction()
