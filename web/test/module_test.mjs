// The web build's module in Node, without a browser: names are decoded
// whatever the command line says, and -O raw is refused. (The page always
// passes -O cp932, so only here does the module's own default show.)
//
//   node module_test.mjs MODULE.js NATIVE_D88UNPACK IMAGE
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import {createRequire} from 'node:module';
import os from 'node:os';
import path from 'node:path';

const [modulePath, native, image] = process.argv.slice(2);
const createD88Unpack = createRequire(import.meta.url)(path.resolve(modulePath));
const name = path.basename(image);
let failed = 0;

// One run of a fresh module on the image: status, listing, warnings, files.
async function runModule(args) {
  const files = new Map();
  const module = await createD88Unpack({
    noInitialRun: true,
    print: () => {},
    printErr: () => {},
    putFile: (p, bytes) => files.set(p, Buffer.from(bytes)),
  });
  module.FS.mkdir('/run');
  module.FS.mkdir('/in');
  module.FS.writeFile('/in/' + name, fs.readFileSync(image));
  module.FS.chdir('/in');
  const status = module.callMain(args);
  const read = (file) => Buffer.from(module.FS.readFile('/run/' + file)).toString('utf8');
  return {status, out: read('listing.txt'), err: read('warnings.txt'), files};
}

function check(what, ok, detail) {
  if (!ok) {
    failed += 1;
    console.log(`FAIL ${what}${detail ? '\n' + detail : ''}`);
  }
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'd88module-'));
fs.copyFileSync(image, path.join(dir, name));
const want = spawnSync(path.resolve(native), ['-O', 'cp932', '--', name], {cwd: dir, env: {...process.env, LC_ALL: 'C'}});
fs.rmSync(dir, {recursive: true, force: true});

for (const args of [['--', name], ['-O', 'sjis', '--', name]]) {
  const got = await runModule(args);
  const what = `module ${args.join(' ')}`;
  check(`${what}: status`, got.status === want.status, `${got.status} ${want.status}`);
  check(`${what}: listing is the tool's with -O cp932`, got.out === want.stdout.toString('utf8'), got.out);
  check(`${what}: warnings are the tool's with -O cp932`, got.err === want.stderr.toString('utf8'), got.err);
  check(`${what}: every name decoded`, [...got.files.keys()].every((p) => Buffer.from(p, 'utf8').toString('utf8') === p && !p.includes('\ufffd')));
}

const raw = await runModule(['-O', 'raw', '--', name]);
check('-O raw is refused', raw.status === 1 && raw.files.size === 0 &&
    raw.err.includes("name encoding 'raw' can't be used here: file names in the web page are always decoded"), raw.err);
const help = await runModule(['--help']);
check('--help says names are always cp932', help.status === 0 && help.out.includes('no raw names'), help.out);

if (failed > 0) {
  process.exit(1);
}
console.log('module test passed');
