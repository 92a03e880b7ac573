# dorsk.dll as a Windows component: its version resource, the import library
# for stdcall callers, and the SDK that `cmake --install` lays out:
#   bin/      dorsk.dll and the report-string libraries
#   lib/      dorsk.lib (import library) and dorsk.def
#   include/  dorsk.h
#   lib/cmake/dorsk/  the package config for find_package(dorsk)
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

set(DORSK_COMPANY_NAME "Torvane Corporation" CACHE STRING "CompanyName of dorsk.dll's version resource")
set(DORSK_PRODUCT_NAME "Torvane Anti-Rootkit" CACHE STRING "ProductName of dorsk.dll's version resource")
set(DORSK_FILE_DESCRIPTION "Torvane Anti-Rootkit scan report writer" CACHE STRING
    "FileDescription of dorsk.dll's version resource")
set(DORSK_COPYRIGHT "Copyright (C) Torvane Corporation" CACHE STRING "LegalCopyright of dorsk.dll's version resource")

# Version resource: FILEVERSION and PRODUCTVERSION take four numbers.
set(_v_tweak 0)
if(PROJECT_VERSION_TWEAK)
  set(_v_tweak ${PROJECT_VERSION_TWEAK})
endif()
set(DORSK_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${_v_tweak}")
configure_file(${CMAKE_SOURCE_DIR}/resources/dorsk_version.rc.in ${CMAKE_BINARY_DIR}/dorsk_version.rc @ONLY)
target_sources(dorsk PRIVATE ${CMAKE_BINARY_DIR}/dorsk_version.rc)

# The import library. The header declares the export WINAPI, so a caller
# links _WriteArScanResult@36; the DLL exports the plain name. dlltool with
# the decorated .def and --kill-at maps the one to the other.
set(DORSK_IMPORT_DEF ${CMAKE_SOURCE_DIR}/cmake/dorsk_import.def)
set(DORSK_IMPORT_LIB ${CMAKE_BINARY_DIR}/lib/dorsk.lib)
add_custom_command(
  OUTPUT ${DORSK_IMPORT_LIB}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
  COMMAND ${CMAKE_DLLTOOL} --kill-at -m i386 -D dorsk.dll -d ${DORSK_IMPORT_DEF} -l ${DORSK_IMPORT_LIB}
  DEPENDS ${DORSK_IMPORT_DEF}
  COMMENT "Import library dorsk.lib"
  VERBATIM)
add_custom_target(dorsk_importlib ALL DEPENDS ${DORSK_IMPORT_LIB})

# The SDK.
# (not install(TARGETS): that would also ship CMake's own undecorated import library)
install(FILES $<TARGET_FILE:dorsk> DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${DORSK_RESOURCE_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${DORSK_IMPORT_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${DORSK_IMPORT_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME dorsk.def)
install(FILES ${CMAKE_SOURCE_DIR}/include/dorsk.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(DORSK_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/dorsk)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/dorskConfig.cmake.in
  ${CMAKE_BINARY_DIR}/dorskConfig.cmake
  INSTALL_DESTINATION ${DORSK_CONFIG_DIR}
  PATH_VARS CMAKE_INSTALL_BINDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/dorskConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/dorskConfig.cmake ${CMAKE_BINARY_DIR}/dorskConfigVersion.cmake
        DESTINATION ${DORSK_CONFIG_DIR})
