'use strict';
// The page in headless Chromium, driven by puppeteer-core: the screen's text
// against the native program's UTF-8 session, the error report and its exit
// status, one-shot arguments, the download of the program's own bytes, and
// the longest sum with the page free meanwhile. The page is served from the
// build folder by a server of the test's own; any other request fails the
// test, so the page needs nothing from elsewhere.
//
// Environment: POWERSUM_SITE (build/web/site), POWERSUM_NATIVE_PROGRAM (the
// native powersum), POWERSUM_CHROMIUM (default /usr/bin/chromium); NODE_PATH
// must reach puppeteer-core (build/web/npm/node_modules).
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const {after, before, test} = require('node:test');
const puppeteer = require('puppeteer-core');

const site = process.env.POWERSUM_SITE;
const native = process.env.POWERSUM_NATIVE_PROGRAM;
const chromium = process.env.POWERSUM_CHROMIUM || '/usr/bin/chromium';

const kTypes = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css'};

// The native program's bytes for `input`, in UTF-8 or its own Shift_JIS.
function nativeRun(input, args = ['--encoding=utf-8']) {
  const run = childProcess.spawnSync(native, args, {input});
  return {out: run.stdout, status: run.status};
}

// What a terminal shows of the native session: its UTF-8 output with each
// answer typed behind its prompt, and a line end after each.
function nativeScreen(answers) {
  const run = nativeRun(answers.map((answer) => answer + '\r\n').join(''));
  let text = run.out.toString('utf8');
  let at = 0;
  for (const answer of answers) {
    at = text.indexOf('] ? ', at);
    assert.notEqual(at, -1, `no prompt for the answer ${answer} in ${text}`);
    at += 4;
    text = text.slice(0, at) + answer + '\r\n' + text.slice(at);
    at += answer.length + 2;
  }
  return {screen: shown(text), status: run.status};
}

// Text as the screen shows it: lines without their trailing blanks, and no
// empty lines at the end.
function shown(text) {
  return text.replace(/\r\n/g, '\n').split('\n').map((line) => line.trimEnd()).join('\n')
      .replace(/\n+$/, '');
}

// The report's address digits differ between builds.
function masked(text) {
  return text.replace(/ の [0-9A-F]{8} で/g, ' の ######## で');
}

let server;
let origin;
let browser;
let profile;
const foreignRequests = [];

before(async () => {
  assert.ok(site && fs.existsSync(path.join(site, 'index.html')), `no page in ${site}`);
  assert.ok(native && fs.existsSync(native),
            `no native program at ${native} (build it: cmake --build --preset release)`);
  server = http.createServer((request, response) => {
    const file = path.join(site, path.normalize(decodeURIComponent(request.url.split('?')[0]))
                                     .replace(/^\/+$/, '/index.html'));
    fs.readFile(file, (error, bytes) => {
      if (error) {
        response.writeHead(404);
        response.end();
        return;
      }
      response.writeHead(200, {'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream'});
      response.end(bytes);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'powersum-chromium-'));
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync',
           `--user-data-dir=${profile}`],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  if (profile) fs.rmSync(profile, {recursive: true, force: true});
  assert.deepEqual(foreignRequests, [], 'the page asked for something beyond its own files');
});

// A fresh page, its program started (with `args` in the field, if any).
async function openPage(args) {
  const page = await browser.newPage();
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const url = request.url();
    if (url.startsWith(origin) || url.startsWith('blob:') || url.startsWith('data:')) {
      request.continue();
    } else {
      foreignRequests.push(url);
      request.abort();
    }
  });
  await page.goto(`${origin}/index.html`);
  await page.waitForSelector('.xterm-rows');
  if (args !== undefined) {
    await page.type('#arguments', args);
    await page.click('#run');
  }
  await page.click('#terminal');
  return page;
}

// The screen's text, row by row, as the page holds it.
function screen(page) {
  return page.$$eval('.xterm-rows > div', (rows) =>
    rows.map((row) => row.textContent.replace(/\u00a0/g, ' ').trimEnd()).join('\n')
        .replace(/\n+$/, ''));
}

function statusText(page) {
  return page.$eval('#status', (element) => element.textContent);
}

// Waits until the screen's last line is the `count`th prompt, waiting for
// its answer.
async function waitForPrompt(page, count) {
  await page.waitForFunction((count) => {
    const rows = Array.from(document.querySelectorAll('.xterm-rows > div'))
                     .map((row) => row.textContent.replace(/\u00a0/g, ' ').trimEnd())
                     .filter((row) => row !== '');
    const prompts = rows.filter((row) => row.includes('] ?')).length;
    return prompts === count && rows[rows.length - 1].endsWith('] ?');
  }, {}, count);
}

async function waitForEnd(page) {
  await page.waitForFunction(
      () => document.getElementById('status').textContent.startsWith('Exit status'), {timeout: 120000});
}

// Types each answer once its prompt waits.
async function answer(page, answers) {
  for (let i = 0; i < answers.length; ++i) {
    await waitForPrompt(page, i + 1);
    await page.keyboard.type(answers[i]);
    await page.keyboard.press('Enter');
  }
}

test('typed 2, 10, 0: the screen is the native UTF-8 session', async () => {
  const page = await openPage();
  await answer(page, ['2', '10', '0']);
  await waitForEnd(page);
  const expected = nativeScreen(['2', '10', '0']);
  assert.equal(await screen(page), expected.screen);
  assert.match(await statusText(page), /^Exit status 0\./);
  await page.close();
});

test('backspace takes back what was typed', async () => {
  const page = await openPage();
  await waitForPrompt(page, 1);
  await page.keyboard.type('3x');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');
  await page.keyboard.type('2');
  await page.keyboard.press('Enter');
  await waitForPrompt(page, 2);
  await page.keyboard.type('10');
  await page.keyboard.press('Enter');
  await waitForPrompt(page, 3);
  await page.keyboard.type('0');
  await page.keyboard.press('Enter');
  await waitForEnd(page);
  assert.equal(await screen(page), nativeScreen(['2', '10', '0']).screen);
  await page.close();
});

test('a word as the exponent: the error report, and exit status 1', async () => {
  const page = await openPage();
  await answer(page, ['abc']);
  await waitForEnd(page);
  const expected = nativeScreen(['abc']);
  assert.equal(expected.status, 1);
  assert.equal(masked(await screen(page)), masked(expected.screen));
  assert.match(await screen(page), /EInOutError/);
  assert.match(await statusText(page), /^Exit status 1\./);
  await page.close();
});

test('one-shot arguments give the lines of the native program', async () => {
  const page = await openPage('2 10 3 100');
  await waitForEnd(page);
  const expected = nativeRun('', ['2', '10', '3', '100']);
  assert.equal(await screen(page), shown(expected.out.toString('utf8')));
  assert.match(await statusText(page), /^Exit status 0\./);
  await page.close();
});

test('the download holds the native program\'s own Shift_JIS bytes', async () => {
  const page = await openPage();
  await answer(page, ['2', '10', '0']);
  await waitForEnd(page);
  await page.waitForSelector('#download:not([hidden])');
  const bytes = await page.$eval('#download', async (link) =>
    Array.from(new Uint8Array(await (await fetch(link.href)).arrayBuffer())));
  assert.deepEqual(Buffer.from(bytes), nativeRun('2\r\n10\r\n0\r\n', []).out);
  await page.close();
});

test('the longest sum finishes, and the page goes on meanwhile', async () => {
  const page = await openPage();
  // Animation frames counted from the moment the answer is sent until the
  // result line is on the screen: a page whose own thread ran the sum
  // would draw none in between.
  await page.evaluate(() => {
    window.framesDuringSum = null;
    window.countFrames = () => {
      window.framesDuringSum = 0;
      const frame = () => {
        if (document.querySelector('.xterm-rows').textContent.includes('＝')) return;
        ++window.framesDuringSum;
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    };
  });
  await answer(page, ['2']);
  await waitForPrompt(page, 2);
  await page.keyboard.type('2147483647');
  await page.evaluate(() => window.countFrames());
  await page.keyboard.press('Enter');
  await waitForPrompt(page, 3);
  const frames = await page.evaluate(() => window.framesDuringSum);
  await page.keyboard.type('0');
  await page.keyboard.press('Enter');
  await waitForEnd(page);
  assert.equal(await screen(page), nativeScreen(['2', '2147483647', '0']).screen);
  assert.ok(frames > 0, 'no frame was drawn while the sum ran');
  await page.close();
});
