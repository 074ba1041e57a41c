# A driver of real WebKitGTK windows showing the embedded wallpaper page, for
# the page tests (pages/test/poster-fit.webkit.test.ts); not a test itself.
if(KORVANE_WINDOWS OR NOT TARGET korvane_shell_gtk)
  return()
endif()
add_executable(korvane_poster_window ${CMAKE_SOURCE_DIR}/tests/tools/poster_window.cpp)
target_link_libraries(korvane_poster_window PRIVATE korvane_shell_gtk)
target_compile_options(korvane_poster_window PRIVATE ${KORVANE_WARNINGS})
