# Installing like a desktop program, and the Debian package made from that same install:
#   bin/quenvara-assistant
#   share/applications/com.quenvara.monitor.desktop     (the menu entry)
#   share/icons/hicolor/NxN/apps/com.quenvara.monitor.png
#   share/metainfo/com.quenvara.monitor.metainfo.xml    (AppStream: software centres)
#   share/doc/quenvara-assistant/copyright, changelog.gz (Debian's copyright and changelog formats)
# The entry, the icons and the metadata are named after the application's identifier.
# Included from the top-level CMakeLists.txt once the program's target exists.
if(NOT TARGET quenvara-assistant)
  return()
endif()

include(GNUInstallDirs)
set(QV_APP_ID com.quenvara.monitor)
set(QV_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging/linux)

install(TARGETS quenvara-assistant RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${QV_PACKAGING_DIR}/${QV_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
        FILES_MATCHING PATTERN "${QV_APP_ID}.png")
# Software centres show the release list: its newest entry must be this version.
file(READ ${QV_PACKAGING_DIR}/${QV_APP_ID}.metainfo.xml.in QV_METAINFO)
string(REGEX MATCH "<release version=\"([^\"]+)\"" _ "${QV_METAINFO}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/linux/${QV_APP_ID}.metainfo.xml.in: add a <release> for version ${PROJECT_VERSION}")
endif()
configure_file(${QV_PACKAGING_DIR}/${QV_APP_ID}.metainfo.xml.in ${CMAKE_BINARY_DIR}/${QV_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${QV_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The copyright file covers the program and what it carries of others' code (the embedded
# interface's runtime packages, the header-only libraries); the changelog's newest entry must be
# this version too.
set(QV_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quenvara-assistant)
file(STRINGS ${QV_PACKAGING_DIR}/changelog QV_CHANGELOG_TOP LIMIT_COUNT 1)
string(REGEX MATCH "^quenvara-assistant \\(([^)]+)\\)" _ "${QV_CHANGELOG_TOP}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/linux/changelog: add an entry for version ${PROJECT_VERSION}")
endif()
configure_file(${QV_PACKAGING_DIR}/changelog ${CMAKE_BINARY_DIR}/changelog COPYONLY)
# Compressed as Debian does: best compression, no name or time stamp in the header.
execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/changelog OUTPUT_FILE ${CMAKE_BINARY_DIR}/changelog.gz
                RESULT_VARIABLE _qv_gzip_rc)
if(NOT _qv_gzip_rc EQUAL 0)
  message(FATAL_ERROR "gzip failed on packaging/linux/changelog")
endif()
install(FILES ${QV_PACKAGING_DIR}/copyright ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${QV_DOC_DIR})

# --- Debian package: `cpack -G DEB` in the build folder ---
set(QV_PACKAGE_MAINTAINER "Quenvara <support@quenvara.com>" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quenvara-assistant)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Quenvara)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "岚汀驿助手 - desktop assistant for the Quenvara API gateway")
# Lines of at most 80 columns, as Debian's tools display them.
set(CPACK_PACKAGE_DESCRIPTION
    "Sign-in, balance, usage and model health of a Quenvara account, API keys and\npayments, and the set-up of AI command-line tools, in one window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QV_DEFAULT_BASE_URL}")
# The libraries (WebKitGTK, GTK, libsecret, sodium, brotli, ...) come from the
# program's own links, with the versions this system built against; the interface is Chinese,
# so its fonts are named as well, and so are the libraries that the program loads on demand and
# so does not link: the tray's indicator library (once a tray host exists), curl (on the first
# request) and libzip (on the first update package).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk, libayatana-appindicator3-1, libcurl4, libzip4")
include(CPack)

if(QV_BUILD_TESTS)
  # Makes the package from this build (no rebuild), unpacks it into a scratch root and starts the
  # unpacked program under Xvfb.
  add_test(NAME package COMMAND ${CMAKE_SOURCE_DIR}/tests/package/run.sh ${CMAKE_BINARY_DIR})
  # Alone: beside the parallel test builds of a CI machine it ran past 300 s, against 10 s on its
  # own; the steps print their times.
  set_tests_properties(package PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)
endif()

if(QV_BUILD_TESTS AND TARGET quenvara-assistant-e2e AND TARGET qv_x11_close)
  # The token protection with a real keyring daemon: the loopback program of the interface run
  # signs in, and its saved session survives a restart of the program and of the keyring;
  # processes that make the key at the same moment (qv_seal_token) keep one.
  add_test(NAME e2e_keyring
    COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/run.sh $<TARGET_FILE:quenvara-assistant-e2e>
            ${CMAKE_BINARY_DIR}/e2e-keyring-screenshots ${CMAKE_BINARY_DIR}/ui-dist-e2e $<TARGET_FILE:qv_x11_close>)
  set_tests_properties(e2e_keyring PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE
    ENVIRONMENT "QV_E2E_FILES=keyring.test.mjs;QV_E2E_KEYRING=1;QV_FAKE_GATEWAY_PORT=${QV_E2E_GATEWAY_PORT};QV_SEAL_HELPER=$<TARGET_FILE:qv_seal_token>")
endif()
