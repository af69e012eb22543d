# A variant of the program for the end-to-end update checks: the same code, but the update feed
# sits on loopback and the updater trusts the TEST-ONLY key of tests/e2e/fixtures, a throwaway
# key pair that signs no real update. Only its update settings differ from the real program's.
# Included from tests/CMakeLists.txt once the program and the e2e test exist.

set(QV_E2E_UPDATE_PORT 38917 CACHE STRING "Loopback port of the update feed in the end-to-end checks")

function(qv_updater_e2e_variant)
  set(key_file ${CMAKE_SOURCE_DIR}/tests/e2e/fixtures/updater-test-only-key.json)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${key_file})
  file(READ ${key_file} key_json)
  string(JSON test_public_key GET "${key_json}" public_key)
  qv_update_settings(qv_update_settings_e2e
    "http://127.0.0.1:${QV_E2E_UPDATE_PORT}/api/assistant/version?target={{target}}&arch={{arch}}&current_version={{current_version}}"
    "${test_public_key}")
  qv_program(quenvara-assistant-updater-e2e qv_embedded_assets qv_update_settings_e2e)
  # The release the install test hands over to: a program for this machine, as the hand-over demands.
  add_executable(qv_new_release ${CMAKE_SOURCE_DIR}/tests/helpers/new_release.c)

  set_property(TEST e2e APPEND PROPERTY ENVIRONMENT
    "QV_E2E_UPDATER_PROGRAM=$<TARGET_FILE:quenvara-assistant-updater-e2e>"
    "QV_E2E_NEW_RELEASE=$<TARGET_FILE:qv_new_release>"
    "QV_E2E_UPDATE_PORT=${QV_E2E_UPDATE_PORT}")
endfunction()
qv_updater_e2e_variant()
