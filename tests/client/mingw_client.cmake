# A mingw-w64 scanner project uses the SDK that the archive unpacks:
#   1. configure tests/client with the project's toolchain file and
#      CMAKE_PREFIX_PATH naming the SDK: find_package(dorsk) finds it;
#   2. build it (GNU ld links dorsk.lib) and check the client's import;
#   3. run the client under Wine and compare its report with the golden one.
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DVERSION=... -DCMAKE_GENERATOR=... -DOBJDUMP=... -P mingw_client.cmake
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
sdk_unpacked(sdk)
set(work ${BUILD_DIR}/sdk-mingw-client)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})

sdk_run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/client -B ${work}/client -G ${CMAKE_GENERATOR}
        -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/mingw-i686.cmake
        -DCMAKE_PREFIX_PATH=${sdk})
file(STRINGS ${work}/client/CMakeCache.txt found REGEX "^dorsk_DIR:")
if(NOT found STREQUAL "dorsk_DIR:PATH=${sdk}/lib/cmake/dorsk")
  message(FATAL_ERROR "find_package(dorsk) with CMAKE_PREFIX_PATH=${sdk}\n  expected: dorsk_DIR:PATH=${sdk}/lib/cmake/dorsk\n  got:      ${found}")
endif()
sdk_run(${CMAKE_COMMAND} --build ${work}/client)

# The client's import: the plain name, from dorsk.dll.
execute_process(COMMAND ${OBJDUMP} -p ${work}/client/client.exe OUTPUT_VARIABLE imports)
if(NOT imports MATCHES "DLL Name: dorsk.dll\n[^\n]*\n[^\n]* WriteArScanResult\n")
  message(FATAL_ERROR "client.exe does not import WriteArScanResult from dorsk.dll:\n${imports}")
endif()

sdk_check_client_report(client ${work}/client/client.exe "C:\\sdk-mingw-client-report.txt" example_de.txt ${work})
message(STATUS "mingw client: found with CMAKE_PREFIX_PATH, linked against dorsk.lib, report as expected")
