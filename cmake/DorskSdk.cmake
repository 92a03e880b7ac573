# dorsk.dll as a Windows component: its version resource, the stripped DLLs
# with their symbol files, the import library for every x86 linker, and the
# SDK that `cmake --install` lays out and `cpack -G ZIP` packs:
#   bin/      dorsk.dll, the report-string libraries, each with its symbol
#             file <dll>.debug, and the tools arreport.exe and rescheck.exe;
#             with the clang toolchain each image's PDB too (<name>.pdb), and
#             the tools' symbol files
#   lib/      dorsk.lib (import library) and dorsk.def
#   include/  dorsk.h
#   lib/cmake/dorsk/  the package config for find_package(dorsk)
# With a code-signing certificate (DORSK_SIGN_PFX) the install step signs
# every shipped DLL (and with the clang toolchain the tools), last, after
# strip and debuglink.
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)
include(${CMAKE_SOURCE_DIR}/cmake/SplitSymbols.cmake)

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

# The DLL that tests run is the one that ships: stripped right after the
# link (in the PDB build the tools too: tools/CMakeLists.txt).
dorsk_strip_after_link(dorsk dorsk.dll)

# The import library. The header declares the export WINAPI, so a caller
# links _WriteArScanResult@36; the DLL exports the plain name. llvm-dlltool
# with the decorated .def and -k (kill-at) writes the short import format,
# which names the import "undecorate": MSVC's link.exe, lld-link (with
# /SAFESEH, which the long format of GNU dlltool fails) and GNU ld all map
# the one to the other. Its one member is named after the DLL, not after a
# folder of this build.
find_program(DORSK_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-19 llvm-dlltool-14)
if(NOT DORSK_LLVM_DLLTOOL)
  message(FATAL_ERROR "dorsk.lib is made with llvm-dlltool (Debian: llvm; tools/setup.sh installs it)")
endif()
set(DORSK_IMPORT_DEF ${CMAKE_SOURCE_DIR}/cmake/dorsk_import.def)
set(DORSK_IMPORT_LIB ${CMAKE_BINARY_DIR}/lib/dorsk.lib)
add_custom_command(
  OUTPUT ${DORSK_IMPORT_LIB}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
  COMMAND ${DORSK_LLVM_DLLTOOL} -k -m i386 -D dorsk.dll -d ${DORSK_IMPORT_DEF} -l ${DORSK_IMPORT_LIB}
  DEPENDS ${DORSK_IMPORT_DEF}
  COMMENT "Import library dorsk.lib"
  VERBATIM)
add_custom_target(dorsk_importlib ALL DEPENDS ${DORSK_IMPORT_LIB})

# What ships and nothing else, as one target (cmake --build <dir> --target
# dorsk_release): the images with their symbol files and the import library;
# the release checks need no more (tools/test.sh's PDB build).
add_custom_target(dorsk_release)
add_dependencies(dorsk_release dorsk dorsk_importlib ${DORSK_RESOURCE_TARGETS})
foreach(tool IN ITEMS arreport rescheck)
  if(TARGET ${tool})
    add_dependencies(dorsk_release ${tool})
  endif()
endforeach()

# The SDK. Component sdk: what a scanner project builds and ships with;
# component tools: the preview and the translators' check.
# (not install(TARGETS) for the DLL: that would also ship CMake's own
# undecorated import library)
set(DORSK_SHIPPED_DLLS ${CMAKE_INSTALL_BINDIR}/dorsk.dll)
foreach(dll IN LISTS DORSK_RESOURCE_DLLS)
  get_filename_component(name ${dll} NAME)
  list(APPEND DORSK_SHIPPED_DLLS ${CMAKE_INSTALL_BINDIR}/${name})
endforeach()
dorsk_symbol_files(_symbols ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/dorsk.dll)
install(FILES $<TARGET_FILE:dorsk> ${_symbols} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sdk)
foreach(dll IN LISTS DORSK_RESOURCE_DLLS)
  dorsk_symbol_files(_symbols ${dll})
  install(FILES ${dll} ${_symbols} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sdk)
endforeach()
install(FILES ${DORSK_IMPORT_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sdk)
install(FILES ${DORSK_IMPORT_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME dorsk.def COMPONENT sdk)
install(FILES ${CMAKE_SOURCE_DIR}/include/dorsk.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT sdk)
set(DORSK_SHIPPED_TOOLS "")
foreach(tool IN ITEMS arreport rescheck)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    dorsk_symbol_files(_symbols ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${tool}.exe)
    install(FILES ${_symbols} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    list(APPEND DORSK_SHIPPED_TOOLS ${CMAKE_INSTALL_BINDIR}/${tool}.exe)
  endif()
endforeach()

set(DORSK_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/dorsk)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/dorskConfig.cmake.in
  ${CMAKE_BINARY_DIR}/dorskConfig.cmake
  INSTALL_DESTINATION ${DORSK_CONFIG_DIR}
  PATH_VARS CMAKE_INSTALL_BINDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
# Not ARCH_INDEPENDENT: a 64-bit project is refused, and told why.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/dorskConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
file(APPEND ${CMAKE_BINARY_DIR}/dorskConfigVersion.cmake [=[

# find_package prints this version text with the file it did not accept.
if(PACKAGE_VERSION_UNSUITABLE)
  math(EXPR _dorsk_bits "${CMAKE_SIZEOF_VOID_P} * 8")
  set(PACKAGE_VERSION "${PACKAGE_VERSION}, refused: dorsk.dll and dorsk.lib are 32-bit x86 and this project is ${_dorsk_bits}-bit; configure it for x86 (MSVC: -A Win32; mingw-w64: an i686 toolchain such as the SDK's cmake/mingw-i686.cmake)")
  unset(_dorsk_bits)
endif()
]=])
install(FILES ${CMAKE_BINARY_DIR}/dorskConfig.cmake ${CMAKE_BINARY_DIR}/dorskConfigVersion.cmake
        DESTINATION ${DORSK_CONFIG_DIR} COMPONENT sdk)

# Optional Authenticode signing of the installed DLLs.
set(DORSK_SIGN_PFX "" CACHE FILEPATH "Code-signing certificate and key (PKCS#12); empty: nothing is signed")
set(DORSK_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File that holds the password of DORSK_SIGN_PFX")
set(DORSK_SIGN_CAFILE "" CACHE FILEPATH
    "CA certificates (PEM) that the signature check trusts; empty: osslsigncode's default bundle")
set(DORSK_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server for the signatures; empty: none")
if(DORSK_SIGN_PFX)
  find_program(DORSK_OSSLSIGNCODE osslsigncode)
  if(NOT DORSK_OSSLSIGNCODE)
    message(FATAL_ERROR "DORSK_SIGN_PFX is set: signing needs osslsigncode (Debian: osslsigncode; tools/setup.sh installs it)")
  endif()
  foreach(file IN ITEMS DORSK_SIGN_PFX DORSK_SIGN_PASSWORD_FILE)
    if(NOT EXISTS "${${file}}")
      message(FATAL_ERROR "DORSK_SIGN_PFX is set: ${file} \"${${file}}\" does not exist")
    endif()
  endforeach()
  # Runs after every install(FILES) above: the signature covers the final bytes.
  # One step per component, for the images it installs.
  function(dorsk_sign_at_install component)
    install(CODE "
      set(DORSK_OSSLSIGNCODE \"${DORSK_OSSLSIGNCODE}\")
      set(DORSK_SIGN_PFX \"${DORSK_SIGN_PFX}\")
      set(DORSK_SIGN_PASSWORD_FILE \"${DORSK_SIGN_PASSWORD_FILE}\")
      set(DORSK_SIGN_CAFILE \"${DORSK_SIGN_CAFILE}\")
      set(DORSK_SIGN_TIMESTAMP_URL \"${DORSK_SIGN_TIMESTAMP_URL}\")
      set(DORSK_SIGN_DESCRIPTION \"${DORSK_PRODUCT_NAME}\")
      set(DORSK_SIGN_FILES \"${ARGN}\")
      include(\"${CMAKE_SOURCE_DIR}/cmake/SignDlls.cmake\")" COMPONENT ${component})
  endfunction()
  dorsk_sign_at_install(sdk ${DORSK_SHIPPED_DLLS})
  if(DORSK_SHIPPED_TOOLS)
    dorsk_sign_at_install(tools ${DORSK_SHIPPED_TOOLS})
  endif()
endif()

# The archive: cpack -G ZIP in the build folder gives dorsk-<version>-win32.zip.
set(CPACK_PACKAGE_NAME dorsk)
set(CPACK_PACKAGE_VENDOR "${DORSK_COMPANY_NAME}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${DORSK_FILE_DESCRIPTION}")
set(CPACK_SYSTEM_NAME win32)
set(CPACK_GENERATOR ZIP)
# Every shipped image is stripped after its link, its symbols beside it: the
# archive takes them as built.
set(CPACK_STRIP_FILES OFF)
include(CPack)
