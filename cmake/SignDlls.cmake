# Install step: signs the installed DLLs (Authenticode, SHA-256) with
# osslsigncode and checks each signature, chain included. Set by the install
# rule: DORSK_OSSLSIGNCODE, DORSK_SIGN_PFX, DORSK_SIGN_PASSWORD_FILE,
# DORSK_SIGN_CAFILE, DORSK_SIGN_TIMESTAMP_URL, DORSK_SIGN_DESCRIPTION and
# DORSK_SIGN_FILES (relative to the install prefix).
set(_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
foreach(_file IN LISTS DORSK_SIGN_FILES)
  set(_dll "${_root}/${_file}")
  set(_args sign -pkcs12 "${DORSK_SIGN_PFX}" -readpass "${DORSK_SIGN_PASSWORD_FILE}" -h sha256
            -n "${DORSK_SIGN_DESCRIPTION}")
  if(DORSK_SIGN_TIMESTAMP_URL)
    list(APPEND _args -ts "${DORSK_SIGN_TIMESTAMP_URL}")
  endif()
  file(REMOVE "${_dll}.signed")
  execute_process(COMMAND "${DORSK_OSSLSIGNCODE}" ${_args} -in "${_dll}" -out "${_dll}.signed"
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(NOT _rc EQUAL 0)
    file(REMOVE "${_dll}.signed")
    message(FATAL_ERROR "Signing ${_dll} failed:\n${_out}")
  endif()
  file(RENAME "${_dll}.signed" "${_dll}")

  set(_verify verify -in "${_dll}")
  if(DORSK_SIGN_CAFILE)
    list(APPEND _verify -CAfile "${DORSK_SIGN_CAFILE}")
  endif()
  execute_process(COMMAND "${DORSK_OSSLSIGNCODE}" ${_verify}
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "The signature of ${_dll} does not verify:\n${_out}")
  endif()
  message(STATUS "Signed: ${_dll}")
endforeach()
