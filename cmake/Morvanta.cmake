# Each library exports its own folder's headers and nothing else: they are linked one by
# one into <build>/exports/<target>/<folder>/, the library's only include root. A library
# therefore sees its own headers and those of the libraries it declares (and theirs), so an
# include that crosses an undeclared boundary fails to compile; scripts/check-library-boundaries
# reports the same rule by file and line before anything is built.
function(morvanta_export_headers target scope)
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(root "${PROJECT_BINARY_DIR}/exports/${target}")
  # Rebuilt on every configure, so a removed header does not linger.
  file(REMOVE_RECURSE "${root}")
  file(MAKE_DIRECTORY "${root}/${folder}")
  file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  foreach(header ${headers})
    get_filename_component(name "${header}" NAME)
    file(CREATE_LINK "${header}" "${root}/${folder}/${name}" SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} "${root}")
endfunction()

# One static library per folder; its sources are every .cpp beside this file except
# the *Test.cpp files, which form the folder's single GoogleTest executable.
#   DEPENDS          libraries its headers need (seen by whoever depends on this one)
#   PRIVATE_DEPENDS  libraries only its .cpp files use
#   TEST_DEPENDS     libraries only its tests use (morvanta_testing is always there)
#   TEST_MAIN        a test-support library whose main() replaces GoogleTest's (one that
#                    must prepare the process before anything else runs)
#   TEST_TIMEOUT     seconds each of its tests may take, where CTest's default is too short
#                    on a busy machine
# scripts/check-library-boundaries reads these lists from the calls in the CMakeLists.txt files.
function(morvanta_library target)
  cmake_parse_arguments(ARG "" "TEST_TIMEOUT" "DEPENDS;PRIVATE_DEPENDS;TEST_DEPENDS;TEST_MAIN" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp")
  file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  # A program's entry point is built by morvanta_program, never into the library.
  list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/main.cpp")
  if(sources)
    add_library(${target} STATIC ${sources})
    morvanta_export_headers(${target} PUBLIC)
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
  elseif(headers)
    # Headers only (shared test fixtures, for instance).
    add_library(${target} INTERFACE)
    morvanta_export_headers(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${ARG_DEPENDS})
  else()
    # A folder whose first sources have not landed yet.
    return()
  endif()

  if(MORVANTA_BUILD_TESTS AND tests)
    add_executable(${target}_tests ${tests})
    if(ARG_TEST_MAIN)
      set(test_main ${ARG_TEST_MAIN})
    else()
      set(test_main GTest::gtest_main)
    endif()
    target_link_libraries(${target}_tests PRIVATE ${target} morvanta_testing ${ARG_TEST_DEPENDS}
                          GTest::gtest GTest::gmock ${test_main})
    # Building a test executable builds the helper programs it may launch.
    get_property(programs GLOBAL PROPERTY MORVANTA_TEST_PROGRAMS)
    if(programs)
      add_dependencies(${target}_tests ${programs})
    endif()
    # Tests find their helper programs in the testing build folder.
    target_compile_definitions(${target}_tests PRIVATE
                               MORVANTA_TEST_HELPER_DIR="${PROJECT_BINARY_DIR}/testing")
    set(timeout_property)
    if(ARG_TEST_TIMEOUT)
      set(timeout_property TIMEOUT ${ARG_TEST_TIMEOUT})
    endif()
    gtest_discover_tests(${target}_tests DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "MORVANTA_TEST_HELPER_DIR=${PROJECT_BINARY_DIR}/testing"
                                    ${timeout_property})
  endif()
endfunction()

# A program is a thin main.cpp over the folder's library, so everything it does is
# tested through that library.
function(morvanta_program target)
  cmake_parse_arguments(ARG "" "LIBRARY" "" ${ARGN})
  add_executable(${target} "${CMAKE_CURRENT_SOURCE_DIR}/main.cpp")
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARY})
  # A library that no linked object calls is not loaded at start-up: the guardian starts
  # with every sidecar, and ICU or libcrypto would cost it several milliseconds each.
  target_link_options(${target} PRIVATE "LINKER:--as-needed")
endfunction()

# The benchmarks of a folder form one executable: every .cpp beside this file. Like a
# library, it sees only the headers of its own folder and of what it declares, and
# scripts/check-library-boundaries reads these lists too. It may use test support
# (fixtures, helper programs), which it finds in the testing build folder.
#   DEPENDS  libraries its files include
function(morvanta_benchmark target)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_executable(${target} ${sources})
  morvanta_export_headers(${target} PRIVATE)
  target_link_libraries(${target} PRIVATE ${ARG_DEPENDS} benchmark::benchmark)
  get_property(programs GLOBAL PROPERTY MORVANTA_TEST_PROGRAMS)
  if(programs)
    add_dependencies(${target} ${programs})
  endif()
  target_compile_definitions(${target} PRIVATE
                             MORVANTA_TEST_HELPER_DIR="${PROJECT_BINARY_DIR}/testing")
endfunction()

# The build's application bundle, laid out as the running program looks for it
# (core/foundation/MainBundle.h): its Info.plist in Morvanta.app/Contents, the programs
# in Morvanta.app/Contents/MacOS, program data and helper programs (the guardian; the
# user adds Xray) in Morvanta.app/Contents/Resources.
set(MORVANTA_BUNDLE_DIR "${PROJECT_BINARY_DIR}/Morvanta.app")
set(MORVANTA_BUNDLE_CONTENTS_DIR "${MORVANTA_BUNDLE_DIR}/Contents")
set(MORVANTA_BUNDLE_PROGRAMS_DIR "${MORVANTA_BUNDLE_CONTENTS_DIR}/MacOS")
set(MORVANTA_BUNDLE_RESOURCES_DIR "${MORVANTA_BUNDLE_CONTENTS_DIR}/Resources")
# Morvanta's own identity, as core/foundation/MainBundle.h (kMainBundleIdentifier) and
# the update check read it back.
set(MORVANTA_BUNDLE_IDENTIFIER "io.github.lumenfold.morvanta")
set(MORVANTA_BUNDLE_EXECUTABLE "Morvanta")
set(MORVANTA_BUILD_NUMBER "1" CACHE STRING "The build number written to the bundle's Info.plist (CFBundleVersion)")
# The signed update feed (app/AppUpdateFeed.h), only when the build is given both its https
# address and the Base64 of its Ed25519 public key; without them the program never checks.
set(MORVANTA_UPDATE_FEED_URL "" CACHE STRING "The update feed's https address, or empty")
set(MORVANTA_UPDATE_PUBLIC_KEY "" CACHE STRING "Base64 of the update feed's Ed25519 public key, or empty")
set(MORVANTA_UPDATE_FEED_ENTRIES "")
if(MORVANTA_UPDATE_FEED_URL OR MORVANTA_UPDATE_PUBLIC_KEY)
  string(REPLACE "&" "&amp;" morvanta_feed "${MORVANTA_UPDATE_FEED_URL}")
  string(REPLACE "<" "&lt;" morvanta_feed "${morvanta_feed}")
  string(CONCAT MORVANTA_UPDATE_FEED_ENTRIES
         "\t<key>MorvantaUpdateFeedURL</key>\n\t<string>${morvanta_feed}</string>\n"
         "\t<key>MorvantaUpdatePublicKey</key>\n\t<string>${MORVANTA_UPDATE_PUBLIC_KEY}</string>\n")
endif()
configure_file("${PROJECT_SOURCE_DIR}/resources/Info.plist.in" "${MORVANTA_BUNDLE_CONTENTS_DIR}/Info.plist" @ONLY)

# Places `file` among the bundle resources under its own name, kept up to date by every
# build through the target `target`.
function(morvanta_bundle_resource target file)
  get_filename_component(name "${file}" NAME)
  set(placed "${MORVANTA_BUNDLE_RESOURCES_DIR}/${name}")
  add_custom_command(
    OUTPUT "${placed}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${MORVANTA_BUNDLE_RESOURCES_DIR}"
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${file}" "${placed}"
    DEPENDS "${file}"
    COMMENT "Placing ${name} among the bundle resources"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${placed}")
endfunction()

# Builds the program `target` straight into the bundle: `folder` is PROGRAMS (the main
# program, Contents/MacOS) or RESOURCES (a helper the main program starts,
# Contents/Resources).
function(morvanta_bundle_program target folder)
  if(folder STREQUAL "PROGRAMS")
    set(directory "${MORVANTA_BUNDLE_PROGRAMS_DIR}")
  elseif(folder STREQUAL "RESOURCES")
    set(directory "${MORVANTA_BUNDLE_RESOURCES_DIR}")
  else()
    message(FATAL_ERROR "morvanta_bundle_program: unknown bundle folder ${folder}")
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${directory}")
endfunction()
