# The shell's half of the build: data built into the core library (capability list, icons),
# the asset generator, the interface build, the GTK backend, the program and the end-to-end run.
# Included from the top-level CMakeLists.txt after the core library is defined.

set(QV_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
include(${CMAKE_CURRENT_LIST_DIR}/EmbedData.cmake)

# --- Data built into core: the capability list and manifests from config/, the two icons ---
file(GLOB QV_PERMISSION_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/config/permissions/*.json)
file(GLOB QV_CAPABILITY_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/config/capabilities/*.json)
qv_embed_capability_data(${QV_GENERATED_DIR}/capability_data.cpp QV_PERMISSION_FILES QV_CAPABILITY_FILES)
qv_embed_icons(${QV_GENERATED_DIR}/icon_data.cpp
  window_icon_rgba ${CMAKE_SOURCE_DIR}/icons/window-icon-32.rgba
  tray_icon_rgba ${CMAKE_SOURCE_DIR}/icons/tray-icon-32.rgba)
target_sources(core PRIVATE ${QV_GENERATED_DIR}/capability_data.cpp ${QV_GENERATED_DIR}/icon_data.cpp)

# --- Asset generator (host tool) ---
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
add_executable(qv_assetgen tools/assetgen/main.cpp)
target_link_libraries(qv_assetgen PRIVATE PkgConfig::BROTLIENC PkgConfig::SODIUM)

# The four files of the built interface, under the names that the pages refer to.
set(QV_UI_ASSET_KEYS /index.html /assets/main-DFTU_eF7.js /assets/main-BLxIvx3D.css /payment.html)

# --- The interface build: npm ci (when needed) and npm run build into the build folder ---
set(QV_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
if(EXISTS ${QV_UI_DIR}/package.json)
  find_program(QV_NPM npm REQUIRED)
  set(QV_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
  file(GLOB_RECURSE QV_UI_SOURCES CONFIGURE_DEPENDS
    ${QV_UI_DIR}/src/* ${QV_UI_DIR}/public/* ${QV_UI_DIR}/*.html ${QV_UI_DIR}/*.ts ${QV_UI_DIR}/*.json)
  list(FILTER QV_UI_SOURCES EXCLUDE REGEX "/node_modules/|/dist/")
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/ui-build.stamp
    COMMAND ${CMAKE_COMMAND} -DUI_DIR=${QV_UI_DIR} -DOUT_DIR=${QV_UI_DIST} -DNPM=${QV_NPM}
            -DSTAMP=${CMAKE_BINARY_DIR}/ui-build.stamp
            -DDEFAULT_BASE_URL=${QV_DEFAULT_BASE_URL} -DSERVICE_DOMAIN=${QV_SERVICE_DOMAIN}
            -P ${CMAKE_CURRENT_LIST_DIR}/BuildUi.cmake
    DEPENDS ${QV_UI_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/BuildUi.cmake
    COMMENT "Building the interface (npm run build in ui/)"
    USES_TERMINAL)
  set(QV_UI_DEPENDS ${CMAKE_BINARY_DIR}/ui-build.stamp)
else()
  # No interface sources: embed a prebuilt ui/dist, which must then exist.
  set(QV_UI_DIST ${QV_UI_DIR}/dist)
  file(GLOB_RECURSE QV_UI_DEPENDS CONFIGURE_DEPENDS ${QV_UI_DIST}/*)
endif()

set(QV_EXPECT_ARGS)
foreach(key IN LISTS QV_UI_ASSET_KEYS)
  list(APPEND QV_EXPECT_ARGS --expect ${key})
endforeach()
add_custom_command(
  OUTPUT ${QV_GENERATED_DIR}/embedded_assets.cpp
  COMMAND qv_assetgen --input ${QV_UI_DIST} --output ${QV_GENERATED_DIR}/embedded_assets.cpp ${QV_EXPECT_ARGS}
  DEPENDS qv_assetgen ${QV_UI_DEPENDS}
  COMMENT "Embedding the built interface")

# --- The GTK backend and the program ---
file(GLOB QV_SHELL_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/gtk/*.cpp)
if(QV_BUILD_SHELL AND QV_SHELL_GTK_SOURCES)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
  add_library(shell_gtk STATIC ${QV_SHELL_GTK_SOURCES})
  target_link_libraries(shell_gtk PUBLIC core PkgConfig::GTK3 PkgConfig::WEBKITGTK PkgConfig::APPINDICATOR
    PkgConfig::LIBSECRET)

  # startup.cpp is compiled into the program as well: the start-up sequence calls into the
  # backend, which links after core, so the program carries its own copy of it.
  add_executable(quenvara-assistant src/main.cpp src/app/startup.cpp ${QV_GENERATED_DIR}/embedded_assets.cpp)
  target_link_libraries(quenvara-assistant PRIVATE shell_gtk core)
endif()

# --- Tests that need the generated data: run once the top level has defined the suites ---
function(qv_shell_tests)
  if(NOT QV_BUILD_TESTS OR NOT TARGET unit_tests)
    return()
  endif()
  # A small interface built by the real generator, for the asset table's tests.
  file(GLOB QV_FIXTURE_ASSETS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fixtures/assets/*
    ${CMAKE_SOURCE_DIR}/tests/fixtures/assets/*/*)
  add_custom_command(
    OUTPUT ${QV_GENERATED_DIR}/fixture_assets.cpp
    COMMAND qv_assetgen --input ${CMAKE_SOURCE_DIR}/tests/fixtures/assets --output ${QV_GENERATED_DIR}/fixture_assets.cpp
            --namespace qv::test --function fixture_assets
    DEPENDS qv_assetgen ${QV_FIXTURE_ASSETS}
    COMMENT "Embedding the asset fixtures")
  target_sources(unit_tests PRIVATE ${QV_GENERATED_DIR}/fixture_assets.cpp)

  if(TARGET quenvara-assistant)
    # Sends a window the close request of a window manager (none runs under Xvfb).
    pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
    add_executable(qv_x11_close tests/e2e/x11_close.c)
    target_link_libraries(qv_x11_close PRIVATE PkgConfig::X11)
    add_test(NAME e2e
      COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/run.sh $<TARGET_FILE:quenvara-assistant>
              ${CMAKE_BINARY_DIR}/e2e-screenshots ${QV_UI_DIST} $<TARGET_FILE:qv_x11_close>)
    set_tests_properties(e2e PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE
      ENVIRONMENT "QV_SERVICE_DOMAIN=${QV_SERVICE_DOMAIN}")
    include(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/UpdaterE2E.cmake)
  endif()
endfunction()
cmake_language(DEFER CALL qv_shell_tests)
