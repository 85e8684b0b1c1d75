# The desktop front-end: the application shell and the front-end object,
# written against Win32 names. On Windows they build against the system's
# headers and SDL2; elsewhere against our Win32 subset in platform/.
if(WIN32)
  find_package(SDL2 REQUIRED)
  # The shell defines WinMain itself, so SDL2main is not linked.
  set(VEMLO_FRONTEND_PLATFORM SDL2::SDL2 comdlg32 shlwapi)
  set(VEMLO_FRONTEND_MAIN "")
else()
  # What GTK and SDL2 need on a bare X server (no session bus, no
  # accessibility bus, no sound device, no desktop's file system daemons):
  # the environment of every GUI test. The end-to-end test gets it from
  # CTest; test programs that run the layer in-process set it themselves
  # (win32_testing::Start). Each also gets a home of its own, made per run.
  set(VEMLO_GUI_TEST_ENVIRONMENT
      GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 SDL_AUDIODRIVER=dummy GIO_USE_VFS=local ASAN_OPTIONS=detect_leaks=0)
  add_subdirectory(platform)
  set(VEMLO_FRONTEND_PLATFORM vemlo_platform)
  set(VEMLO_FRONTEND_MAIN vemlo_platform_main)
endif()

# Compiled once, linked into the program and into the front-end tests.
add_library(vemlo_frontend OBJECT src/WinMain.cpp src/GameBoyWindows.cpp)
target_link_libraries(vemlo_frontend PUBLIC vemlo_core ${VEMLO_FRONTEND_PLATFORM} PRIVATE vemlo_warnings)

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
