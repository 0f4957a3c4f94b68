# Checks on every build that no source under src/ includes a header of a layer above its own. The
# allowed layers are in check_layer_order.cmake, beside the order the layers are added in.
file(GLOB_RECURSE strido_layer_sources CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/src/*.h ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.in)
set(strido_layer_stamp ${CMAKE_BINARY_DIR}/layer_order.checked)
add_custom_command(
  OUTPUT ${strido_layer_stamp}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/check_layer_order.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${strido_layer_stamp}
  DEPENDS ${strido_layer_sources} ${CMAKE_SOURCE_DIR}/cmake/check_layer_order.cmake
  COMMENT "Checking that every include points down the layers"
  VERBATIM)
add_custom_target(layer_order ALL DEPENDS ${strido_layer_stamp})
