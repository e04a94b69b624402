// The JavaScript side of the web platform (platform/web/runtime.h), linked
// into every WebAssembly program of the project as a JavaScript library.
mergeInto(LibraryManager.library, {
  powersum_wait_for_stream: function (fd) {
#if ASYNCIFY
    // The page's worker: the program sleeps, the worker's event loop runs,
    // and the page's next line for standard input wakes it.
    if (fd === 0 && Module['waitForInput']) {
      return Asyncify.handleSleep(function (wakeUp) {
        Module['waitForInput']().then(function () { wakeUp(); });
      });
    }
#endif
    // Node: a descriptor left non-blocking by whoever handed it over. Node
    // can wait for a descriptor only asynchronously; a short sleep and
    // another try are what a synchronous program can do.
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 10);
  },
  powersum_stream_kind: function (fd) {
    if (ENVIRONMENT_IS_NODE) {
      try {
        return require('fs').fstatSync(fd).isCharacterDevice() ? 1 : 2;
      } catch (e) {
        return 0;
      }
    }
    var stream = FS.getStream(fd);
    if (!stream) return 0;
    return FS.isChrdev(stream.node.mode) ? 1 : 2;
  },
  powersum_program_bytes: function (bytes, size) {
    if (Module['programBytes']) Module['programBytes'](HEAPU8.slice(bytes, bytes + size));
  },
  powersum_is_terminal: function (fd) {
    if (!ENVIRONMENT_IS_NODE) return 0;
    return require('tty').isatty(fd) ? 1 : 0;
  },
  powersum_program_path: function (out, capacity) {
    return stringToUTF8(thisProgram, out, capacity);
  },
});
