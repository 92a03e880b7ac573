# The SDK archive as an integrator gets it:
#   1. `cpack -G ZIP` makes dorsk-<version>-win32.zip, which unpacks to
#      exactly the SDK's files (the client tests use what it unpacks);
#   2. its DLLs, symbol files and import library are the build's own bytes
#      (unsigned builds);
#   3. the DLLs are stripped and their symbol files match (check_symbols.py);
#   4. dorsk.lib is one short-format import of WriteArScanResult, named
#      after the DLL only (tests/release/import_lib.py);
#   5. in the PDB build (-DSYMBOLS_PDB=ON) every image, the tools too, has
#      its PDB <stem>.pdb and its image as linked <image>.debug beside it,
#      and each archived image's CodeView record matches the archived PDB
#      (check_pdb.py, -DPDB_CHECK=<its command, |-separated>).
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DVERSION=... -DCPACK=... -DPYTHON=... -DOBJCOPY=...
#       -DADDR2LINE=... -DNM=... -DSIGNED=ON|OFF -DCOVERAGE=ON|OFF -DSYMBOLS_PDB=ON|OFF
#       [-DPDB_CHECK=...] -DLANGUAGES=en,de,... -P package.cmake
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
  include/dorsk.h
  lib/cmake/dorsk/dorskConfig.cmake lib/cmake/dorsk/dorskConfigVersion.cmake
  lib/dorsk.def lib/dorsk.lib)
# every image's symbol files: <image>.debug, and in the PDB build <stem>.pdb
# (the tools' too)
set(symbol_files "")
foreach(dll IN ITEMS dorsk ${libraries})
  list(APPEND expected bin/${dll}.dll)
  list(APPEND symbol_files bin/${dll}.dll.debug)
  if(SYMBOLS_PDB)
    list(APPEND symbol_files bin/${dll}.pdb)
  endif()
endforeach()
foreach(tool IN ITEMS arreport rescheck)
  list(APPEND symbol_files bin/${tool}.exe.debug)
  if(SYMBOLS_PDB)
    list(APPEND symbol_files bin/${tool}.pdb)
  endif()
endforeach()
list(APPEND expected ${symbol_files})
file(GLOB_RECURSE found RELATIVE ${work}/unpacked ${work}/unpacked/*)
list(TRANSFORM expected PREPEND ${top}/)
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "SDK archive contents\n  expected: ${expected}\n  got:      ${found}")
endif()

# What ships is what was built and tested (signing changes the images, which
# are stripped after their link).
set(same lib/dorsk.lib ${symbol_files})
if(NOT SIGNED)
  foreach(dll IN ITEMS dorsk ${libraries})
    list(APPEND same bin/${dll}.dll)
  endforeach()
  list(APPEND same bin/arreport.exe bin/rescheck.exe)
endif()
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

# The PDB build: each archived image against the PDB archived beside it.
if(SYMBOLS_PDB AND PDB_CHECK)
  string(REPLACE "|" ";" pdb_check "${PDB_CHECK}")
  set(images ${sdk}/bin/arreport.exe ${sdk}/bin/rescheck.exe)
  foreach(dll IN ITEMS dorsk ${libraries})
    list(APPEND images ${sdk}/bin/${dll}.dll)
  endforeach()
  execute_process(COMMAND ${pdb_check} ${images} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message(STATUS "PDBs:\n${out}${err}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "an archived image does not match its PDB (above)")
  endif()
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
