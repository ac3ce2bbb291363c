# ob_module(<target> [DEPS ...]): a static library from every .c/.cpp of the current
# folder, except tests/, bench/ and a Qt layer in Quick/. Include paths start at the
# repository root.
function(ob_module target)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/(tests|bench|Quick)/")
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${M_DEPS})
  else()  # a module whose first source has not arrived yet
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()
endfunction()

# ob_tests(<module target> [DEPS ...]): one GoogleTest binary from tests/*.cpp.
# Tests run from the repository root with a private OMBRIX_HOME, and find the known-answer
# data in testdata/ through OB_TESTVECTORS_DIR. Their main (tests/support/TestMain.cpp) also
# points HOME and the XDG folders into the test home, so none touches the real home folder
# even when the program is started by hand.
function(ob_tests target)
  if(NOT OB_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "DEPS;ENV" ${ARGN})
  file(GLOB_RECURSE tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT tsrcs)
    return()
  endif()
  add_executable(${target}Tests ${tsrcs})
  target_link_libraries(${target}Tests PRIVATE ${target} ${T_DEPS} GTest::gmock OBTestMain)
  target_compile_definitions(${target}Tests PRIVATE
    OB_TESTVECTORS_DIR="${OB_TESTVECTORS_DIR}"
    OB_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(home ${CMAKE_BINARY_DIR}/test-home/${target})
  file(MAKE_DIRECTORY ${home})
  gtest_discover_tests(${target}Tests
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "OMBRIX_HOME=${home};XDG_DATA_HOME=${home}/xdg;${T_ENV}" TIMEOUT 900)
endfunction()

# ob_benchmark(<name> <sources...> DEPS ...): a Google Benchmark program (never a test).
function(ob_benchmark name)
  if(NOT OB_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "DEPS" ${ARGN})
  add_executable(${name} ${B_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark)
endfunction()

# ob_bundle_resources(<program target> CONFIG <template> [RESOURCES <files or folders>...]):
# writes the program's bundle configuration ("<program>.bundle.json", from a configure_file
# template) beside the program and copies its resources (string tables, client files) there.
function(ob_bundle_resources target)
  cmake_parse_arguments(R "" "CONFIG" "RESOURCES" ${ARGN})
  get_target_property(out_name ${target} OUTPUT_NAME)
  if(NOT out_name)
    set(out_name ${target})
  endif()
  set(dir $<TARGET_FILE_DIR:${target}>)
  configure_file(${R_CONFIG} ${CMAKE_CURRENT_BINARY_DIR}/${out_name}.bundle.json @ONLY)
  foreach(res ${R_RESOURCES})
    if(IS_DIRECTORY ${res})
      get_filename_component(name ${res} NAME)
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${res} ${dir}/${name})
    else()
      add_custom_command(TARGET ${target} POST_BUILD COMMAND ${CMAKE_COMMAND} -E copy_if_different ${res} ${dir})
    endif()
  endforeach()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_CURRENT_BINARY_DIR}/${out_name}.bundle.json ${dir}/${out_name}.bundle.json)
endfunction()
