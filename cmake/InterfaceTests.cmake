# The interface's own checks: its type check, lint and unit tests, and an end-to-end run of
# sign-in and session handling against a fake gateway on loopback. That run needs an interface
# whose default gateway address is the fake one, so a second copy of the program is linked with
# an interface built for that address; the native code is the same.
# Included from the top-level CMakeLists.txt after the program and the test suites.
set(QV_E2E_GATEWAY_PORT 47651 CACHE STRING "Loopback port of the fake gateway of the interface's end-to-end run")

function(qv_interface_tests)
  set(ui_dir ${CMAKE_SOURCE_DIR}/ui)
  if(NOT QV_BUILD_TESTS OR NOT EXISTS ${ui_dir}/package.json OR NOT QV_NPM)
    return()
  endif()
  # Runs after the program's build, which installs the interface's packages.
  add_test(NAME ui_unit COMMAND ${QV_NPM} run check WORKING_DIRECTORY ${ui_dir})
  set_tests_properties(ui_unit PROPERTIES TIMEOUT 300)

  if(NOT TARGET quenvara-assistant OR NOT TARGET qv_x11_close)
    return()
  endif()
  set(base_url http://127.0.0.1:${QV_E2E_GATEWAY_PORT})
  set(dist ${CMAKE_BINARY_DIR}/ui-dist-e2e)
  set(stamp ${CMAKE_BINARY_DIR}/ui-build-e2e.stamp)
  # After the regular interface build, so that the two never install packages at the same time.
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DUI_DIR=${ui_dir} -DOUT_DIR=${dist} -DNPM=${QV_NPM} -DSTAMP=${stamp}
            -DDEFAULT_BASE_URL=${base_url} -DSERVICE_DOMAIN=${QV_SERVICE_DOMAIN}
            -P ${CMAKE_SOURCE_DIR}/cmake/BuildUi.cmake
    DEPENDS ${QV_UI_SOURCES} ${QV_UI_DEPENDS} ${CMAKE_SOURCE_DIR}/cmake/BuildUi.cmake
    COMMENT "Building the interface for the loopback gateway of the end-to-end run")
  qv_embed_assets(qv_embedded_assets_e2e ${dist} ${stamp})
  qv_program(quenvara-assistant-e2e qv_embedded_assets_e2e qv_update_settings)

  # One test per file, each in a run of its own (a fresh home, X server and bus): no file sees what
  # another left behind, and none comes near its timeout on a small machine. interface.test.mjs is
  # e2e_interface, interface-<area>.test.mjs is e2e_interface_<area>; -R e2e_interface runs all.
  file(GLOB e2e_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/tests/e2e
       ${CMAKE_SOURCE_DIR}/tests/e2e/interface*.test.mjs)
  foreach(file IN LISTS e2e_files)
    string(REGEX REPLACE "^interface-?(.*)\\.test\\.mjs$" "\\1" area ${file})
    set(name e2e_interface)
    if(area)
      string(REPLACE "-" "_" area ${area})
      set(name e2e_interface_${area})
    endif()
    add_test(NAME ${name}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/run.sh $<TARGET_FILE:quenvara-assistant-e2e>
              ${CMAKE_BINARY_DIR}/e2e-interface-screenshots ${dist} $<TARGET_FILE:qv_x11_close>)
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE
      ENVIRONMENT "QV_SERVICE_DOMAIN=${QV_SERVICE_DOMAIN};QV_E2E_FILES=${file};QV_FAKE_GATEWAY_PORT=${QV_E2E_GATEWAY_PORT};QV_FAKE_PROGRAM=$<TARGET_FILE:qv_fake_program>")
  endforeach()
endfunction()
qv_interface_tests()
