# The web build (emcmake, preset "web"): the library and the launcher as one WebAssembly main
# module, the demo's hot-update code as side modules, and the page, all under build/web/.
# The dependencies come from scripts/web-deps.sh (Debian's source packages built for wasm).
set(WEB_DEPS ${CMAKE_SOURCE_DIR}/build/web-deps CACHE PATH "output of scripts/web-deps.sh")
if(NOT EXISTS ${WEB_DEPS}/.done)
  message(FATAL_ERROR "the web dependencies are missing in ${WEB_DEPS}; run ./run web-build")
endif()
set(WEB_SITE ${CMAKE_BINARY_DIR}/site)

# Flags every object of the main module and the side modules shares: the side modules must be
# built with the same exception and tail-call features, and everything must be position independent.
set(WEB_FLAGS -fPIC -fwasm-exceptions -mtail-call)
# The coroutine types come from the experimental header (cmake/web/include/coroutine).
add_compile_options(${WEB_FLAGS} -Wall -Wextra -fno-fast-math -ffp-contract=off -Wno-deprecated-experimental-coroutine)
add_compile_definitions(FMT_HEADER_ONLY)
include_directories(SYSTEM ${CMAKE_SOURCE_DIR}/cmake/web/include ${WEB_DEPS}/headers ${WEB_DEPS}/prefix/include)

file(GLOB_RECURSE LAUNCHER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
# Native backends the browser replaces (src/engine/platform-web).
list(FILTER LAUNCHER_SOURCES EXCLUDE REGEX
  "/src/engine/(web/WebRequest|web/FileTransfer|web/CurlCore|web/TransferThreads|hotcode/HotCode)\\.cpp$")
add_library(liblauncher STATIC ${LAUNCHER_SOURCES})
target_include_directories(liblauncher PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(liblauncher PUBLIC ${WEB_DEPS}/prefix/lib/libpcre2-8.a
  ${WEB_DEPS}/prefix/lib/libcrypto.a ${WEB_DEPS}/prefix/lib/libz.a)
target_compile_definitions(liblauncher PUBLIC PCRE2_STATIC)

# The app folder built into the module: the demo's, with the central server at the page's own
# origin (the devserver serves the page, the central server and the packages).
set(WEB_APP ${CMAKE_BINARY_DIR}/app)
file(GLOB_RECURSE WEB_APP_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/demo/app/*)
add_custom_command(OUTPUT ${WEB_APP}/resources/Config.json
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${WEB_APP}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/demo/app ${WEB_APP}
  COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/web-app.py ${WEB_APP}/resources/Config.json
  DEPENDS ${WEB_APP_FILES} ${CMAKE_SOURCE_DIR}/scripts/web-app.py
  COMMENT "web app folder")
add_custom_target(web_app DEPENDS ${WEB_APP}/resources/Config.json)

set(WEB_LINK_FLAGS ${WEB_FLAGS} -O2 -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=64MB -sENVIRONMENT=web
  -sTOTAL_STACK=1MB)


# The demo's hot-update code as side modules (<build>/demo/hotcode/, as natively), resolved
# against the main module and each other when the launcher loads them.
set(DEMO_HOTCODE_DIR ${CMAKE_BINARY_DIR}/demo/hotcode)
function(web_side_module target name source)
  add_executable(${target} ${source})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_options(${target} PRIVATE ${WEB_FLAGS} -O2 -sSIDE_MODULE=1)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} SUFFIX ".dll"
    RUNTIME_OUTPUT_DIRECTORY ${DEMO_HOTCODE_DIR})
endfunction()
web_side_module(demo_corelib CoreLib ${CMAKE_SOURCE_DIR}/demo/hotcode/CoreLib.cpp)
web_side_module(demo_hotfix HotfixBaseCode ${CMAKE_SOURCE_DIR}/demo/hotcode/DemoEntry.cpp)

# The launcher: the main module, with every object of the library (the templates name components
# that the launcher itself never does). It exports only what the code images import (a smaller
# module and page: every export costs a JavaScript wrapper), and the page's entry points.
set(WEB_EXPORTS ${CMAKE_BINARY_DIR}/exports.json)
set(WEB_ENTRY_POINTS main,launcher_call,launcher_set_screen,launcher_click,launcher_fetch_arrived,launcher_fetch_received,malloc,free)
add_custom_command(OUTPUT ${WEB_EXPORTS}
  COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/web-exports.py ${WEB_EXPORTS} ${WEB_ENTRY_POINTS}
    $<TARGET_FILE:demo_corelib> $<TARGET_FILE:demo_hotfix>
  DEPENDS demo_corelib demo_hotfix ${CMAKE_SOURCE_DIR}/scripts/web-exports.py
  COMMENT "main module exports")
add_custom_target(web_exports DEPENDS ${WEB_EXPORTS})
add_executable(launcher ${CMAKE_SOURCE_DIR}/web/main.cpp)
add_dependencies(launcher web_app web_exports)
target_link_libraries(launcher PRIVATE -Wl,--whole-archive liblauncher -Wl,--no-whole-archive)
target_link_options(launcher PRIVATE ${WEB_LINK_FLAGS} -sMAIN_MODULE=2
  "-sEXPORTED_FUNCTIONS=@${WEB_EXPORTS}"
  "-sDEFAULT_LIBRARY_FUNCS_TO_INCLUDE=@${CMAKE_SOURCE_DIR}/cmake/web/library-funcs.json"
  "-sEXPORTED_RUNTIME_METHODS=ccall,cwrap,UTF8ToString"
  "SHELL:--embed-file ${WEB_APP}@/app")
set_target_properties(launcher PROPERTIES SUFFIX ".js" RUNTIME_OUTPUT_DIRECTORY ${WEB_SITE}
  LINK_DEPENDS "${WEB_APP}/resources/Config.json;${WEB_EXPORTS}")

# The page.
file(GLOB WEB_PAGE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/page/*)
foreach(f ${WEB_PAGE_FILES})
  get_filename_component(n ${f} NAME)
  configure_file(${f} ${WEB_SITE}/${n} COPYONLY)
endforeach()
