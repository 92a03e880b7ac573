# What the SDK tests share (cmake -P scripts).

# sdk_run(<command>...): runs it, fails the test with its output when it fails.
function(sdk_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

# sdk_unpacked(<var>): the SDK that the sdk_package test unpacked.
function(sdk_unpacked var)
  set(sdk ${BUILD_DIR}/sdk-package/unpacked/dorsk-${VERSION}-win32)
  if(NOT EXISTS ${sdk}/lib/cmake/dorsk/dorskConfig.cmake)
    message(FATAL_ERROR "no unpacked SDK at ${sdk}: the sdk_package test makes it")
  endif()
  set(${var} ${sdk} PARENT_SCOPE)
endfunction()

# sdk_check_client_report(<name> <program> <report-path> <golden> <work>):
# runs a client under Wine and compares what it prints, the report as UTF-8,
# with tests/expected/<golden>: every line break CR LF, none after the last
# line, the date line (line 2) masked.
function(sdk_check_client_report name program report golden work)
  # Output goes to files, not pipes: Wine's helper processes may inherit the
  # handles and keep a pipe open long after the client has ended.
  execute_process(COMMAND ${BUILD_DIR}/wine.sh run ${program} ${report}
                  RESULT_VARIABLE rc INPUT_FILE /dev/null
                  OUTPUT_FILE ${work}/${name}-out.txt ERROR_FILE ${work}/${name}-err.txt)
  if(NOT rc EQUAL 0)
    file(READ ${work}/${name}-err.txt err)
    message(FATAL_ERROR "${name}: exit code ${rc}, expected 0\n${err}")
  endif()
  file(READ ${work}/${name}-out.txt text)
  file(READ ${work}/${name}-out.txt hex HEX)
  file(READ ${SOURCE_DIR}/tests/expected/${golden} golden)
  string(REGEX REPLACE "\n$" "" golden "${golden}")
  # (file(READ) does not keep CR, so the bytes are counted)
  string(REGEX MATCHALL ".." bytes "${hex}")
  list(FILTER bytes INCLUDE REGEX "^0a$")
  string(REGEX MATCHALL "(0d0a)" crlf "${hex}")
  list(LENGTH bytes n_lf)
  list(LENGTH crlf n_crlf)
  string(REGEX MATCHALL "\n" golden_breaks "${golden}")
  list(LENGTH golden_breaks n_expected)
  if(NOT n_crlf EQUAL n_expected OR NOT n_lf EQUAL n_expected OR hex MATCHES "0a$")
    message(FATAL_ERROR "${name}: expected ${n_expected} CR LF line breaks and none at the end, "
                        "got ${n_crlf} CR LF of ${n_lf} LF")
  endif()
  string(REPLACE "\r" "" text "${text}")
  # (REGEX REPLACE would take "^" again after each match)
  string(FIND "${text}" "\n" first)
  math(EXPR first "${first} + 1")
  string(SUBSTRING "${text}" 0 ${first} head)
  string(SUBSTRING "${text}" ${first} -1 rest)
  string(FIND "${rest}" "\n" second)
  string(SUBSTRING "${rest}" ${second} -1 rest)
  set(text "${head}<DATE>${rest}")
  if(NOT text STREQUAL golden)
    message(FATAL_ERROR "${name}: report\nexpected:\n${golden}\ngot:\n${text}")
  endif()
endfunction()
