# One static library per folder; its sources are every .cpp beside this file except
# the *Test.cpp files, which form the folder's single GoogleTest executable.
function(morvanta_library target)
  cmake_parse_arguments(ARG "" "" "DEPENDS;TEST_DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp")
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  # A program's entry point is built by morvanta_program, never into the library.
  list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/main.cpp")
  if(NOT sources)
    # A folder whose first sources have not landed yet.
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})

  if(MORVANTA_BUILD_TESTS AND tests)
    add_executable(${target}_tests ${tests})
    target_link_libraries(${target}_tests PRIVATE ${target} morvanta_testing ${ARG_TEST_DEPENDS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    # Building a test executable builds the helper programs it may launch.
    get_property(programs GLOBAL PROPERTY MORVANTA_TEST_PROGRAMS)
    if(programs)
      add_dependencies(${target}_tests ${programs})
    endif()
    # Tests find their helper programs in the testing build folder.
    target_compile_definitions(${target}_tests PRIVATE
                               MORVANTA_TEST_HELPER_DIR="${PROJECT_BINARY_DIR}/testing")
    gtest_discover_tests(${target}_tests DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "MORVANTA_TEST_HELPER_DIR=${PROJECT_BINARY_DIR}/testing")
  endif()
endfunction()

# A program is a thin main.cpp over the folder's library, so everything it does is
# tested through that library.
function(morvanta_program target)
  cmake_parse_arguments(ARG "" "LIBRARY" "" ${ARGN})
  add_executable(${target} "${CMAKE_CURRENT_SOURCE_DIR}/main.cpp")
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARY})
endfunction()
