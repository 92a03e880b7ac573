# Signing with a code-signing certificate given as cache variables, on the
# second build of release_reproducible:
#   1. a throwaway certificate (self-signed, code signing) and its PFX with a
#      password file, made with openssl;
#   2. the build configured with them builds the same bytes as before;
#   3. `cmake --install` signs every shipped DLL (and in the PDB build the
#      tools) and checks the signature;
#   4. each signature verifies with osslsigncode against the certificate as
#      CA, and fails without it (a self-signed chain);
#   5. the signature only adds: the built DLL's bytes are all there but the
#      PE checksum and the certificate table's directory entry, and the symbol
#      files still match (signing comes after strip and debuglink; with
#      -DPDB_CHECK=<check_pdb.py command, |-separated> each image's PDB too);
#   6. the signed dorsk.dll writes a report under Wine.
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DOPENSSL=... -DOSSLSIGNCODE=... -DPYTHON=... -DOBJCOPY=...
#       -DADDR2LINE=... -DNM=... -DRELEASE=<file> -P signing.cmake
include(${SOURCE_DIR}/tests/client/common.cmake)
include(${RELEASE})
set(work ${BUILD_DIR}/release-check)
if(NOT EXISTS ${work}/build/CMakeCache.txt)
  message(FATAL_ERROR "no second build in ${work}: the release_reproducible test makes it")
endif()
set(cert ${work}/cert)
file(REMOVE_RECURSE ${cert} ${work}/signed ${work}/run)
file(MAKE_DIRECTORY ${cert})

file(WRITE ${cert}/password.txt "throwaway password")
sdk_run(${OPENSSL} req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=dorsk throwaway code signing"
        -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning"
        -keyout ${cert}/key.pem -out ${cert}/cert.pem)
sdk_run(${OPENSSL} pkcs12 -export -inkey ${cert}/key.pem -in ${cert}/cert.pem -out ${cert}/signing.pfx
        -passout file:${cert}/password.txt)

sdk_run(${CMAKE_COMMAND} -S ${work}/src -B ${work}/build
        -DDORSK_SIGN_PFX=${cert}/signing.pfx -DDORSK_SIGN_PASSWORD_FILE=${cert}/password.txt
        -DDORSK_SIGN_CAFILE=${cert}/cert.pem)
sdk_run(${CMAKE_COMMAND} --build ${work}/build --target ${SHIPPED_TARGETS})
foreach(file IN LISTS SHIPPED_FILES)
  file(SHA256 ${BUILD_DIR}/${file} first)
  file(SHA256 ${work}/build/${file} second)
  if(NOT first STREQUAL second)
    message(FATAL_ERROR "${file}: a build given a certificate built other bytes\n  ${first}\n  ${second}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} --install ${work}/build --prefix ${work}/signed
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCHALL "Signed: [^\n]*" signed "${out}")
list(LENGTH signed n_signed)
# every shipped image: the DLLs, and the tools where they are among the shipped files
set(dlls "")
foreach(file IN LISTS SHIPPED_FILES)
  if(file MATCHES "\\.(dll|exe)$")
    get_filename_component(name ${file} NAME)
    list(APPEND dlls ${name})
  endif()
endforeach()
list(LENGTH dlls n_dlls)
if(NOT rc EQUAL 0 OR NOT n_signed EQUAL n_dlls)
  message(FATAL_ERROR "install with a certificate\n  expected: exit 0, ${n_dlls} DLLs signed (${dlls})\n"
                      "  got: exit ${rc}, ${n_signed} signed\n${out}\n${err}")
endif()

# Reads <count> bytes at <offset> of <file> as one little-endian number.
function(read_le var file offset count)
  file(READ ${file} hex OFFSET ${offset} LIMIT ${count} HEX)
  set(value "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last} 0 -1)
    math(EXPR at "${i} * 2")
    string(SUBSTRING "${hex}" ${at} 2 byte)
    string(APPEND value ${byte})
  endforeach()
  math(EXPR value "0x${value}")
  set(${var} ${value} PARENT_SCOPE)
endfunction()

foreach(dll IN LISTS dlls)
  set(file ${work}/signed/bin/${dll})
  execute_process(COMMAND ${OSSLSIGNCODE} verify -CAfile ${cert}/cert.pem -in ${file}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "Subject: /CN=dorsk throwaway code signing"
     OR NOT out MATCHES "Signature verification: ok")
    message(FATAL_ERROR "${dll}: osslsigncode verify -CAfile\n  expected: exit 0, signer the throwaway certificate\n"
                        "  got: exit ${rc}\n${out}\n${err}")
  endif()
  execute_process(COMMAND ${OSSLSIGNCODE} verify -in ${file} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0)
    message(FATAL_ERROR "${dll}: osslsigncode verify without -CAfile accepted a self-signed chain")
  endif()

  # The built bytes, apart from the checksum and the certificate table's entry.
  set(built ${BUILD_DIR}/bin/${dll})
  file(SIZE ${built} size)
  read_le(pe ${built} 60 4)
  math(EXPR checksum "${pe} + 88")
  math(EXPR after_checksum "${checksum} + 4")
  math(EXPR security "${pe} + 152")
  math(EXPR after_security "${security} + 8")
  foreach(range IN ITEMS "0;${checksum}" "${after_checksum};${security}" "${after_security};${size}")
    list(GET range 0 from)
    list(GET range 1 to)
    math(EXPR length "${to} - ${from}")
    file(READ ${built} a OFFSET ${from} LIMIT ${length} HEX)
    file(READ ${file} b OFFSET ${from} LIMIT ${length} HEX)
    if(NOT a STREQUAL b)
      message(FATAL_ERROR "${dll}: signing changed the built bytes between ${from} and ${to}")
    endif()
  endforeach()
  read_le(cert_offset ${file} ${security} 4)
  if(cert_offset LESS size)
    message(FATAL_ERROR "${dll}: the certificate table starts at ${cert_offset}, inside the built ${size} bytes")
  endif()
endforeach()
sdk_run(${PYTHON} ${SOURCE_DIR}/tests/release/check_symbols.py --objcopy ${OBJCOPY} --addr2line ${ADDR2LINE}
        --nm ${NM} --export WriteArScanResult --source report/export.cpp ${work}/signed/bin/dorsk.dll)
if(PDB_CHECK)
  # The PDBs still match the signed images: the signature only adds.
  set(images "")
  foreach(dll IN LISTS dlls)
    list(APPEND images ${work}/signed/bin/${dll})
  endforeach()
  string(REPLACE "|" ";" pdb_check "${PDB_CHECK}")
  sdk_run(${pdb_check} ${images})
endif()

# The signed DLL at work: the build's arreport beside it writes the sample report.
file(MAKE_DIRECTORY ${work}/run)
file(COPY ${work}/signed/bin/dorsk.dll ${work}/signed/bin/pintraen.dll ${BUILD_DIR}/bin/arreport.exe
     DESTINATION ${work}/run)
execute_process(COMMAND ${BUILD_DIR}/wine.sh run ${work}/run/arreport.exe --out "C:\\signed-report.txt"
                RESULT_VARIABLE rc INPUT_FILE /dev/null
                OUTPUT_FILE ${work}/run/out.txt ERROR_FILE ${work}/run/err.txt)
if(NOT rc EQUAL 0)
  file(READ ${work}/run/err.txt err)
  message(FATAL_ERROR "arreport with the signed dorsk.dll: exit ${rc}, expected 0\n${err}")
endif()
message(STATUS "Signed and verified: ${dlls}")
