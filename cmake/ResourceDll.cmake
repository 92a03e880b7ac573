# add_resource_dll(<name> <rc-file> [OUTPUT_DIR <dir>] [SHIPPED])
# A resource-only DLL (string tables and nothing else) built with windres:
# no code, no entry point, no imports. A SHIPPED library is stripped like
# dorsk.dll, its symbols in <name>.dll.debug beside it (and, with the clang
# toolchain, its PDB <name>.pdb).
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
    dorsk_symbol_files(symbols ${dll})
    list(APPEND outputs ${symbols})
  endif()
  # no entry point: GNU ld takes -e 0, lld its own /noentry (the toolchain says)
  set(no_entry -Wl,-e,0)
  if(DEFINED DORSK_LINK_NO_ENTRY)
    set(no_entry ${DORSK_LINK_NO_ENTRY})
  endif()
  file(MAKE_DIRECTORY ${ARG_OUTPUT_DIR})
  # the object by a path relative to where the link runs: a PDB keeps the
  # link's command line
  file(RELATIVE_PATH obj_rel ${ARG_OUTPUT_DIR} ${obj})
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_RC_COMPILER} -O coff -I ${CMAKE_SOURCE_DIR}/resources -i ${rc_abs} -o ${obj}
    COMMAND ${CMAKE_CXX_COMPILER} ${DORSK_LLD_DRIVER_FLAGS} ${DORSK_PDB_LINK_FLAGS}
            -shared -nostdlib ${no_entry} -Wl,--no-insert-timestamp -o ${name}.dll ${obj_rel}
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
