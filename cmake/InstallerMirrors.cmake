# The two addresses the installer hands to `npm i -g`: the npm registry and the Node.js
# distribution mirror. Both always go on the command line, so both must be plain https addresses.
# Without a value the registry is npm's own built-in default, read from npm with every user and
# global configuration file set aside, so a builder's private registry never ends up in the program.

# Build folders configured when both settings defaulted to empty still hold that empty default.
foreach(_qv_setting QV_NPM_REGISTRY QV_NODE_MIRROR)
  get_property(_qv_doc CACHE ${_qv_setting} PROPERTY HELPSTRING)
  if("${${_qv_setting}}" STREQUAL "" AND _qv_doc MATCHES "\\(empty: ")
    unset(${_qv_setting} CACHE)
  endif()
endforeach()

if(NOT DEFINED QV_NPM_REGISTRY)
  find_program(QV_NPM_FOR_DEFAULTS npm)
  if(NOT QV_NPM_FOR_DEFAULTS)
    message(FATAL_ERROR "QV_NPM_REGISTRY is not set and npm is not installed to tell its default registry; "
                        "configure with -DQV_NPM_REGISTRY=https://...")
  endif()
  set(_qv_empty_npmrc ${CMAKE_BINARY_DIR}/empty-npmrc)
  file(WRITE ${_qv_empty_npmrc} "")
  file(WRITE ${_qv_empty_npmrc}-global "")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=npm_config_registry --unset=NPM_CONFIG_REGISTRY
            ${QV_NPM_FOR_DEFAULTS} config get registry --userconfig=${_qv_empty_npmrc} --globalconfig=${_qv_empty_npmrc}-global
    OUTPUT_VARIABLE _qv_npm_default_registry OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _qv_npm_rc)
  if(NOT _qv_npm_rc EQUAL 0 OR _qv_npm_default_registry STREQUAL "")
    message(FATAL_ERROR "QV_NPM_REGISTRY is not set and `npm config get registry` failed; "
                        "configure with -DQV_NPM_REGISTRY=https://...")
  endif()
  set(QV_NPM_REGISTRY "${_qv_npm_default_registry}" CACHE STRING "npm registry handed to the installer (https)")
endif()
set(QV_NODE_MIRROR "https://nodejs.org/dist/" CACHE STRING "Node.js distribution address handed to npm as --disturl (https)")

# Same rule as the program's own check: https, a host, and no character that a command
# interpreter reads specially.
foreach(_qv_setting QV_NPM_REGISTRY QV_NODE_MIRROR)
  if(NOT "${${_qv_setting}}" MATCHES "^https://[A-Za-z0-9_~][A-Za-z0-9._~/:-]*$")
    message(FATAL_ERROR "${_qv_setting} must be an https address made of letters, digits and . _ ~ / : - "
                        "(got \"${${_qv_setting}}\")")
  endif()
endforeach()

if(QV_BUILD_TESTS)
  # A configure with an empty or non-https address stops with its message.
  foreach(_qv_case "QV_NPM_REGISTRY=" "QV_NODE_MIRROR=http://nodejs.example/dist/")
    string(REGEX REPLACE "=.*" "" _qv_name "${_qv_case}")
    add_test(NAME configure_refuses_${_qv_name}
      COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${CMAKE_BINARY_DIR}/configure-check-${_qv_name}
              -G ${CMAKE_GENERATOR} -D${_qv_case})
    set_tests_properties(configure_refuses_${_qv_name} PROPERTIES
      PASS_REGULAR_EXPRESSION "${_qv_name} must be an https address" TIMEOUT 120)
  endforeach()
endif()
