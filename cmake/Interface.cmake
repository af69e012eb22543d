# The interface: the asset generator (a host tool), the interface build (npm ci when needed,
# then npm run build into the build folder) and the names of the four files it must produce.

# The four files of the built interface, under the names that the pages refer to.
set(QV_UI_ASSET_KEYS /index.html /assets/main-DFTU_eF7.js /assets/main-BLxIvx3D.css /payment.html)

add_executable(qv_assetgen ${CMAKE_SOURCE_DIR}/tools/assetgen/main.cpp)
target_link_libraries(qv_assetgen PRIVATE PkgConfig::BROTLIENC PkgConfig::SODIUM)

# qv_embed_assets(TARGET DIST DEPENDS...): an object library holding the generated table of the
# interface in DIST, which must hold exactly the four files above. Needs the qv_config library.
function(qv_embed_assets target dist)
  set(output ${QV_GENERATED_DIR}/${target}.cpp)
  set(expect)
  foreach(key IN LISTS QV_UI_ASSET_KEYS)
    list(APPEND expect --expect ${key})
  endforeach()
  add_custom_command(
    OUTPUT ${output}
    COMMAND qv_assetgen --input ${dist} --output ${output} ${expect}
    DEPENDS qv_assetgen ${ARGN}
    COMMENT "Embedding the interface of ${dist}")
  add_library(${target} OBJECT ${output})
  target_link_libraries(${target} PRIVATE qv_config)
endfunction()

set(QV_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
if(EXISTS ${QV_UI_DIR}/package.json)
  find_program(QV_NPM npm REQUIRED)
  set(QV_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
  # Only the folders that hold sources, and the top-level files by their kinds: a glob through
  # node_modules would see the files that the tools write there (Vitest's results, Vite's cache)
  # and make the next build configure again.
  file(GLOB_RECURSE QV_UI_SOURCES CONFIGURE_DEPENDS ${QV_UI_DIR}/src/* ${QV_UI_DIR}/public/*)
  file(GLOB QV_UI_TOP_FILES CONFIGURE_DEPENDS LIST_DIRECTORIES false
    ${QV_UI_DIR}/*.html ${QV_UI_DIR}/*.json ${QV_UI_DIR}/*.ts ${QV_UI_DIR}/*.mts
    ${QV_UI_DIR}/*.js ${QV_UI_DIR}/*.mjs ${QV_UI_DIR}/*.cjs)
  list(APPEND QV_UI_SOURCES ${QV_UI_TOP_FILES})
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/ui-build.stamp
    COMMAND ${CMAKE_COMMAND} -DUI_DIR=${QV_UI_DIR} -DOUT_DIR=${QV_UI_DIST} -DNPM=${QV_NPM}
            -DSTAMP=${CMAKE_BINARY_DIR}/ui-build.stamp
            -DDEFAULT_BASE_URL=${QV_DEFAULT_BASE_URL} -DSERVICE_DOMAIN=${QV_SERVICE_DOMAIN}
            -P ${CMAKE_CURRENT_LIST_DIR}/BuildUi.cmake
    DEPENDS ${QV_UI_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/BuildUi.cmake
    COMMENT "Building the interface (npm run build in ui/)"
    USES_TERMINAL)
  # The target owns the build: a rule in another folder may only use the stamp through it (with
  # the tests off, nothing else in this folder would make CMake write the rule).
  add_custom_target(qv_ui DEPENDS ${CMAKE_BINARY_DIR}/ui-build.stamp)
  set(QV_UI_DEPENDS qv_ui ${CMAKE_BINARY_DIR}/ui-build.stamp)
else()
  # No interface sources: embed a prebuilt ui/dist, which must then exist.
  set(QV_UI_DIST ${QV_UI_DIR}/dist)
  file(GLOB_RECURSE QV_UI_DEPENDS CONFIGURE_DEPENDS ${QV_UI_DIST}/*)
endif()
