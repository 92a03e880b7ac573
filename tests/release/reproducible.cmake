# Two checkouts of the same sources in different folders, built with the same
# toolchain and settings, give the same bytes: the sources as they stand
# (the files git tracks, or would) are copied to another folder, configured
# and built there from nothing, the shipped files only, and compared with
# this build's. The release_signing test goes on from the second build.
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DCMAKE_GENERATOR=... -DGIT=... -DRELEASE=<file> -P reproducible.cmake
# (RELEASE, written when this build was configured: SETTINGS, an initial
# cache with the values that shape the shipped files; SHIPPED_FILES and
# SHIPPED_TARGETS; TOOLCHAIN, this build's toolchain file in the sources)
include(${SOURCE_DIR}/tests/client/common.cmake)
include(${RELEASE})
set(work ${BUILD_DIR}/release-check)
file(REMOVE_RECURSE ${work})

# The second checkout. (Not git clone: that would leave out changes not yet
# committed, which this build has.)
set(files "")
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} ls-files --cached --others --exclude-standard
                  RESULT_VARIABLE rc OUTPUT_VARIABLE listed ERROR_QUIET)
  if(rc EQUAL 0)
    string(REGEX REPLACE "\n$" "" listed "${listed}")
    string(REPLACE "\n" ";" files "${listed}")
  endif()
endif()
if(NOT files)
  # no git: every file but the build folders'
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
  list(FILTER files EXCLUDE REGEX "^(build[^/]*|\\.git)/")
endif()
# never this build folder, wherever it lies
file(RELATIVE_PATH build_in_source ${SOURCE_DIR} ${BUILD_DIR})
if(build_in_source STREQUAL "" OR build_in_source MATCHES "^\\.\\./")
  set(build_in_source "")
else()
  string(APPEND build_in_source /)
endif()
foreach(file IN LISTS files)
  string(FIND "${file}" "${build_in_source}" at)
  if(build_in_source AND at EQUAL 0)
    continue()
  endif()
  if(EXISTS ${SOURCE_DIR}/${file})   # (a tracked file deleted by hand is gone from both)
    get_filename_component(dir ${work}/src/${file} DIRECTORY)
    file(COPY ${SOURCE_DIR}/${file} DESTINATION ${dir})
  endif()
endforeach()

sdk_run(${CMAKE_COMMAND} -S ${work}/src -B ${work}/build -G ${CMAKE_GENERATOR}
        -DCMAKE_TOOLCHAIN_FILE=${work}/src/${TOOLCHAIN} -DDORSK_BUILD_TESTS=OFF -C ${SETTINGS})
sdk_run(${CMAKE_COMMAND} --build ${work}/build --target ${SHIPPED_TARGETS})

set(differ "")
set(table "")
foreach(file IN LISTS SHIPPED_FILES)
  file(SHA256 ${BUILD_DIR}/${file} first)
  file(SHA256 ${work}/build/${file} second)
  string(APPEND table "  ${first}  ${file}\n")
  if(NOT first STREQUAL second)
    list(APPEND differ ${file})
    string(APPEND table "  ${second}  ${file} (second build: differs)\n")
  endif()
endforeach()
if(differ)
  message(FATAL_ERROR "Built in ${SOURCE_DIR} and in ${work}/src, these differ: ${differ}\n${table}"
                      "(cmp -l or objdump -x on the two shows where)")
endif()
message(STATUS "Two builds, in ${BUILD_DIR} and ${work}/build, same bytes:\n${table}")
