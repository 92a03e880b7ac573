# The shipped images carry no symbols: each one's symbols and debug
# information go to <image>.debug beside it.
#  - GCC (cmake/mingw-i686.cmake): objcopy keeps the debug sections in
#    <image>.debug, and the image names that file (.gnu_debuglink: its name
#    and CRC), where gdb and addr2line look for it.
#  - clang and lld (cmake/clang-mingw-i686.cmake, DORSK_SYMBOLS_PDB): the PDB
#    beside the image is its symbol file, named by its CodeView record;
#    <image>.debug is the image as linked, with its DWARF and COFF symbols,
#    for gdb and addr2line (-e <image>.debug). The image is stripped in place
#    and names nothing else: a .gnu_debuglink would need a long section name,
#    which an image file is not meant to have.
include_guard(GLOBAL)

# objcopy stamps the PE header with the current time unless SOURCE_DATE_EPOCH
# is set; the linker writes 0 (--no-insert-timestamp), and so does this default.
# (llvm-objcopy keeps the header as lld wrote it.)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(_dorsk_epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(_dorsk_epoch 0)
endif()
set(DORSK_SOURCE_DATE_EPOCH ${_dorsk_epoch} CACHE STRING
    "Time stamp (seconds since 1970) that objcopy writes into the shipped DLLs' headers")
unset(_dorsk_epoch)

# dorsk_split_symbols(<var> <image>): sets <var> to the COMMAND lines that
# split <image>, for add_custom_command.
function(dorsk_split_symbols var image)
  if(DORSK_SYMBOLS_PDB)
    set(${var}
      COMMAND ${CMAKE_COMMAND} -E copy ${image} ${image}.debug
      COMMAND ${CMAKE_OBJCOPY} --strip-all ${image}
      PARENT_SCOPE)
    return()
  endif()
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${DORSK_SOURCE_DATE_EPOCH} ${CMAKE_OBJCOPY})
  set(${var}
    COMMAND ${objcopy} --only-keep-debug ${image} ${image}.debug
    COMMAND ${objcopy} --strip-all --add-gnu-debuglink=${image}.debug ${image}
    PARENT_SCOPE)
endfunction()

# dorsk_symbol_files(<var> <image>): the files beside <image> that hold its
# symbols: <image>.debug, and with DORSK_SYMBOLS_PDB its PDB.
function(dorsk_symbol_files var image)
  set(files ${image}.debug)
  if(DORSK_SYMBOLS_PDB)
    get_filename_component(dir ${image} DIRECTORY)
    get_filename_component(stem ${image} NAME_WE)
    list(APPEND files ${dir}/${stem}.pdb)
  endif()
  set(${var} ${files} PARENT_SCOPE)
endfunction()

# dorsk_strip_after_link(<target> <file name>): splits the target's image in
# the runtime output folder right after its link, so that what tests run is
# what ships. (Called where the target is made: POST_BUILD needs that.)
function(dorsk_strip_after_link target name)
  set(image ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name})
  dorsk_split_symbols(split ${image})
  dorsk_symbol_files(symbols ${image})
  add_custom_command(TARGET ${target} POST_BUILD ${split}
    BYPRODUCTS ${symbols}
    COMMENT "${name}: symbols to ${name}.debug, stripped"
    VERBATIM)
endfunction()
