# The application context's build steps: the static configuration and the
# access data from config/, the page build, and the compressed page asset
# table, all turned into the C++ sources of korvane_context_data.

find_program(KORVANE_NODE node REQUIRED)
set(KORVANE_CONFIG_DIR ${CMAKE_SOURCE_DIR}/config)
set(KORVANE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
if(KORVANE_WINDOWS)
  set(korvane_platform windows)
else()
  set(korvane_platform linux)
endif()

# --- static configuration and access data -----------------------------------
add_custom_command(
  OUTPUT ${KORVANE_GENERATED_DIR}/app_config_data.h ${KORVANE_GENERATED_DIR}/app_config_data.cpp
  COMMAND ${KORVANE_NODE} ${CMAKE_SOURCE_DIR}/cmake/generate_app_config.mjs
          ${KORVANE_CONFIG_DIR} ${korvane_platform} ${KORVANE_GENERATED_DIR}
  DEPENDS ${KORVANE_CONFIG_DIR}/shell.json ${KORVANE_CONFIG_DIR}/access.json
          ${KORVANE_CONFIG_DIR}/icons/128x128.png
          ${CMAKE_SOURCE_DIR}/cmake/generate_app_config.mjs ${CMAKE_SOURCE_DIR}/cmake/cpp_literals.mjs
          ${CMAKE_SOURCE_DIR}/cmake/png_rgba.mjs
  COMMENT "Generating the static shell configuration"
  VERBATIM)

# --- page build ---------------------------------------------------------------
# The output folder is named in the configuration, relative to config/.
file(READ ${KORVANE_CONFIG_DIR}/shell.json korvane_shell_json)
string(JSON korvane_page_out GET "${korvane_shell_json}" build pageBuildOutput)
get_filename_component(KORVANE_PAGE_BUILD_DIR ${KORVANE_CONFIG_DIR}/${korvane_page_out} ABSOLUTE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KORVANE_CONFIG_DIR}/shell.json)

if(NOT EXISTS ${CMAKE_SOURCE_DIR}/pages/node_modules/esbuild)
  message(FATAL_ERROR "The page build needs its npm packages: run `npm ci` in pages/ (scripts/setup.sh does).")
endif()
file(GLOB_RECURSE korvane_page_sources CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/pages/shared/*
  ${CMAKE_SOURCE_DIR}/pages/control/*
  ${CMAKE_SOURCE_DIR}/pages/wallpaper/*)
list(FILTER korvane_page_sources EXCLUDE REGEX "\\.test\\.tsx?$")
set(korvane_page_files index.html control.js control.css wallpaper.html wallpaper.js wallpaper.css)
list(TRANSFORM korvane_page_files PREPEND ${KORVANE_PAGE_BUILD_DIR}/ OUTPUT_VARIABLE korvane_page_outputs)
add_custom_command(
  OUTPUT ${korvane_page_outputs}
  COMMAND ${CMAKE_COMMAND} -E env KORVANE_PAGES_OUT=${KORVANE_PAGE_BUILD_DIR} ${KORVANE_NODE} build.mjs
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/pages
  DEPENDS ${korvane_page_sources} ${CMAKE_SOURCE_DIR}/pages/build.mjs ${CMAKE_SOURCE_DIR}/pages/package.json
          ${CMAKE_SOURCE_DIR}/pages/package-lock.json
  COMMENT "Building the pages"
  VERBATIM)

# --- page asset table -----------------------------------------------------------
# The scripts the shell places into every page; their CSP hashes are taken
# from the same bytes that are embedded.
set(korvane_bootstrap_scripts ${CMAKE_SOURCE_DIR}/src/shell/bridge/page.js)
add_custom_command(
  OUTPUT ${KORVANE_GENERATED_DIR}/page_assets_data.cpp
  COMMAND ${KORVANE_NODE} ${CMAKE_SOURCE_DIR}/cmake/generate_page_assets.mjs
          ${KORVANE_GENERATED_DIR}/page_assets_data.cpp ${KORVANE_PAGE_BUILD_DIR} ${korvane_page_files}
          -- ${korvane_bootstrap_scripts}
  DEPENDS ${korvane_page_outputs} ${korvane_bootstrap_scripts}
          ${CMAKE_SOURCE_DIR}/cmake/generate_page_assets.mjs ${CMAKE_SOURCE_DIR}/cmake/cpp_literals.mjs
  COMMENT "Compressing the page assets"
  VERBATIM)

# The generated data is a library of its own, so its generation steps depend
# on nothing that links korvane_core.
add_library(korvane_context_data STATIC
  ${KORVANE_GENERATED_DIR}/app_config_data.cpp ${KORVANE_GENERATED_DIR}/page_assets_data.cpp)
target_include_directories(korvane_context_data PUBLIC ${CMAKE_SOURCE_DIR}/src ${KORVANE_GENERATED_DIR})
target_link_libraries(korvane_context_data PUBLIC korvane_json)

# --- Windows resources of the client -----------------------------------------
# The client program itself needs the WebView2 SDK and is not built here; its
# resources are, so the version block, icon group and manifest are checked, and
# a test program carries them to load the icon from the resource.
if(KORVANE_WINDOWS)
  enable_language(RC)
  set(korvane_client_rc ${KORVANE_CONFIG_DIR}/windows/korvane-desktop.rc)
  set_source_files_properties(${korvane_client_rc} PROPERTIES OBJECT_DEPENDS
    "${KORVANE_CONFIG_DIR}/windows/version.rc;${KORVANE_CONFIG_DIR}/windows/icon.rc;${KORVANE_CONFIG_DIR}/icons/icon.ico;${KORVANE_CONFIG_DIR}/windows/korvane-desktop.exe.manifest")
  add_library(korvane_desktop_resources OBJECT ${korvane_client_rc})
  target_include_directories(korvane_desktop_resources PRIVATE ${KORVANE_CONFIG_DIR}/windows)
endif()
