# The resource libraries, the checker, the version resource, the preview tool
# and the installed SDK.

# A German translation with a translator's mistakes, as source and as library.
add_resource_dll(sdk_broken_de fixtures/sdk_broken_de.rc)

# English texts in a library whose name says French: its LANGUAGE is wrong.
add_resource_dll(mislabelled_fr ${CMAKE_SOURCE_DIR}/resources/pintra_en.rc)

dorsk_add_test(test_resources test_resources.cpp)
target_include_directories(test_resources PRIVATE ${CMAKE_SOURCE_DIR}/report)
add_dependencies(test_resources rescheck sdk_broken_de mislabelled_fr ${DORSK_RESOURCE_TARGETS})

dorsk_add_test(test_sdk test_sdk.cpp)
target_link_libraries(test_sdk PRIVATE version)
target_compile_definitions(test_sdk PRIVATE
  SDK_COMPANY_NAME="${DORSK_COMPANY_NAME}"
  SDK_PRODUCT_NAME="${DORSK_PRODUCT_NAME}"
  SDK_FILE_DESCRIPTION="${DORSK_FILE_DESCRIPTION}"
  SDK_VERSION="${PROJECT_VERSION}"
  SDK_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
  SDK_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  SDK_VERSION_PATCH=${PROJECT_VERSION_PATCH})
add_dependencies(test_sdk arreport dorsk_importlib ${DORSK_RESOURCE_TARGETS})

# Every language's translation, as source and as built library: a broken
# translation fails the test command. (Z: is the root of the build machine.)
foreach(lang IN LISTS DORSK_LANGUAGES)
  get_target_property(dll pintra${lang} DLL_PATH)
  add_test(NAME translation_${lang} COMMAND rescheck Z:${CMAKE_SOURCE_DIR}/resources/pintra_${lang}.rc Z:${dll})
  set_tests_properties(translation_${lang} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 60)
endforeach()

# The SDK as integrators get it: the archive, the clients that build against
# it (mingw-w64 with find_package, MSVC-ABI with lld-link /SAFESEH), a 64-bit
# project refused; the release: two builds the same bytes, signing.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
find_package(Git QUIET)
foreach(tool IN ITEMS clang lld-link llvm-readobj openssl osslsigncode)
  string(TOUPPER ${tool} var)
  string(REPLACE "-" "_" var ${var})
  find_program(DORSK_${var} NAMES ${tool} ${tool}-14 ${tool}-15 ${tool}-16)
  if(NOT DORSK_${var})
    message(FATAL_ERROR "The SDK tests need ${tool} (tools/setup.sh installs it)")
  endif()
endforeach()
set(_sdk_args -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
    -DCMAKE_GENERATOR=${CMAKE_GENERATOR})
set(_bin_args -DOBJCOPY=${CMAKE_OBJCOPY} -DADDR2LINE=${CMAKE_ADDR2LINE} -DNM=${CMAKE_NM} -DOBJDUMP=${CMAKE_OBJDUMP}
    -DPYTHON=${Python3_EXECUTABLE})
if(DORSK_SIGN_PFX)
  set(_signed ON)
else()
  set(_signed OFF)
endif()

# The languages as one argument: a ';' would split it.
string(REPLACE ";" "," _languages "${DORSK_LANGUAGES}")
add_test(NAME sdk_package
  COMMAND ${CMAKE_COMMAND} ${_sdk_args} ${_bin_args} -DCPACK=${CMAKE_CPACK_COMMAND} -DLANGUAGES=${_languages}
    -DLLVM_READOBJ=${DORSK_LLVM_READOBJ} -DSIGNED=${_signed} -DCOVERAGE=${DORSK_COVERAGE}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/release/package.cmake)
set_tests_properties(sdk_package PROPERTIES FIXTURES_SETUP sdk_package TIMEOUT 300)

add_test(NAME sdk_mingw_client
  COMMAND ${CMAKE_COMMAND} ${_sdk_args} ${_bin_args} -P ${CMAKE_CURRENT_SOURCE_DIR}/client/mingw_client.cmake)
add_test(NAME sdk_msvc_client
  COMMAND ${CMAKE_COMMAND} ${_sdk_args} ${_bin_args} -DCLANG=${DORSK_CLANG} -DLLD_LINK=${DORSK_LLD_LINK}
    -DLLVM_DLLTOOL=${DORSK_LLVM_DLLTOOL} -DGNU_DLLTOOL=${CMAKE_DLLTOOL} -DMINGW_INCLUDE=/usr/${MINGW_PREFIX}/include
    -P ${CMAKE_CURRENT_SOURCE_DIR}/client/msvc_client.cmake)
set_tests_properties(sdk_mingw_client sdk_msvc_client PROPERTIES
  FIXTURES_REQUIRED "wine;sdk_package" RESOURCE_LOCK velmo_log TIMEOUT 300)
add_test(NAME sdk_refuses_64bit
  COMMAND ${CMAKE_COMMAND} ${_sdk_args} -DHOST_CC=${DORSK_CLANG}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/client/refuse_64bit.cmake)
set_tests_properties(sdk_refuses_64bit PROPERTIES FIXTURES_REQUIRED sdk_package TIMEOUT 300)

# The release checks. Not for a coverage build, which is no release: its
# objects name their counters files by full path.
if(NOT DORSK_COVERAGE)
  # What shapes the shipped bytes, as the second build's initial cache; the
  # files compared and the targets that make them.
  set(_cache "# Written by tests/sdk.cmake: this build's settings for the second build.\n")
  foreach(var IN ITEMS CMAKE_BUILD_TYPE DORSK_LANGUAGES DORSK_COMPANY_NAME DORSK_PRODUCT_NAME
                       DORSK_FILE_DESCRIPTION DORSK_COPYRIGHT DORSK_SOURCE_DATE_EPOCH DORSK_SANITIZE
                       CMAKE_C_FLAGS CMAKE_CXX_FLAGS CMAKE_RC_FLAGS CMAKE_SHARED_LINKER_FLAGS)
    string(APPEND _cache "set(${var} [==[${${var}}]==] CACHE STRING \"\")\n")
  endforeach()
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/release-cache.cmake "${_cache}")
  set(_files bin/dorsk.dll bin/dorsk.dll.debug lib/dorsk.lib)
  set(_targets dorsk dorsk_importlib ${DORSK_RESOURCE_TARGETS})
  foreach(dll IN LISTS DORSK_RESOURCE_DLLS)
    get_filename_component(name ${dll} NAME)
    list(APPEND _files bin/${name} bin/${name}.debug)
  endforeach()
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/release.cmake
    "# Written by tests/sdk.cmake for tests/release/*.cmake.\n"
    "set(SETTINGS ${CMAKE_CURRENT_BINARY_DIR}/release-cache.cmake)\n"
    "set(SHIPPED_FILES ${_files})\n"
    "set(SHIPPED_TARGETS ${_targets})\n")

  add_test(NAME release_reproducible
    COMMAND ${CMAKE_COMMAND} ${_sdk_args} -DGIT=${GIT_EXECUTABLE} -DRELEASE=${CMAKE_CURRENT_BINARY_DIR}/release.cmake
      -P ${CMAKE_CURRENT_SOURCE_DIR}/release/reproducible.cmake)
  set_tests_properties(release_reproducible PROPERTIES FIXTURES_SETUP release_build TIMEOUT 600)
  add_test(NAME release_signing
    COMMAND ${CMAKE_COMMAND} ${_sdk_args} ${_bin_args} -DOPENSSL=${DORSK_OPENSSL}
      -DOSSLSIGNCODE=${DORSK_OSSLSIGNCODE} -DRELEASE=${CMAKE_CURRENT_BINARY_DIR}/release.cmake
      -P ${CMAKE_CURRENT_SOURCE_DIR}/release/signing.cmake)
  set_tests_properties(release_signing PROPERTIES
    FIXTURES_REQUIRED "wine;release_build" RESOURCE_LOCK velmo_log TIMEOUT 300)
endif()

# The set-up script as a user without root or sudo meets it.
add_test(NAME setup_without_root COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/setup_without_root.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(setup_without_root PROPERTIES TIMEOUT 60)
