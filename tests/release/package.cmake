# The SDK archive as an integrator gets it:
#   1. `cpack -G ZIP` makes dorsk-<version>-win32.zip, which unpacks to
#      exactly the SDK's files (the client tests use what it unpacks);
#   2. its DLLs, symbol files and import library are the build's own bytes
#      (unsigned builds);
#   3. the DLLs are stripped and their symbol files match (check_symbols.py);
#   4. dorsk.lib is one short-format import of WriteArScanResult, named
#      after the DLL only (tests/release/import_lib.py).
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DVERSION=... -DCPACK=... -DPYTHON=... -DOBJCOPY=...
#       -DADDR2LINE=... -DNM=... -DSIGNED=ON|OFF -DCOVERAGE=ON|OFF
#       -DLANGUAGES=en,de,... -P package.cmake
include(${SOURCE_DIR}/tests/client/common.cmake)
set(work ${BUILD_DIR}/sdk-package)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/unpacked)

sdk_run(${CPACK} -G ZIP --config ${BUILD_DIR}/CPackConfig.cmake -B ${work})
set(top dorsk-${VERSION}-win32)
file(GLOB archives RELATIVE ${work} ${work}/*.zip)
if(NOT archives STREQUAL "${top}.zip")
  message(FATAL_ERROR "SDK archive\n  expected: ${top}.zip\n  got:      ${archives}")
endif()
sdk_run(${CMAKE_COMMAND} -E chdir ${work}/unpacked ${CMAKE_COMMAND} -E tar xf ${work}/${top}.zip)
set(sdk ${work}/unpacked/${top})

# The layout: exactly these files, a report-string library for each language.
string(REPLACE "," ";" languages "${LANGUAGES}")
set(libraries "")
foreach(lang IN LISTS languages)
  list(APPEND libraries pintra${lang})
endforeach()
set(expected
  bin/arreport.exe bin/rescheck.exe
  bin/dorsk.dll bin/dorsk.dll.debug
  include/dorsk.h
  lib/cmake/dorsk/dorskConfig.cmake lib/cmake/dorsk/dorskConfigVersion.cmake
  lib/dorsk.def lib/dorsk.lib)
foreach(lib IN LISTS libraries)
  list(APPEND expected bin/${lib}.dll bin/${lib}.dll.debug)
endforeach()
file(GLOB_RECURSE found RELATIVE ${work}/unpacked ${work}/unpacked/*)
list(TRANSFORM expected PREPEND ${top}/)
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "SDK archive contents\n  expected: ${expected}\n  got:      ${found}")
endif()

# What ships is what was built and tested (signing changes the DLLs).
set(same lib/dorsk.lib)
foreach(dll IN ITEMS dorsk ${libraries})
  list(APPEND same bin/${dll}.dll.debug)
  if(NOT SIGNED)
    list(APPEND same bin/${dll}.dll)
  endif()
endforeach()
foreach(file IN LISTS same)
  file(SHA256 ${sdk}/${file} packed)
  file(SHA256 ${BUILD_DIR}/${file} built)
  if(NOT packed STREQUAL built)
    message(FATAL_ERROR "${file}: the archive's is not the build's\n  build:   ${built}\n  archive: ${packed}")
  endif()
endforeach()

# Stripped, with symbol files that match; no folder of this build in any.
# (A coverage build names its counters files by full path: no release.)
set(check ${PYTHON} ${SOURCE_DIR}/tests/release/check_symbols.py --objcopy ${OBJCOPY} --addr2line ${ADDR2LINE}
          --nm ${NM} --forbid ${SOURCE_DIR} --forbid ${BUILD_DIR})
if(NOT COVERAGE)
  set(library_files ${libraries})
  list(TRANSFORM library_files PREPEND ${sdk}/bin/)
  list(TRANSFORM library_files APPEND .dll)
  foreach(args IN ITEMS "--export;WriteArScanResult;--source;report/export.cpp;${sdk}/bin/dorsk.dll"
                        "${library_files}")
    execute_process(COMMAND ${check} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    message(STATUS "Symbol files:\n${out}${err}")
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "a shipped DLL does not match its symbol file (above)")
    endif()
  endforeach()
endif()

# dorsk.lib: its properties, read from its bytes (import_lib.py), not from
# another tool's wording, which changes between LLVM releases: one short
# import named "undecorate" (the decorated name a caller links, the plain
# name imported), with the _WriteArScanResult@36 and __imp__ symbols; every
# member named dorsk.dll, no folder of this build in the file.
execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/tests/release/import_lib.py --symbol _WriteArScanResult@36
                        --dll dorsk.dll --forbid ${SOURCE_DIR} --forbid ${BUILD_DIR} ${sdk}/lib/dorsk.lib
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "Import library:\n${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dorsk.lib is not the import library a caller needs (above)")
endif()
message(STATUS "SDK archive ${top}.zip: layout, stripped DLLs with matching symbol files, short-format dorsk.lib")
