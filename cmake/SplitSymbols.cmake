# The shipped DLLs carry no symbols: each one's symbols and debug information
# go to <dll>.debug beside it, and the DLL names that file (.gnu_debuglink:
# its name and CRC), where gdb and addr2line look for it.
include_guard(GLOBAL)

# objcopy stamps the PE header with the current time unless SOURCE_DATE_EPOCH
# is set; the linker writes 0 (--no-insert-timestamp), and so does this default.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(_dorsk_epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(_dorsk_epoch 0)
endif()
set(DORSK_SOURCE_DATE_EPOCH ${_dorsk_epoch} CACHE STRING
    "Time stamp (seconds since 1970) that objcopy writes into the shipped DLLs' headers")
unset(_dorsk_epoch)

# dorsk_split_symbols(<var> <dll>): sets <var> to the COMMAND lines that split
# <dll>, for add_custom_command.
function(dorsk_split_symbols var dll)
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${DORSK_SOURCE_DATE_EPOCH} ${CMAKE_OBJCOPY})
  set(${var}
    COMMAND ${objcopy} --only-keep-debug ${dll} ${dll}.debug
    COMMAND ${objcopy} --strip-all --add-gnu-debuglink=${dll}.debug ${dll}
    PARENT_SCOPE)
endfunction()
