# Failure paths: fault injection through the seam, hostile inputs in child
# processes, real I/O faults, concurrency.
dorsk_add_test(test_faults test_faults.cpp)

# Hostile resource libraries. The format ones and the empty table are
# sources; the long texts are made here, each text starting with its ID.
foreach(lib IN ITEMS hostile_empty hostile_fmt_ss hostile_fmt_n hostile_fmt_x hostile_fmt_08X hostile_fmt_swap)
  add_resource_dll(${lib} fixtures/${lib}.rc)
endforeach()

function(dorsk_long_text_library name units)
  set(rc "#pragma code_page(65001)\nSTRINGTABLE\nBEGIN\n")
  foreach(id IN LISTS ARGN)
    string(LENGTH "L${id}" cch)
    math(EXPR pad "${units} - ${cch}")
    string(REPEAT "x" ${pad} fill)
    string(APPEND rc "  ${id} \"L${id}${fill}\"\n")
  endforeach()
  string(APPEND rc "END\n")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc.new "${rc}")
  configure_file(${CMAKE_CURRENT_BINARY_DIR}/${name}.rc.new ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc COPYONLY)
  add_resource_dll(${name} ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc)
endfunction()
# The report's texts, from their one table (report/report_texts.h): the ID
# of every row as DORSK_TEXT_ID_<NAME>, and the IDs of the texts that are
# not formats as DORSK_PLAIN_TEXT_IDS.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/report/report_texts.h)
file(READ ${CMAKE_SOURCE_DIR}/report/report_texts.h dorsk_texts)
string(REGEX MATCHALL "X\\([A-Z_]+, *[0-9]+, *L\"[^\"]*\"" dorsk_text_rows "${dorsk_texts}")
set(DORSK_PLAIN_TEXT_IDS)
foreach(row IN LISTS dorsk_text_rows)
  string(REGEX MATCH "X\\(([A-Z_]+), *([0-9]+), *L\"([^\"]*)\"" match "${row}")
  set(dorsk_text_id ${CMAKE_MATCH_2})
  set(dorsk_text "${CMAKE_MATCH_3}")
  set(DORSK_TEXT_ID_${CMAKE_MATCH_1} ${dorsk_text_id})
  if(NOT dorsk_text MATCHES "%")
    list(APPEND DORSK_PLAIN_TEXT_IDS ${dorsk_text_id})
  endif()
endforeach()
if(NOT DORSK_PLAIN_TEXT_IDS)
  message(FATAL_ERROR "no report texts read from report/report_texts.h")
endif()

dorsk_long_text_library(hostile_long300 300 ${DORSK_PLAIN_TEXT_IDS})
dorsk_long_text_library(hostile_long5000 5000 ${DORSK_PLAIN_TEXT_IDS})
# only the texts written as they are, not put into a format
set(dorsk_tail_ids ${DORSK_TEXT_ID_VERSION_NUMBER} ${DORSK_TEXT_ID_SETTINGS_HEADING} ${DORSK_TEXT_ID_NOTHING_FOUND}
    ${DORSK_TEXT_ID_COMPANY_NAME})
dorsk_long_text_library(hostile_tail300 300 ${dorsk_tail_ids})
dorsk_long_text_library(hostile_tail5000 5000 ${dorsk_tail_ids})

dorsk_add_test(test_hostile test_hostile.cpp)
add_dependencies(test_hostile hostile_empty hostile_fmt_ss hostile_fmt_n hostile_fmt_x hostile_fmt_08X hostile_fmt_swap
                 hostile_long300 hostile_long5000 hostile_tail300 hostile_tail5000)

# The report tried as an attacker would, the attacker mostly a child process;
# the disk-full code on the small drive of fault_diskfull.sh.
dorsk_add_test(test_attacks test_attacks.cpp)
add_test(NAME test_attacks_diskfull
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/fault_diskfull.sh ${CMAKE_BINARY_DIR} $<TARGET_FILE:test_attacks>)
set_tests_properties(test_attacks_diskfull PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK velmo_log TIMEOUT 120
                     SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\] 1 test")

dorsk_add_test(test_concurrency test_concurrency.cpp)

# Report paths and a held file; the disk-full case runs on a tmpfs drive of
# its own through fault_diskfull.sh, and shows as skipped where no mount is allowed.
dorsk_add_test(test_faults_io test_faults_io.cpp)
add_test(NAME test_faults_diskfull
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/fault_diskfull.sh ${CMAKE_BINARY_DIR} $<TARGET_FILE:test_faults_io>)
set_tests_properties(test_faults_diskfull PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK velmo_log TIMEOUT 120
                     SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\] 1 test")

# The rare paths through the seam: the log's drive, a roll-over that fails,
# module folders, "%%" in the value lines' formats, a full disk.
add_resource_dll(report_percent fixtures/report_percent.rc)
dorsk_add_test(test_rare_paths test_rare_paths.cpp)
add_dependencies(test_rare_paths report_percent hostile_fmt_x)
