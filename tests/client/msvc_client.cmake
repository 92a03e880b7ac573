# An MSVC-ABI scanner uses the SDK that the archive unpacks: msvc_client.c
# compiled by clang for i686-pc-windows-msvc against the SDK's dorsk.h,
# linked by lld-link with /SAFESEH, /NODEFAULTLIB and its own entry point
# against the SDK's dorsk.lib, run under Wine: it writes the example report.
# The control: the same object against a long-format import library of the
# same .def (GNU dlltool) fails /SAFESEH, as MSVC's link.exe does (LNK2026).
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DVERSION=... -DCLANG=... -DLLD_LINK=...
#       -DLLVM_DLLTOOL=... -DGNU_DLLTOOL=... -DMINGW_INCLUDE=... -DOBJDUMP=... -P msvc_client.cmake
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
sdk_unpacked(sdk)
set(work ${BUILD_DIR}/sdk-msvc-client)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})

# mingw-w64's windows.h serves as the Windows SDK's: it parses for the MSVC
# target as plain C with the architecture named.
sdk_run(${CLANG} --target=i686-pc-windows-msvc -O2 -Wall -Wextra -Werror
        -D_X86_=1 -fno-ms-compatibility -nostdlibinc -isystem ${MINGW_INCLUDE}
        -I ${sdk}/include -c ${SOURCE_DIR}/tests/client/msvc_client.c -o ${work}/msvc_client.obj)
sdk_run(${LLVM_DLLTOOL} -k -m i386 -D kernel32.dll -d ${SOURCE_DIR}/tests/client/kernel32.def -l ${work}/kernel32.lib)

set(link ${LLD_LINK} /nologo /safeseh /nodefaultlib /entry:ClientMain /subsystem:console
         ${work}/msvc_client.obj ${work}/kernel32.lib)
sdk_run(${link} ${sdk}/lib/dorsk.lib /out:${work}/msvc_client.exe)

execute_process(COMMAND ${OBJDUMP} -p ${work}/msvc_client.exe OUTPUT_VARIABLE imports)
if(NOT imports MATCHES "DLL Name: dorsk.dll\n[^\n]*\n[^\n]* WriteArScanResult\n")
  message(FATAL_ERROR "msvc_client.exe does not import WriteArScanResult from dorsk.dll:\n${imports}")
endif()

sdk_run(${GNU_DLLTOOL} -k -m i386 -D dorsk.dll -d ${sdk}/lib/dorsk.def -l ${work}/long.lib)
execute_process(COMMAND ${link} ${work}/long.lib /out:${work}/control.exe
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT "${out}${err}" MATCHES "is not compatible with SEH")
  message(FATAL_ERROR "control: lld-link /safeseh with a long-format import library\n"
                      "  expected: failure, \"is not compatible with SEH\"\n  got: exit ${rc}\n${out}${err}")
endif()

foreach(dll IN ITEMS dorsk.dll pintraen.dll)
  file(COPY ${sdk}/bin/${dll} DESTINATION ${work})
endforeach()
sdk_check_client_report(msvc_client ${work}/msvc_client.exe "C:\\sdk-msvc-client-report.txt" example.txt ${work})
message(STATUS "MSVC-ABI client: compiled, linked with /SAFESEH against dorsk.lib, report as expected")
