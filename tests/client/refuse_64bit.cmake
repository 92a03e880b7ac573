# A 64-bit project (the host's clang, 8-byte pointers) with CMAKE_PREFIX_PATH
# naming the SDK: find_package(dorsk) refuses the 32-bit package and says why.
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DVERSION=... -DCMAKE_GENERATOR=... -DHOST_CC=... -P refuse_64bit.cmake
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
sdk_unpacked(sdk)
set(work ${BUILD_DIR}/sdk-x64-client)
file(REMOVE_RECURSE ${work})

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/client/x64 -B ${work} -G ${CMAKE_GENERATOR}
                        -DCMAKE_C_COMPILER=${HOST_CC} -DCMAKE_PREFIX_PATH=${sdk}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(GLOB compiler ${work}/CMakeFiles/*/CMakeCCompiler.cmake)
file(STRINGS "${compiler}" pointer REGEX "CMAKE_C_SIZEOF_DATA_PTR")
if(NOT pointer MATCHES "\"8\"")
  message(FATAL_ERROR "the host project is not 64-bit (${pointer}):\n${out}\n${err}")
endif()
set(expected "refused: dorsk.dll and dorsk.lib are 32-bit x86 and this project is 64-bit")
string(REGEX REPLACE "[ \n]+" " " said "${err}")
if(rc EQUAL 0 OR NOT said MATCHES "${expected}")
  message(FATAL_ERROR "64-bit project\n  expected: configure fails, \"${expected}\"\n  got: exit ${rc}\n${out}\n${err}")
endif()
message(STATUS "64-bit project refused:\n${err}")
