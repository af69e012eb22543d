# A variant of the program for the end-to-end update checks: the same code, but the update feed
# sits on loopback and the updater trusts the TEST-ONLY key of tests/e2e/fixtures, a throwaway
# key pair that signs no real update. Only the built-in configuration is compiled again, with
# its own build settings; everything else comes from the libraries of the real program.
# Included from qv_shell_tests once the program and the e2e test exist.

set(QV_E2E_UPDATE_PORT 38917 CACHE STRING "Loopback port of the update feed in the end-to-end checks")

function(qv_updater_e2e_variant)
  set(key_file ${CMAKE_SOURCE_DIR}/tests/e2e/fixtures/updater-test-only-key.json)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${key_file})
  file(READ ${key_file} key_json)
  string(JSON test_public_key GET "${key_json}" public_key)

  # Function scope: these shadow the cache values for this one header only.
  set(QV_UPDATE_ENDPOINT
      "http://127.0.0.1:${QV_E2E_UPDATE_PORT}/api/assistant/version?target={{target}}&arch={{arch}}&current_version={{current_version}}")
  set(QV_UPDATER_PUBKEY "${test_public_key}")
  set(dir ${CMAKE_BINARY_DIR}/generated-updater-e2e)
  configure_file(${CMAKE_SOURCE_DIR}/src/config/build_settings.hpp.in ${dir}/build_settings.hpp @ONLY)

  add_executable(quenvara-assistant-updater-e2e src/main.cpp src/app/startup.cpp src/config/app_config.cpp
                 ${QV_GENERATED_DIR}/embedded_assets.cpp)
  target_include_directories(quenvara-assistant-updater-e2e BEFORE PRIVATE ${dir})
  target_link_libraries(quenvara-assistant-updater-e2e PRIVATE shell_gtk core)

  set_property(TEST e2e APPEND PROPERTY ENVIRONMENT
    "QV_E2E_UPDATER_PROGRAM=$<TARGET_FILE:quenvara-assistant-updater-e2e>"
    "QV_E2E_UPDATE_PORT=${QV_E2E_UPDATE_PORT}")
endfunction()
qv_updater_e2e_variant()
