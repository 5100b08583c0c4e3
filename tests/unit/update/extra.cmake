# The updater's tests run real peers: openssl, minisign and a Python HTTPS service.
find_program(KWB_OPENSSL_PROGRAM openssl REQUIRED)
find_program(KWB_MINISIGN_PROGRAM minisign REQUIRED)
find_program(KWB_PYTHON3_PROGRAM python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT KWB_PYTHON3_PROGRAM)
  find_program(KWB_PYTHON3_PROGRAM python3 REQUIRED)
endif()
target_compile_definitions(unit_update PRIVATE
  KWB_OPENSSL="${KWB_OPENSSL_PROGRAM}"
  KWB_MINISIGN="${KWB_MINISIGN_PROGRAM}"
  KWB_PYTHON3="${KWB_PYTHON3_PROGRAM}"
  KWB_UPDATE_SERVER_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/unit/update/update_server.py"
  KWB_BUNDLE_TYPE_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/bundle-type.sh")
target_link_libraries(unit_update PRIVATE PkgConfig::SODIUM PkgConfig::ZIP)
