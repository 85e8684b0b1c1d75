# The desktop front-end: the application shell and the front-end object,
# written against Win32 names. On Windows they build against the system's
# headers and SDL2; elsewhere against our Win32 subset in platform/.
if(WIN32)
  find_package(SDL2 REQUIRED)
  # The shell defines WinMain itself, so SDL2main is not linked.
  set(VEMLO_FRONTEND_PLATFORM SDL2::SDL2 comdlg32 shlwapi)
  set(VEMLO_FRONTEND_MAIN "")
else()
  add_subdirectory(platform)
  set(VEMLO_FRONTEND_PLATFORM vemlo_platform)
  set(VEMLO_FRONTEND_MAIN vemlo_platform_main)
endif()

# Compiled once, linked into the program and into the front-end tests.
add_library(vemlo_frontend OBJECT src/WinMain.cpp src/GameBoyWindows.cpp)
target_link_libraries(vemlo_frontend PUBLIC vemlo_core ${VEMLO_FRONTEND_PLATFORM})
target_compile_options(vemlo_frontend PRIVATE -Wall -Wextra)

add_executable(vemlo)
if(WIN32)
  set_target_properties(vemlo PROPERTIES WIN32_EXECUTABLE ON)
endif()
if(MINGW)
  # The compiler's runtime (libgcc, libstdc++, winpthreads) goes into the
  # program, which then needs only the DLLs of Windows itself.
  target_link_options(vemlo PRIVATE -static -static-libgcc -static-libstdc++)
endif()
target_link_libraries(vemlo PRIVATE vemlo_frontend ${VEMLO_FRONTEND_MAIN})

if(WIN32)
  return()
endif()

enable_testing()
if(NOT TARGET GTest::gtest)
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# Front-end tests drive the window procedure through the layer; each scenario
# runs in a child process of its own, in a temporary folder. They need an X
# display: each test program starts an Xvfb of its own through the layer's
# test controls (falling back to DISPLAY when it cannot), which also set up the
# environment GTK and SDL2 need without a desktop session.
set(VEMLO_FRONTEND_TEST_ENVIRONMENT
    "GSETTINGS_BACKEND=memory;NO_AT_BRIDGE=1;SDL_AUDIODRIVER=dummy;ASAN_OPTIONS=detect_leaks=0")
set(VEMLO_FRONTEND_TEST_WORK_DIR ${CMAKE_CURRENT_BINARY_DIR}/frontend-test-work)
file(MAKE_DIRECTORY ${VEMLO_FRONTEND_TEST_WORK_DIR})

file(GLOB VEMLO_FRONTEND_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS tests/frontend/support/*.cpp)
add_library(vemlo_frontend_test_support STATIC ${VEMLO_FRONTEND_TEST_SUPPORT_SOURCES})
target_include_directories(vemlo_frontend_test_support PUBLIC tests/frontend/support)
target_link_libraries(vemlo_frontend_test_support PUBLIC vemlo_frontend vemlo_test_support GTest::gtest)
target_compile_options(vemlo_frontend_test_support PRIVATE -Wall -Wextra)

file(GLOB VEMLO_FRONTEND_TEST_SOURCES CONFIGURE_DEPENDS tests/frontend/test_*.cpp)
foreach(test_source ${VEMLO_FRONTEND_TEST_SOURCES})
  get_filename_component(test_name ${test_source} NAME_WE)
  add_executable(${test_name} ${test_source})
  target_link_libraries(${test_name} PRIVATE vemlo_frontend_test_support GTest::gtest_main)
  target_compile_options(${test_name} PRIVATE -Wall -Wextra)
  gtest_discover_tests(${test_name} DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${VEMLO_FRONTEND_TEST_WORK_DIR}
    PROPERTIES TIMEOUT 300
    # Screenshots go beside the executable, the same folder for every test
    # program here: one front-end test at a time.
    RESOURCE_LOCK vemlo_frontend_screenshots)
endforeach()

# The end-to-end test: the real program under X, driven through its menus,
# its file chooser and the keyboard.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME frontend_end_to_end
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/run_e2e.py $<TARGET_FILE:vemlo>)
set_tests_properties(frontend_end_to_end PROPERTIES TIMEOUT 300
  ENVIRONMENT "${VEMLO_FRONTEND_TEST_ENVIRONMENT}")
