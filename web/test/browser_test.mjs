// Drives the page in headless Chromium (Debian's, through puppeteer-core)
// and checks it against the native tool, run the same way on the same file:
//   - the listing the page shows is the tool's standard output with
//     -O cp932, byte for byte, and its warnings are the tool's standard
//     error; every row of every table is the listing's line for the entry;
//   - the zip the page saves holds every file the tool wrote, under the
//     same path with the same SHA-256, and nothing else; non-ASCII names
//     carry the zip's UTF-8 flag; a file saved on its own is the tool's;
//   - the page makes no request beyond its own file, and its
//     Content-Security-Policy refuses a connection;
//   - it works with the keyboard alone, and at phone width nothing is wider
//     than the screen but the tables, which scroll.
// A screenshot of each page is kept. With --bench IMAGE it also times the
// page's run against the native tool's and reads the tab's peak memory.
//
//   node browser_test.mjs --page d88unpack.html --native d88unpack --out DIR
//        [--flat IMAGE] [--bench IMAGE] IMAGE...
import {execFileSync, spawnSync} from 'node:child_process';
import {createHash} from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';
import puppeteer from 'puppeteer-core';
import {unzipSync} from 'fflate';

const args = {images: []};
for (let i = 2; i < process.argv.length; ++i) {
  const a = process.argv[i];
  if (a.startsWith('--')) {
    args[a.slice(2)] = process.argv[++i];
  } else {
    args.images.push(a);
  }
}
const out = path.resolve(args.out || 'web-test');
fs.mkdirSync(out, {recursive: true});
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'd88web-'));
const pageUrl = pathToFileURL(path.resolve(args.page)).href;
const failures = [];
const fail = (what) => {
  failures.push(what);
  console.log('FAIL ' + what);
};
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// The native tool on IMAGE as the page runs it: in a directory of its own
// that holds the image under its name, with -O cp932. Returns its output and
// the files it wrote (path -> bytes), and its wall time.
function runNative(image, flat) {
  const dir = fs.mkdtempSync(path.join(scratch, 'native-'));
  const name = path.basename(image);
  fs.copyFileSync(image, path.join(dir, name));
  const argv = ['-O', 'cp932', ...(flat ? ['-d'] : []), '--', name];
  const started = process.hrtime.bigint();
  const run = spawnSync(path.resolve(args.native), argv, {cwd: dir, env: {...process.env, LC_ALL: 'C'}});
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  const files = new Map();
  const walk = (sub) => {
    for (const entry of fs.readdirSync(path.join(dir, sub), {withFileTypes: true})) {
      const rel = sub ? sub + '/' + entry.name : entry.name;
      if (entry.isDirectory()) {
        walk(rel);
      } else if (rel !== name) {
        files.set(rel, sha256(fs.readFileSync(path.join(dir, rel))));
      }
    }
  };
  walk('');
  fs.rmSync(dir, {recursive: true, force: true});
  return {status: run.status, stdout: run.stdout.toString('utf8'), stderr: run.stderr.toString('utf8'), files, ms};
}

// The zip's central directory: name, flags, and where the entry is.
function centralDirectory(zip) {
  const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  let end = zip.length - 22;
  while (end >= 0 && view.getUint32(end, true) !== 0x06054b50) {
    --end;
  }
  const count = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  const entries = [];
  for (let k = 0; k < count; ++k) {
    const flags = view.getUint16(at + 8, true);
    const nameLength = view.getUint16(at + 28, true);
    const extra = view.getUint16(at + 30, true);
    const comment = view.getUint16(at + 32, true);
    const nameBytes = zip.subarray(at + 46, at + 46 + nameLength);
    entries.push({name: new TextDecoder().decode(nameBytes), flags, ascii: nameBytes.every((b) => b < 0x80)});
    at += 46 + nameLength + extra + comment;
  }
  return entries;
}

async function waitForDownload(dir, before, timeout) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    const done = fs.readdirSync(dir).filter((f) => !before.has(f) && !f.endsWith('.crdownload'));
    if (done.length > 0) {
      const file = path.join(dir, done[0]);
      // Finished once its size stays put.
      const size = fs.statSync(file).size;
      await new Promise((r) => setTimeout(r, 100));
      if (fs.statSync(file).size === size) {
        return file;
      }
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('no download came');
}

// The page, fresh, with its requests and the policy's refusals recorded.
async function openPage(browser, downloads, width) {
  const page = await browser.newPage();
  await page.setViewport({width: width || 1100, height: 900});
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  page.on('pageerror', (error) => fail('page error: ' + error.message));
  page.on('console', (message) => {
    if (message.type() === 'error' && !/Content Security Policy|Refused to connect/.test(message.text())) {
      fail('console error: ' + message.text());
    }
  });
  await page.evaluateOnNewDocument(() => {
    window.cspRefusals = [];
    document.addEventListener('securitypolicyviolation', (e) => window.cspRefusals.push(e.violatedDirective));
  });
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads});
  await page.goto(pageUrl);
  return {page, requests};
}

async function waitForState(page, states, timeout) {
  await page.waitForFunction((s) => s.includes(document.body.dataset.state), {timeout: timeout || 120000}, states);
  return page.evaluate(() => document.body.dataset.state);
}

// What the page shows: the listing, the warnings, and each table's rows.
function shown(page) {
  return page.evaluate(() => ({
    listing: document.getElementById('listing').textContent,
    warnings: document.getElementById('warnings').textContent,
    rows: [...document.querySelectorAll('section.image tbody tr')].map((tr) =>
      [...tr.querySelectorAll('td')].slice(0, 4).map((td) => td.textContent)),
    status: document.getElementById('status').textContent,
    timing: window.d88unpackTiming,
  }));
}

// The listing's lines for the entries, as the table shows them.
function listingRows(listing) {
  const rows = [];
  const line = /^(.*?) *START:([0-9a-f]{2} [0-9a-f]{2}) {4}END:([0-9a-f]{2} [0-9a-f]{2}) {3}SIZE:([0-9a-f]+)$/;
  for (const text of listing.split('\n')) {
    const m = line.exec(text);
    if (m) {
      rows.push([m[1], m[2], m[3], m[4]]);
    }
  }
  return rows;
}

async function checkImage(browser, image, {flat = false, keyboard = false, phone = false, shot = null, single = false}) {
  const label = path.basename(image) + (flat ? ' -d' : '');
  const downloads = fs.mkdtempSync(path.join(scratch, 'dl-'));
  const native = runNative(image, flat);
  const {page, requests} = await openPage(browser, downloads, phone ? 390 : undefined);
  if (keyboard) {
    // Tab to the file field, Enter opens the chooser.
    let focused = '';
    for (let k = 0; k < 10 && focused !== 'file'; ++k) {
      await page.keyboard.press('Tab');
      focused = await page.evaluate(() => document.activeElement && document.activeElement.id);
    }
    if (focused !== 'file') {
      fail(`${label}: Tab never reached the file field`);
    }
    if (flat) {
      // On to the checkbox, Space ticks it, and back to the file field.
      await page.keyboard.press('Tab');
      if (await page.evaluate(() => document.activeElement.id) !== 'flat') {
        fail(`${label}: Tab after the file field is not the -d checkbox`);
      }
      await page.keyboard.press('Space');
      await page.keyboard.down('Shift');
      await page.keyboard.press('Tab');
      await page.keyboard.up('Shift');
    }
    // The driver starts catching the chooser asynchronously: a key pressed
    // before that opens nothing it sees, and is pressed again.
    let chooser = null;
    for (let attempt = 0; attempt < 3 && !chooser; ++attempt) {
      const waiting = page.waitForFileChooser({timeout: 3000}).catch(() => null);
      await new Promise((r) => setTimeout(r, 100));
      await page.keyboard.press('Enter');
      chooser = await waiting;
    }
    if (!chooser) {
      throw new Error(`${label}: Enter on the file field opened no chooser`);
    }
    await chooser.accept([path.resolve(image)]);
  } else {
    if (flat) {
      await page.click('#flat');
    }
    const input = await page.$('#file');
    await input.uploadFile(path.resolve(image));
  }
  if (await waitForState(page, ['done', 'error']) !== 'done') {
    fail(`${label}: the page did not finish: ${(await shown(page)).status}`);
    await page.close();
    return null;
  }
  // The tab's peak so far: the run and the page that shows it.
  const peakAfterRun = rendererPeakKiB(browser.process().pid);
  // Tables made on demand are made now, to be compared.
  await page.$$eval('button.show-files', (buttons) => buttons.forEach((b) => b.click()));
  const seen = await shown(page);
  if (seen.listing !== native.stdout) {
    fail(`${label}: the listing differs from the tool's\n--- page\n${seen.listing}\n--- tool\n${native.stdout}`);
  }
  if (seen.warnings !== native.stderr) {
    fail(`${label}: the warnings differ from the tool's\n--- page\n${seen.warnings}\n--- tool\n${native.stderr}`);
  }
  const expectedRows = listingRows(native.stdout).map((r) => [r[0], r[1], r[2], r[3]]);
  const tableRows = seen.rows.map((r) => [r[0], r[1], r[2], r[3].split(' ')[0]]);
  if (JSON.stringify(tableRows) !== JSON.stringify(expectedRows)) {
    fail(`${label}: the tables are not the listing's lines\n${JSON.stringify(tableRows)}\n${JSON.stringify(expectedRows)}`);
  }
  if (phone) {
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    if (overflow > 0) {
      fail(`${label}: at phone width the page is ${overflow} px wider than the screen`);
    }
  }
  if (shot) {
    // The whole page, unless it is too long for one picture.
    await page.screenshot({path: path.join(out, shot), fullPage: seen.rows.length < 200});
  }
  // Every file, as one zip.
  let zipMs = null;
  if (native.files.size > 0) {
    const before = new Set(fs.readdirSync(downloads));
    if (keyboard) {
      await page.focus('#zip');
      await page.keyboard.press('Enter');
    } else {
      await page.click('#zip');
    }
    const zipPath = await waitForDownload(downloads, before, 120000);
    zipMs = await page.evaluate(() => window.d88unpackZipTiming);
    const zip = new Uint8Array(fs.readFileSync(zipPath));
    const entries = centralDirectory(zip);
    for (const e of entries) {
      if (!e.ascii && !(e.flags & 0x800)) {
        fail(`${label}: ${e.name} lacks the zip's UTF-8 flag`);
      }
    }
    const unzipped = unzipSync(zip);
    const got = new Map(Object.entries(unzipped).map(([p, bytes]) => [p, sha256(bytes)]));
    const want = [...native.files.entries()].sort();
    const have = [...got.entries()].sort();
    if (JSON.stringify(have) !== JSON.stringify(want)) {
      const missing = want.filter(([p, h]) => got.get(p) !== h).map(([p]) => p);
      const extra = have.filter(([p, h]) => native.files.get(p) !== h).map(([p]) => p);
      fail(`${label}: the zip is not the tool's tree: differing or missing ${missing.slice(0, 5)}, extra ${extra.slice(0, 5)}`);
    }
    fs.rmSync(zipPath);
  } else if (!(await page.$eval('#zip', (b) => b.disabled))) {
    fail(`${label}: nothing was written, yet the zip can be saved`);
  }
  // One file on its own.
  if (single && native.files.size > 0) {
    const button = await page.$('button[data-path]');
    const wanted = await button.evaluate((b) => b.dataset.path);
    const before = new Set(fs.readdirSync(downloads));
    await button.click();
    const saved = await waitForDownload(downloads, before, 30000);
    if (sha256(fs.readFileSync(saved)) !== native.files.get(wanted)) {
      fail(`${label}: ${wanted} saved on its own is not the tool's`);
    }
  }
  const foreign = requests.filter((url) => !/^(file|blob|data):/.test(url));
  if (foreign.length > 0) {
    fail(`${label}: requests beyond the page: ${foreign.join(' ')}`);
  }
  const peakAfterZip = rendererPeakKiB(browser.process().pid);
  await page.close();
  fs.rmSync(downloads, {recursive: true, force: true});
  console.log(`ok ${label}: ${native.files.size} files`);
  return {seen, native, zipMs, peakAfterRun, peakAfterZip};
}

// The Content-Security-Policy holds: a connection is refused by it.
async function checkPolicy(browser) {
  const downloads = fs.mkdtempSync(path.join(scratch, 'dl-'));
  const {page} = await openPage(browser, downloads);
  const outcome = await page.evaluate(() =>
    fetch('http://127.0.0.1:9/').then(() => 'connected', () => 'refused'));
  await new Promise((r) => setTimeout(r, 200));
  const refusals = await page.evaluate(() => window.cspRefusals);
  if (outcome !== 'refused' || !refusals.includes('connect-src')) {
    fail(`the page's policy does not refuse connections (${outcome}, ${refusals})`);
  }
  await page.close();
}

// The tab's processes: the largest peak resident size of a renderer.
function processPeaks(browserPid) {
  const peaks = [];
  const queue = [String(browserPid)];
  while (queue.length > 0) {
    const pid = queue.shift();
    try {
      queue.push(...execFileSync('ps', ['-o', 'pid=', '--ppid', pid]).toString().split('\n').map((x) => x.trim()).filter(Boolean));
    } catch (e) {
      // no children
    }
    try {
      const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      const type = /--type=([a-z-]+)/.exec(cmdline);
      const hwm = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
      peaks.push({pid, type: type ? type[1] : 'browser', mib: hwm ? Math.round(Number(hwm[1]) / 1024) : 0});
    } catch (e) {
      // gone
    }
  }
  return peaks;
}

function rendererPeakKiB(browserPid) {
  let peak = 0;
  const children = execFileSync('ps', ['-o', 'pid=', '--ppid', String(browserPid)]).toString();
  const all = [];
  const queue = children.split('\n').map((s) => s.trim()).filter(Boolean);
  while (queue.length > 0) {
    const pid = queue.shift();
    all.push(pid);
    try {
      queue.push(...execFileSync('ps', ['-o', 'pid=', '--ppid', pid]).toString().split('\n').map((s) => s.trim()).filter(Boolean));
    } catch (e) {
      // no children
    }
  }
  for (const pid of all) {
    try {
      const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!cmdline.includes('--type=renderer') || cmdline.includes('--top-chrome-webui')) {
        continue;
      }
      const hwm = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
      peak = Math.max(peak, hwm ? Number(hwm[1]) : 0);
    } catch (e) {
      // gone
    }
  }
  return peak;
}

function launch() {
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      `--user-data-dir=${fs.mkdtempSync(path.join(scratch, 'profile-'))}`],
  });
}

const browser = await launch();
try {
  await checkPolicy(browser);
  let first = true;
  for (const image of args.images) {
    const base = path.basename(image).replace(/\.[^.]*$/, '');
    await checkImage(browser, image, {keyboard: first, single: true, shot: `page-${base}.png`});
    if (fs.statSync(image).size < (100 << 20)) {
      await checkImage(browser, image, {phone: true, shot: first ? `page-${base}-phone.png` : null});
    }
    first = false;
  }
  if (args.flat) {
    await checkImage(browser, args.flat, {flat: true, keyboard: true, shot: 'page-flat.png'});
  }
} finally {
  await browser.close();
}

// The page's time on IMAGE, from the file's arrival in the worker to the
// run's result back in the page, in a fresh page.
async function timePage(browser, image) {
  const downloads = fs.mkdtempSync(path.join(scratch, 'dl-'));
  const {page} = await openPage(browser, downloads);
  // The page makes the next run's module when it opens; the file comes after.
  await new Promise((r) => setTimeout(r, 500));
  await (await page.$('#file')).uploadFile(path.resolve(image));
  await waitForState(page, ['done', 'error']);
  const timing = await page.evaluate(() => window.d88unpackTiming);
  await page.close();
  fs.rmSync(downloads, {recursive: true, force: true});
  return timing;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

if (args.bench) {
  // A browser of its own, so that the renderer's peak is this run's: first
  // the whole check (zip included), then rounds that alternate the tool and
  // the page, timed.
  const bench = await launch();
  try {
    const result = await checkImage(bench, args.bench, {shot: 'page-bench.png'});
    console.log('peaks ' + JSON.stringify(processPeaks(bench.process().pid)));
    if (result) {
      const nativeMs = [result.native.ms];
      const pageTimings = [result.seen.timing];
      for (let round = 0; round < 4; ++round) {
        if (round % 2 === 0) {
          nativeMs.push(runNative(args.bench, false).ms);
          pageTimings.push(await timePage(bench, args.bench));
        } else {
          pageTimings.push(await timePage(bench, args.bench));
          nativeMs.push(runNative(args.bench, false).ms);
        }
      }
      const native = median(nativeMs);
      const total = median(pageTimings.map((t) => t.total));
      const summary = {
        rounds: nativeMs.length,
        native_ms: Math.round(native),
        page_ms: Math.round(total),
        ratio: Number((total / native).toFixed(2)),
        page_read_ms: Math.round(median(pageTimings.map((t) => t.read))),
        page_run_ms: Math.round(median(pageTimings.map((t) => t.run))),
        page_call_ms: Math.round(median(pageTimings.map((t) => t.call))),
        page_module_ms: Math.round(median(pageTimings.map((t) => t.module))),
        native_all_ms: nativeMs.map(Math.round),
        page_all_ms: pageTimings.map((t) => Math.round(t.total)),
        zip_ms: result.zipMs && Math.round(result.zipMs),
        tab_peak_after_run_mib: result && Number((result.peakAfterRun / 1024).toFixed(1)),
        tab_peak_with_every_table_and_zip_mib: result && Number((result.peakAfterZip / 1024).toFixed(1)),
        page_bytes: fs.statSync(args.page).size,
        page_gzip_bytes: (await import('node:zlib')).gzipSync(fs.readFileSync(args.page), {level: 9}).length,
      };
      console.log('bench ' + JSON.stringify(summary));
      fs.writeFileSync(path.join(out, 'bench.json'), JSON.stringify(summary, null, 2) + '\n');
      if (total > 3 * native) {
        fail(`the page took ${Math.round(total)} ms on ${path.basename(args.bench)}, more than 3 times the tool's ${Math.round(native)} ms`);
      }
    }
  } finally {
    await bench.close();
  }
}
fs.rmSync(scratch, {recursive: true, force: true});
if (failures.length > 0) {
  console.log(`${failures.length} failures`);
  process.exit(1);
}
console.log('browser test passed');
