# add_resource_dll(<name> <rc-file> [OUTPUT_DIR <dir>] [SHIPPED])
# A resource-only DLL (string tables and nothing else) built with windres:
# no code, no entry point, no imports. A SHIPPED library is stripped like
# dorsk.dll, its symbols in <name>.dll.debug beside it.
include(${CMAKE_CURRENT_LIST_DIR}/SplitSymbols.cmake)

function(add_resource_dll name rc)
  cmake_parse_arguments(ARG "SHIPPED" "OUTPUT_DIR" "" ${ARGN})
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  endif()
  get_filename_component(rc_abs ${rc} ABSOLUTE)
  set(obj ${CMAKE_CURRENT_BINARY_DIR}/${name}.res.o)
  set(dll ${ARG_OUTPUT_DIR}/${name}.dll)
  set(outputs ${dll})
  set(split "")
  if(ARG_SHIPPED)
    dorsk_split_symbols(split ${dll})
    list(APPEND outputs ${dll}.debug)
  endif()
  file(MAKE_DIRECTORY ${ARG_OUTPUT_DIR})
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_RC_COMPILER} -O coff -I ${CMAKE_SOURCE_DIR}/resources -i ${rc_abs} -o ${obj}
    COMMAND ${CMAKE_CXX_COMPILER} -shared -nostdlib -Wl,-e,0 -Wl,--no-insert-timestamp -o ${name}.dll ${obj}
    ${split}
    DEPENDS ${rc_abs}
    # ld derives the image base from the output name as given: the bare name,
    # so that the base is the same wherever the build folder lies
    WORKING_DIRECTORY ${ARG_OUTPUT_DIR}
    COMMENT "Resource library ${name}.dll"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${outputs})
  set_target_properties(${name} PROPERTIES DLL_PATH ${dll})
endfunction()
