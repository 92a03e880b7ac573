# add_resource_dll(<name> <rc-file> [OUTPUT_DIR <dir>])
# A resource-only DLL (string tables and nothing else) built with windres:
# no code, no entry point, no imports.
function(add_resource_dll name rc)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR" "" ${ARGN})
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  endif()
  get_filename_component(rc_abs ${rc} ABSOLUTE)
  set(obj ${CMAKE_CURRENT_BINARY_DIR}/${name}.res.o)
  set(dll ${ARG_OUTPUT_DIR}/${name}.dll)
  add_custom_command(
    OUTPUT ${dll}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_OUTPUT_DIR}
    COMMAND ${CMAKE_RC_COMPILER} -O coff -I ${CMAKE_SOURCE_DIR}/resources -i ${rc_abs} -o ${obj}
    COMMAND ${CMAKE_CXX_COMPILER} -shared -nostdlib -Wl,-e,0 -o ${dll} ${obj}
    DEPENDS ${rc_abs}
    COMMENT "Resource library ${name}.dll"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${dll})
  set_target_properties(${name} PROPERTIES DLL_PATH ${dll})
endfunction()
