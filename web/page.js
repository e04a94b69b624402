'use strict';
// The page: the program's dialogue in a terminal (xterm.js, its DOM
// renderer, so that the screen's text is in the page), the program itself in
// a worker (powersum_worker.js), so that a long sum leaves the page free. The
// typed line is edited here, as a console edits it, and handed to the
// program when Enter is pressed, ending in CR LF as a console hands it over.
(function () {
  // A line feed alone moves to the next line's start, as a terminal shows
  // the one-shot results' lines.
  const terminal = new Terminal({cols: 100, rows: 30, scrollback: 1000, convertEol: true});
  terminal.open(document.getElementById('terminal'));
  const statusLine = document.getElementById('status');
  const argumentsField = document.getElementById('arguments');
  const download = document.getElementById('download');
  const encoder = new TextEncoder();

  let worker = null;
  let running = false;
  let line = '';        // the line being typed
  let written = [];     // the program's own bytes of standard output

  // Whether a character takes two cells of the terminal (East Asian wide
  // and full-width forms), as backspace must then clear two.
  function isWide(character) {
    const c = character.codePointAt(0);
    return (c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0xa4cf) ||
        (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff) ||
        (c >= 0xfe30 && c <= 0xfe4f) || (c >= 0xff00 && c <= 0xff60) ||
        (c >= 0xffe0 && c <= 0xffe6) || c >= 0x20000;
  }

  function offerDownload() {
    if (download.href) URL.revokeObjectURL(download.href);
    download.href = URL.createObjectURL(new Blob(written, {type: 'application/octet-stream'}));
    download.hidden = false;
  }

  function ended(text) {
    running = false;
    statusLine.textContent = text + ' Press Run to run it again.';
    offerDownload();
    if (worker) worker.terminate();
    worker = null;
  }

  function start() {
    if (worker) worker.terminate();
    terminal.reset();
    line = '';
    written = [];
    download.hidden = true;
    const words = argumentsField.value.trim();
    const args = ['--encoding=utf-8'].concat(words === '' ? [] : words.split(/\s+/));
    worker = new Worker('powersum_worker.js');
    worker.onmessage = function (event) {
      const message = event.data;
      if (message.type === 'output') {
        terminal.write(message.bytes);
      } else if (message.type === 'program') {
        written.push(message.bytes);
      } else if (message.type === 'exit') {
        // The last output is written before the status is shown.
        terminal.write('', function () { ended('Exit status ' + message.status + '.'); });
      } else if (message.type === 'abort') {
        terminal.write('', function () { ended('Ended by the runtime: ' + message.what); });
      }
    };
    worker.onerror = function (event) {
      ended('The program could not run: ' + event.message);
    };
    running = true;
    statusLine.textContent = 'Running.';
    worker.postMessage({type: 'run', arguments: args});
    terminal.focus();
  }

  function type(data) {
    if (!running || data.startsWith('\x1b')) return;  // no keys with escape sequences
    for (const character of data) {
      if (character === '\r') {
        terminal.write('\r\n');
        worker.postMessage({type: 'input', bytes: encoder.encode(line + '\r\n')});
        line = '';
      } else if (character === '\x7f' || character === '\b') {
        if (line === '') continue;
        const last = Array.from(line).pop();
        line = line.slice(0, line.length - last.length);
        terminal.write(isWide(last) ? '\b\b  \b\b' : '\b \b');
      } else if (character === '\x04') {
        if (line === '') worker.postMessage({type: 'end'});  // Ctrl+D: the end of input
      } else if (character === '\x03') {
        terminal.write('^C\r\n');
        ended('Stopped.');
      } else if (character >= ' ') {
        line += character;
        terminal.write(character);
      }
    }
  }

  terminal.onData(type);
  document.getElementById('run-form').addEventListener('submit', function (event) {
    event.preventDefault();
    start();
  });
  start();
})();
