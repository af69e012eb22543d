# libFuzzer drivers for every reader of outside input (tests/fuzz/fuzz_*.cpp). Built by the
# `fuzz` preset, which compiles the whole tree with clang, AddressSanitizer and UBSan;
# scripts/fuzz.sh runs them.
option(QV_FUZZ "Build the libFuzzer drivers (clang only)" OFF)
if(QV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QV_FUZZ needs clang (use the fuzz preset)")
  endif()
  file(GLOB QV_FUZZ_DRIVERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_*.cpp)
  foreach(driver IN LISTS QV_FUZZ_DRIVERS)
    get_filename_component(name ${driver} NAME_WE)
    add_executable(${name} ${driver})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz)
    target_link_libraries(${name} PRIVATE qv_app qv_update_settings qv_tomlplusplus)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endforeach()
endif()
