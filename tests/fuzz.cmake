# The fuzzer's reproducers replayed (tests/fuzz_cases: the scan as .json,
# the library as .rc, the rest as .case), and in the sanitizer build the short
# fuzz run of tools/fuzz.
file(GLOB DORSK_FUZZ_CASES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_cases/*.case)
set(DORSK_FUZZ_CASE_LIBRARIES)
foreach(case IN LISTS DORSK_FUZZ_CASES)
  get_filename_component(stem ${case} NAME_WE)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_cases/${stem}.rc)
    add_resource_dll(fuzzcase_${stem} fuzz_cases/${stem}.rc)
    list(APPEND DORSK_FUZZ_CASE_LIBRARIES fuzzcase_${stem})
  endif()
endforeach()
dorsk_add_test(test_fuzz_replay test_fuzz_replay.cpp)
target_link_libraries(test_fuzz_replay PRIVATE fuzz_core)
if(DORSK_FUZZ_CASE_LIBRARIES)
  add_dependencies(test_fuzz_replay ${DORSK_FUZZ_CASE_LIBRARIES})
endif()

# A short run from a fresh seed (printed) for a fixed time.
set(DORSK_FUZZ_SECONDS 60 CACHE STRING "Seconds of the test suite's short fuzz run (sanitizer build)")
if(DORSK_SANITIZE)
  add_test(NAME fuzz_short
           COMMAND bash ${CMAKE_SOURCE_DIR}/tools/fuzz --no-build --build ${CMAKE_BINARY_DIR} --seconds ${DORSK_FUZZ_SECONDS})
  set_tests_properties(fuzz_short PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK velmo_log TIMEOUT 600)
endif()
