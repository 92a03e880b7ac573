# The resource libraries, the checker, the version resource, the preview tool
# and the installed SDK.

# A German translation with a translator's mistakes, as source and as library.
add_resource_dll(sdk_broken_de fixtures/sdk_broken_de.rc)

dorsk_add_test(test_resources test_resources.cpp)
target_include_directories(test_resources PRIVATE ${CMAKE_SOURCE_DIR}/tools/rescheck)
add_dependencies(test_resources rescheck sdk_broken_de ${DORSK_RESOURCE_TARGETS})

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

# The SDK as a scanner project sees it: installed, found with find_package,
# a client linked against the import library and run.
add_test(NAME sdk_install
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_DIR=${CMAKE_BINARY_DIR}
    -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DCMAKE_GENERATOR=${CMAKE_GENERATOR}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/client/install_and_run.cmake)
set_tests_properties(sdk_install PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK velmo_log TIMEOUT 300)
