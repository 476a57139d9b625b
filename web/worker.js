// The page's worker: runs the tool on one D88 file in a module of its own,
// keeps the files it wrote in that module's memory, and gives them out one
// by one or as a zip. The page starts a new worker for every run, so that no
// state and no memory of a run outlives it. Put after the module's script
// (createD88Unpack) and the zip library (fflate) in one script.
'use strict';

// web_main.cpp writes the listing and the warnings here.
const RUN_DIR = '/run';
// The output tree: the tool's working directory, where the image file is a
// symbolic link to the dropped file (read in place, not copied).
const OUT_DIR = '/out';
const IN_DIR = '/in';

let fs = null;  // the module's file system, once a run is done

function post(message, transfer) {
  self.postMessage(message, transfer || []);
}

// The bytes of a file of the module's file system, without a copy.
function contentsOf(path) {
  const node = fs.lookupPath(path).node;
  const contents = node.contents;
  if (!contents) {
    return new Uint8Array(0);
  }
  return contents.subarray(0, node.usedBytes);
}

// Every file the run wrote, as paths relative to the output directory, in
// the order of their bytes (as `sort` in the C locale orders them). The
// image file's link is not one of them: the tool never makes a link.
function writtenFiles() {
  const files = [];
  const walk = (dir, prefix) => {
    for (const name of fs.readdir(dir)) {
      if (name === '.' || name === '..') {
        continue;
      }
      const path = dir + '/' + name;
      const stat = fs.lstat(path);
      if (fs.isLink(stat.mode)) {
        continue;
      }
      if (fs.isDir(stat.mode)) {
        walk(path, prefix + name + '/');
      } else {
        files.push(prefix + name);
      }
    }
  };
  walk(OUT_DIR, '');
  const encoder = new TextEncoder();
  const key = (s) => Array.from(encoder.encode(s));
  files.sort((a, b) => {
    const x = key(a);
    const y = key(b);
    for (let i = 0; i < Math.min(x.length, y.length); ++i) {
      if (x[i] !== y[i]) {
        return x[i] - y[i];
      }
    }
    return x.length - y.length;
  });
  return files;
}

async function run(file, flat) {
  const started = performance.now();
  const module = await createD88Unpack({
    noInitialRun: true,
    // web_main.cpp writes to files; nothing should reach these.
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
  });
  const loaded = performance.now();
  fs = module.FS;
  fs.mkdir(RUN_DIR);
  fs.mkdir(IN_DIR);
  fs.mkdir(OUT_DIR);
  fs.mount(fs.filesystems.WORKERFS, {blobs: [{name: 'image', data: file}]}, IN_DIR);
  // The tool names the image file as it was given: the dropped file's name.
  fs.symlink(IN_DIR + '/image', OUT_DIR + '/' + file.name);
  fs.chdir(OUT_DIR);
  const args = ['-O', 'cp932', '--manifest', RUN_DIR + '/report.json'];
  if (flat) {
    args.push('-d');
  }
  args.push('--', file.name);
  const status = module.callMain(args);
  const finished = performance.now();
  const decoder = new TextDecoder();
  const read = (name) => {
    try {
      return decoder.decode(fs.readFile(RUN_DIR + '/' + name));
    } catch (e) {
      return '';
    }
  };
  const report = read('report.json');
  const files = writtenFiles().map((path) => ({path, size: contentsOf(OUT_DIR + '/' + path).length}));
  post({
    type: 'done',
    status,
    listing: read('listing.txt'),
    warnings: read('warnings.txt'),
    report: report ? JSON.parse(report) : null,
    files,
    timing: {load: loaded - started, run: finished - loaded, total: performance.now() - started},
  });
}

// The zip of every file the run wrote, under their paths (the numbered
// directories; names in UTF-8, which fflate marks with the zip's UTF-8
// flag). Stored, not compressed: the bytes are the disk's, and making the
// zip then costs no more than copying them. The parts go into a Blob as
// they come, which holds them outside the worker's heap.
function zipAll(name) {
  const started = performance.now();
  let blob = new Blob([]);
  let pending = [];
  let pendingBytes = 0;
  const flush = () => {
    blob = new Blob([blob, ...pending], {type: 'application/zip'});
    pending = [];
    pendingBytes = 0;
  };
  let error = null;
  const zip = new fflate.Zip((err, chunk, final) => {
    if (err) {
      error = err;
      return;
    }
    pending.push(chunk);
    pendingBytes += chunk.length;
    if (pendingBytes >= (16 << 20) || final) {
      flush();
    }
  });
  for (const path of writtenFiles()) {
    const entry = new fflate.ZipPassThrough(path);
    zip.add(entry);
    entry.push(contentsOf(OUT_DIR + '/' + path), true);
  }
  zip.end();
  if (error) {
    post({type: 'error', message: 'the zip could not be made: ' + error.message});
    return;
  }
  post({type: 'zip', name, blob, ms: performance.now() - started});
}

self.onmessage = (event) => {
  const message = event.data;
  try {
    if (message.type === 'run') {
      run(message.file, message.flat).catch((e) => post({type: 'error', message: String(e)}));
    } else if (message.type === 'zip') {
      zipAll(message.name);
    } else if (message.type === 'file') {
      const bytes = contentsOf(OUT_DIR + '/' + message.path).slice();
      post({type: 'file', path: message.path, bytes}, [bytes.buffer]);
    }
  } catch (e) {
    post({type: 'error', message: String(e)});
  }
};
