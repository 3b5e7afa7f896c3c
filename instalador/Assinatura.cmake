# The Authenticode signature of the installers, with osslsigncode and no timestamp server (the
# build needs no network).
#
# Included by instalador/CMakeLists.txt for
#   orbel_publisher_thumbprint(CERT VAR): VAR = the SHA-1 thumbprint (40 upper-case hexadecimal
#   digits) of the first certificate of the PEM file CERT, the signer's;
# run as a script by the build to sign one file:
#   cmake -DOSSLSIGNCODE=.. -DCERT=chain.pem -DKEY=key.pem -DNAME=.. -DIN=in.exe -DOUT=out.exe -P Assinatura.cmake
# and, with -DOPENSSL=.. -DCERT=.. and no IN, to print the thumbprint (for the tests).

function(orbel_publisher_thumbprint cert var)
  find_program(ORBEL_OPENSSL openssl)
  if(NOT ORBEL_OPENSSL)
    message(FATAL_ERROR "the openssl command is needed to read ${cert}")
  endif()
  execute_process(COMMAND "${ORBEL_OPENSSL}" x509 -in "${cert}" -noout -fingerprint -sha1
    OUTPUT_VARIABLE line ERROR_VARIABLE error RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
  # "SHA1 Fingerprint=AB:CD:..."
  string(REGEX MATCH "=([0-9A-Fa-f:]+)$" found "${line}")
  if(NOT status EQUAL 0 OR NOT found)
    message(FATAL_ERROR "no certificate in ${cert}: ${error}")
  endif()
  string(REPLACE ":" "" thumbprint "${CMAKE_MATCH_1}")
  string(TOUPPER "${thumbprint}" thumbprint)
  set(${var} "${thumbprint}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED IN)
    set(ORBEL_OPENSSL "${OPENSSL}")
    orbel_publisher_thumbprint("${CERT}" thumbprint)
    message("${thumbprint}")
    return()
  endif()
  foreach(required IN ITEMS OSSLSIGNCODE CERT KEY NAME IN OUT)
    if(NOT ${required})
      message(FATAL_ERROR "Assinatura.cmake: ${required} is missing")
    endif()
  endforeach()
  # osslsigncode does not write over an existing file.
  file(REMOVE "${OUT}")
  execute_process(COMMAND "${OSSLSIGNCODE}" sign -certs "${CERT}" -key "${KEY}" -h sha256 -n "${NAME}"
      -in "${IN}" -out "${OUT}"
    OUTPUT_VARIABLE output ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE "${OUT}")
    message(FATAL_ERROR "osslsigncode could not sign ${IN}: ${output}${error}")
  endif()
endif()
