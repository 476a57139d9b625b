// Puts the page together as one HTML file: page.html with page.css and
// page.js inlined, and the worker's script (the module, the zip library and
// worker.js) inlined as text that the page turns into a worker. The
// Content-Security-Policy allows the page's own script and style by their
// SHA-256, WebAssembly, and a worker made from a blob: URL; nothing else,
// and no connection at all.
//
//   node make_page.mjs --module d88unpack_web.js --zip fflate/umd/index.js --version V --out page.html
import {createHash} from 'node:crypto';
import {readFileSync, writeFileSync} from 'node:fs';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) {
  args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
}
for (const key of ['module', 'zip', 'version', 'out']) {
  if (!args[key]) {
    console.error(`make_page.mjs: --${key} is missing`);
    process.exit(2);
  }
}

const read = (path) => readFileSync(path, 'utf8');
// Text inside a script element ends at "</script"; in a script it only ever
// stands in a string or a regular expression, where "<\/" means the same.
const inScript = (text) => text.replace(/<\/(script)/gi, '<\\/$1');
const hash = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;

const style = read(join(here, 'page.css'));
const script = inScript(read(join(here, 'page.js')));
const worker = inScript([read(args.module), read(args.zip), read(join(here, 'worker.js'))].join('\n;\n'));
const csp = [
  "default-src 'none'",
  `script-src ${hash(script)} 'wasm-unsafe-eval'`,
  'worker-src blob:',
  `style-src ${hash(style)}`,
  "connect-src 'none'",
  "img-src 'none'",
  "font-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');

// Replaced one at a time, each once, so that no inlined text is read as a
// placeholder.
let page = read(join(here, 'page.html'));
const fill = (name, text) => {
  const at = page.indexOf(`@${name}@`);
  if (at < 0) {
    throw new Error(`page.html has no @${name}@`);
  }
  page = page.slice(0, at) + text + page.slice(at + name.length + 2);
};
fill('CSP', csp);
fill('VERSION', args.version);
fill('STYLE', style);
fill('WORKER', worker);
fill('SCRIPT', script);
writeFileSync(args.out, page);
