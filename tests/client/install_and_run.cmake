# The SDK as a scanner project uses it:
#   1. `cmake --install` the build into a fresh prefix and check its layout;
#   2. configure and build tests/client against it with find_package(dorsk);
#   3. run the client under Wine and compare its report with the golden one.
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DCMAKE_GENERATOR=... -P install_and_run.cmake
set(work ${BUILD_DIR}/sdk-check)
set(prefix ${work}/sdk)
file(REMOVE_RECURSE ${work})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The layout: exactly these files.
set(expected
  bin/dorsk.dll bin/pintrade.dll bin/pintraen.dll
  include/dorsk.h
  lib/cmake/dorsk/dorskConfig.cmake lib/cmake/dorsk/dorskConfigVersion.cmake
  lib/dorsk.def lib/dorsk.lib)
file(GLOB_RECURSE found RELATIVE ${prefix} ${prefix}/*)
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "SDK layout\n  expected: ${expected}\n  got:      ${found}")
endif()

# The import library maps the stdcall name to the DLL's plain export.
find_program(NM i686-w64-mingw32-nm REQUIRED)
run(${NM} ${prefix}/lib/dorsk.lib)
execute_process(COMMAND ${NM} ${prefix}/lib/dorsk.lib OUTPUT_VARIABLE symbols)
if(NOT symbols MATCHES "T _WriteArScanResult@36" OR NOT symbols MATCHES "I __imp__WriteArScanResult@36")
  message(FATAL_ERROR "dorsk.lib does not define _WriteArScanResult@36:\n${symbols}")
endif()

# A client project, configured against the installed SDK only. The toolchain
# confines find_package to the cross sysroot, so the package folder is named.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/client -B ${work}/client -G ${CMAKE_GENERATOR}
    -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/mingw-i686.cmake
    -Ddorsk_DIR=${prefix}/lib/cmake/dorsk)
run(${CMAKE_COMMAND} --build ${work}/client)

# The client's import: the plain name, from dorsk.dll.
find_program(OBJDUMP i686-w64-mingw32-objdump REQUIRED)
execute_process(COMMAND ${OBJDUMP} -p ${work}/client/client.exe OUTPUT_VARIABLE imports)
if(NOT imports MATCHES "DLL Name: dorsk.dll" OR NOT imports MATCHES "WriteArScanResult")
  message(FATAL_ERROR "client.exe does not import WriteArScanResult from dorsk.dll:\n${imports}")
endif()

# Output goes to files, not pipes: Wine's helper processes may inherit the
# handles and keep a pipe open long after the client has ended.
execute_process(COMMAND ${BUILD_DIR}/wine-run.sh ${work}/client/client.exe "C:\\sdk-client-report.txt"
                RESULT_VARIABLE rc INPUT_FILE /dev/null
                OUTPUT_FILE ${work}/client-out.txt ERROR_FILE ${work}/client-err.txt)
file(READ ${work}/client-out.txt report)
if(NOT rc EQUAL 0)
  file(READ ${work}/client-err.txt err)
  message(FATAL_ERROR "client.exe failed (${rc}): ${err}")
endif()
# Every line break CR LF (file(READ) does not keep CR, so the bytes are counted).
file(READ ${work}/client-out.txt hex HEX)
string(REGEX MATCHALL ".." bytes "${hex}")
list(FILTER bytes INCLUDE REGEX "^0a$")
string(REGEX MATCHALL "(0d0a)" crlf "${hex}")
list(LENGTH bytes n_lf)
list(LENGTH crlf n_crlf)
# 34 lines, 33 breaks, none after the last
if(NOT n_crlf EQUAL 33 OR NOT n_lf EQUAL 33 OR hex MATCHES "0a$")
  message(FATAL_ERROR "client report: expected 33 CR LF line breaks and none at the end, got ${n_crlf} CR LF of ${n_lf} LF")
endif()
string(REPLACE "\r" "" report "${report}")
file(READ ${SOURCE_DIR}/tests/expected/example_de.txt golden)
string(REGEX REPLACE "\n$" "" golden "${golden}")
# the date line, line 2, is the time of writing
string(FIND "${report}" "\n" first)
math(EXPR first "${first} + 1")
string(SUBSTRING "${report}" 0 ${first} head)
string(SUBSTRING "${report}" ${first} -1 rest)
string(FIND "${rest}" "\n" second)
string(SUBSTRING "${rest}" ${second} -1 rest)
set(report "${head}<DATE>${rest}")
if(NOT report STREQUAL golden)
  message(FATAL_ERROR "client report\nexpected:\n${golden}\ngot:\n${report}")
endif()
message(STATUS "SDK installed, found, linked and called: report as expected")
