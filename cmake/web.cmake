# The WebAssembly build (the `web` preset, Debian's emscripten): the program
# for Node, build/web/powersum.js, and the page, build/web/site/.
#
# The program for Node reads and writes the real standard streams through
# Node's file system (NODERAWFS: without it the runtime reads no piped
# standard input), with the WebAssembly module inside the script
# (SINGLE_FILE: Node 20 cannot fetch a .wasm file beside it).
# The build is single-threaded (POWERSUM_HELPER_THREAD off in the preset).
# Its fast sum runs Highway's EMU128 target: the preset gives no -msimd128,
# since Highway 1.0.3's WASM target has no double-precision lanes, which the
# kernel counts in.
set(powersum_node_link_options -sNODERAWFS=1 -sSINGLE_FILE=1 -sEXIT_RUNTIME=1)
target_link_options(powersum PRIVATE ${powersum_node_link_options})

# The page: the same program in a worker, which the page's script starts
# for each run. The worker's program waits for typed lines with Asyncify
# (platform/web/runtime.js): a worker cannot block on the page's input
# without SharedArrayBuffer, which a page gets only from a server that sends
# cross-origin isolation headers, and a plain static server sends none.
set(powersum_site ${PROJECT_BINARY_DIR}/site)
add_executable(powersum_worker frame/main.cpp)
target_link_libraries(powersum_worker PRIVATE powersum_frame powersum_options)
set_target_properties(powersum_worker PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${powersum_site}
                                                 LINK_DEPENDS ${PROJECT_SOURCE_DIR}/web/worker.js)
target_link_options(
  powersum_worker PRIVATE -sENVIRONMENT=worker -sSINGLE_FILE=1 -sEXIT_RUNTIME=1 -sASYNCIFY=1
  "-sASYNCIFY_IMPORTS=['powersum_wait_for_stream']" "-sEXPORTED_RUNTIME_METHODS=['callMain']"
  "SHELL:--pre-js ${PROJECT_SOURCE_DIR}/web/worker.js")

# xterm.js for the page and puppeteer-core for its tests, as the lock file
# pins them, installed into the build folder: the page carries its own copy
# of xterm.js and needs no network once served.
find_program(POWERSUM_NPM npm REQUIRED)
set(powersum_npm ${PROJECT_BINARY_DIR}/npm)
set(powersum_npm_installed ${powersum_npm}/node_modules/.package-lock.json)
add_custom_command(
  OUTPUT ${powersum_npm_installed}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/web/package.json
          ${PROJECT_SOURCE_DIR}/web/package-lock.json ${powersum_npm}
  COMMAND ${POWERSUM_NPM} ci --prefix ${powersum_npm} --ignore-scripts --no-audit --no-fund
  DEPENDS ${PROJECT_SOURCE_DIR}/web/package.json ${PROJECT_SOURCE_DIR}/web/package-lock.json
  COMMENT "npm ci: the packages web/package-lock.json pins"
  VERBATIM)

set(powersum_xterm ${powersum_npm}/node_modules/@xterm/xterm)
set(powersum_page_files index.html page.js page.css)
set(powersum_site_files)
foreach(file IN LISTS powersum_page_files)
  list(APPEND powersum_site_files ${powersum_site}/${file})
  add_custom_command(OUTPUT ${powersum_site}/${file}
                     COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/web/${file} ${powersum_site}
                     DEPENDS ${PROJECT_SOURCE_DIR}/web/${file} VERBATIM)
endforeach()
add_custom_command(
  OUTPUT ${powersum_site}/xterm.js ${powersum_site}/xterm.css
  COMMAND ${CMAKE_COMMAND} -E copy ${powersum_xterm}/lib/xterm.js ${powersum_xterm}/css/xterm.css
          ${powersum_site}
  DEPENDS ${powersum_npm_installed}
  COMMENT "The page's copy of xterm.js"
  VERBATIM)
add_custom_target(powersum_site ALL DEPENDS ${powersum_site_files} ${powersum_site}/xterm.js
                                            ${powersum_site}/xterm.css powersum_worker)
