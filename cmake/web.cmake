# The WebAssembly build (the `web` preset, Debian's emscripten): the program
# for Node, build/web/powersum.js, and the page, build/web/site/.
#
# The program for Node reads and writes the real standard streams through
# Node's file system (NODERAWFS: without it the runtime reads no piped
# standard input), with the WebAssembly module inside the script
# (SINGLE_FILE: Node 20 cannot fetch a .wasm file beside it).
set(powersum_node_link_options -sNODERAWFS=1 -sSINGLE_FILE=1 -sEXIT_RUNTIME=1)
target_link_options(powersum PRIVATE ${powersum_node_link_options})
