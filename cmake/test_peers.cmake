# Test builds talk to an update service of their own: a signing key and a
# certificate authority made when the build folder is configured, and an endpoint
# on loopback. Nothing of this reaches the product build (the release preset).
set(peers "${CMAKE_BINARY_DIR}/test-peers")
file(MAKE_DIRECTORY "${peers}")
if(NOT EXISTS "${peers}/update.pub")
  find_program(KWB_MINISIGN minisign REQUIRED)
  execute_process(COMMAND "${KWB_MINISIGN}" -G -W -p "${peers}/update.pub" -s "${peers}/update.key"
                  OUTPUT_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "minisign could not make the test signing key")
  endif()
endif()
if(NOT EXISTS "${peers}/ca.pem")
  find_program(KWB_OPENSSL openssl REQUIRED)
  execute_process(COMMAND "${KWB_OPENSSL}" req -x509 -newkey rsa:2048 -nodes -days 3650
                          -subj "/CN=Vontaro test CA" -keyout "${peers}/ca.key" -out "${peers}/ca.pem"
                  OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl could not make the test certificate authority")
  endif()
endif()
# Base64 of the public-key file, as the setting takes it.
execute_process(COMMAND base64 -w0 "${peers}/update.pub" OUTPUT_VARIABLE KWB_UPDATE_PUBKEY_EFFECTIVE)
# Windows trusts an authority through the system's certificate store, never a file:
# its tests add theirs to the store of their Wine prefix.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(KWB_UPDATE_CA_FILE "${peers}/ca.pem")
endif()
set(KWB_UPDATE_ENDPOINT_EFFECTIVE
    "https://127.0.0.1:8443/app/api/native/updater/{{target}}/{{arch}}/{{current_version}}?channel=prod&bundle_type={{bundle_type}}")
set(KWB_TEST_PEERS_DIR "${peers}")
# The end-to-end tests stall the service on purpose; they need not wait a minute.
set(KWB_UPDATE_STALL_SECONDS_EFFECTIVE 5)
set(KWB_UPDATE_CHECK_SECONDS_EFFECTIVE 10)
# An endless download reaches the ceiling in a second or two.
set(KWB_DOWNLOAD_CEILING_MIB_EFFECTIVE 64)
message(STATUS "test build: update service at 127.0.0.1:8443, key and CA in ${peers}")
