# Builds the interface: npm ci when the installed packages are missing or older than the lock
# file, then the production build into OUT_DIR. Run by the build (cmake -P).
if(NOT EXISTS "${UI_DIR}/node_modules/.package-lock.json"
   OR "${UI_DIR}/package-lock.json" IS_NEWER_THAN "${UI_DIR}/node_modules/.package-lock.json")
  message(STATUS "Installing the interface's packages (npm ci)")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
                  WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR} (exit ${rc})")
  endif()
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env
          "QV_DEFAULT_BASE_URL=${DEFAULT_BASE_URL}" "QV_SERVICE_DOMAIN=${SERVICE_DOMAIN}"
          "${NPM}" run build -- --outDir "${OUT_DIR}" --emptyOutDir
  WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the interface build failed (npm run build in ${UI_DIR}, exit ${rc})")
endif()
file(TOUCH "${STAMP}")
