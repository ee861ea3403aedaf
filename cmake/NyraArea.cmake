# One static library per area folder of engine/.  Sources are globbed so that adding a
# file needs no edit here: every .cpp under engine/<area>/ belongs to nyra_<area>.
# Public headers sit directly in engine/<area>/, the implementation under private/;
# includes name the area first: #include "core/Log.h".
set(NYRA_ENGINE_ROOT ${CMAKE_SOURCE_DIR}/engine)

function(nyra_add_area AREA)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;PCH;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(dir ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${dir}/")
  endforeach()
  if(NOT sources)
    add_library(nyra_${AREA} INTERFACE)
    target_include_directories(nyra_${AREA} INTERFACE ${NYRA_ENGINE_ROOT})
    target_link_libraries(nyra_${AREA} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(nyra_${AREA} STATIC ${sources})
  target_include_directories(nyra_${AREA} PUBLIC ${NYRA_ENGINE_ROOT})
  target_link_libraries(nyra_${AREA} PUBLIC ${ARG_DEPS} PRIVATE nyra_warnings ${ARG_PRIVATE_DEPS})
  if(ARG_PCH)
    target_precompile_headers(nyra_${AREA} PRIVATE ${ARG_PCH})
  endif()
endfunction()

# One GoogleTest executable per area: every .cpp under tests/<area>/ unless SOURCES names them.
# NAME gives a second executable of an area its own name (nyra_<NAME>_tests); LABELS adds
# CTest labels beside the area's (tests that need the GPU carry "gpu"); PRIVATE_DISPLAY runs each
# test on an X server of its own.
function(nyra_add_area_tests AREA)
  cmake_parse_arguments(ARG "PRIVATE_DISPLAY" "TIMEOUT;NAME" "DEPS;LABELS;SOURCES" ${ARGN})
  if(NOT ARG_NAME)
    set(ARG_NAME ${AREA})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(nyra_${ARG_NAME}_tests ${ARG_SOURCES})
  target_link_libraries(nyra_${ARG_NAME}_tests PRIVATE nyra_${AREA} ${ARG_DEPS} nyra_test_support
                        GTest::gtest GTest::gmock GTest::gtest_main nyra_warnings)
  target_compile_definitions(nyra_${ARG_NAME}_tests PRIVATE
    NYRA_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    NYRA_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
  # PRIVATE_DISPLAY: each test runs on an X server of its own (tools/private-display.sh).
  if(ARG_PRIVATE_DISPLAY)
    set_property(TARGET nyra_${ARG_NAME}_tests PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tools/private-display.sh)
  endif()
  gtest_discover_tests(nyra_${ARG_NAME}_tests
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  # NOTE: a list of labels does not survive gtest_discover_tests' PROPERTIES (only the first
  # would stick), so the labels are set by a file CTest reads after the discovered tests.
  set(labels ${AREA} ${ARG_LABELS})
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/nyra_${ARG_NAME}_tests_labels.cmake)
  file(WRITE ${labels_file}
    "if(DEFINED nyra_${ARG_NAME}_tests_TESTS)\n"
    "  set_tests_properties(\${nyra_${ARG_NAME}_tests_TESTS} PROPERTIES LABELS \"${labels}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()
