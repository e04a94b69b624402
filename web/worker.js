// The program in the page's worker (linked in ahead of the program as its
// --pre-js). The page sends {type: 'run', arguments} once, then typed lines
// as {type: 'input', bytes} and the end of input as {type: 'end'}; the
// worker sends what the program writes ({type: 'output', stream, bytes}),
// the program's own bytes of standard output ({type: 'program', bytes}),
// and how the run ended ({type: 'exit', status} or {type: 'abort', what}).
// A run is one worker: the page starts a new one to run again.

Module['noInitialRun'] = true;
// The name the error report gives the program, as the native one's.
Module['thisProgram'] = 'powersum';

// Names of its own: the runtime that follows declares its own globals.
var typed = [];  // bytes typed and not yet read
var typingEnded = false;
var wakeReader = null;

function wakeTheReader() {
  if (wakeReader) {
    var wake = wakeReader;
    wakeReader = null;
    wake();
  }
}

// The program's read found nothing (EAGAIN): its wait (platform/web)
// sleeps until the page sends more.
Module['waitForInput'] = function () {
  return new Promise(function (resolve) {
    wakeReader = resolve;
  });
};

Module['programBytes'] = function (bytes) {
  postMessage({type: 'program', bytes: bytes});
};

Module['onExit'] = function (status) {
  postMessage({type: 'exit', status: status});
};

Module['onAbort'] = function (what) {
  postMessage({type: 'abort', what: String(what)});
};

// Standard input, output and error as character devices of the page.
var kAgain = 6;  // the runtime's EAGAIN

function pageStreams() {
  var input = FS.makedev(64, 0);
  FS.registerDevice(input, {
    read: function (stream, buffer, offset, length) {
      if (typed.length === 0) {
        if (typingEnded) return 0;
        throw new FS.ErrnoError(kAgain);
      }
      var count = Math.min(length, typed.length);
      for (var i = 0; i < count; ++i) buffer[offset + i] = typed[i];
      typed = typed.slice(count);
      return count;
    },
  });
  [1, 2].forEach(function (fd) {
    FS.registerDevice(FS.makedev(64, fd), {
      write: function (stream, buffer, offset, length) {
        // The runtime hands over its signed view of memory.
        var bytes = Uint8Array.from(buffer.subarray(offset, offset + length));
        postMessage({type: 'output', stream: fd, bytes: bytes});
        return length;
      },
    });
  });
  FS.mkdev('/dev/page-input', input);
  FS.mkdev('/dev/page-output', FS.makedev(64, 1));
  FS.mkdev('/dev/page-error', FS.makedev(64, 2));
  for (var fd = 0; fd < 3; ++fd) FS.close(FS.getStream(fd));
  // Opened in order, each takes the lowest free descriptor: 0, 1, 2.
  FS.open('/dev/page-input', 'r');
  FS.open('/dev/page-output', 'w');
  FS.open('/dev/page-error', 'w');
}

var runtimeReady = false;
var pendingRun = null;

function startProgram(args) {
  pageStreams();
  try {
    callMain(args);
  } catch (e) {
    // The run's end (exit) reaches the page through onExit.
  }
}

Module['onRuntimeInitialized'] = function () {
  runtimeReady = true;
  if (pendingRun) startProgram(pendingRun);
};

onmessage = function (event) {
  var message = event.data;
  if (message.type === 'run') {
    if (runtimeReady) {
      startProgram(message.arguments);
    } else {
      pendingRun = message.arguments;
    }
  } else if (message.type === 'input') {
    for (var i = 0; i < message.bytes.length; ++i) typed.push(message.bytes[i]);
    wakeTheReader();
  } else if (message.type === 'end') {
    typingEnded = true;
    wakeTheReader();
  }
};
