// The page's worker: runs the tool on one D88 file in a module of its own,
// keeps the files it wrote in memory, and gives them out one
// by one or as a zip. The page starts a new worker for every run, so that no
// state and no memory of a run outlives it; a worker runs once. Put after the module's script
// (createD88Unpack) and the zip library (fflate) in one script.
'use strict';

// web_main.cpp writes the listing, the warnings and the report here.
const RUN_DIR = '/run';
// The dropped file, under its own name: the tool's working directory.
const IN_DIR = '/in';

// The files the run wrote (output_web.cpp hands each one over): path in the
// tree -> bytes. A file written again replaces the first.
let files = new Map();

// The files' bytes are copied out of the module into large buffers, each
// file a view of one: thousands of small buffers would each be allocated,
// cleared and collected. A buffer is a few MiB, or one file's size if that
// is larger; the end of one that a file doesn't fit in is left unused.
const ARENA = 4 << 20;
let arena = null;
let arenaUsed = 0;
// Buffers made while the image file is read, as many as its size fills:
// the system gives a buffer's memory when it is first written, and that is
// better done while the worker waits than while the run copies files.
let spareArenas = [];

function prepareArenas(bytes) {
  for (let made = 0; made < bytes; made += ARENA) {
    spareArenas.push(new Uint8Array(ARENA).fill(1));
  }
}

function keepFile(path, bytes) {
  if (!arena || arenaUsed + bytes.length > arena.length) {
    arena = bytes.length <= ARENA && spareArenas.length > 0 ? spareArenas.pop() :
                                                            new Uint8Array(Math.max(ARENA, bytes.length));
    arenaUsed = 0;
  }
  const kept = arena.subarray(arenaUsed, arenaUsed + bytes.length);
  kept.set(bytes);
  arenaUsed += bytes.length;
  files.set(path, kept);
}

function post(message, transfer) {
  self.postMessage(message, transfer || []);
}

// Every file the run wrote, in the order of their paths' bytes (as `sort`
// in the C locale orders them).
function writtenFiles() {
  const encoder = new TextEncoder();
  const keyed = [...files.keys()].map((path) => [encoder.encode(path), path]);
  keyed.sort(([x], [y]) => {
    for (let i = 0; i < Math.min(x.length, y.length); ++i) {
      if (x[i] !== y[i]) {
        return x[i] - y[i];
      }
    }
    return x.length - y.length;
  });
  return keyed.map(([, path]) => path);
}

// The dropped file is read before the run, in blocks of 8 MiB read side by
// side while the module starts; the run's reads are served from them. A read
// the tool makes while it runs can only be a synchronous one, which costs a
// round trip to the browser each time and several times as long in all. A
// file larger than PRELOAD_LIMIT (no D88 file of 64 disks comes near it) is
// not held in memory: its blocks are read as the run comes to them, the last
// one kept.
const READ_BLOCK = 8 << 20;
const PRELOAD_LIMIT = 256 << 20;
let readMs = 0;  // spent reading the image file before the run

async function readBlocks(file) {
  if (file.size > PRELOAD_LIMIT) {
    return [];
  }
  const started = performance.now();
  const reads = [];
  for (let at = 0; at < file.size; at += READ_BLOCK) {
    reads.push(file.slice(at, Math.min(file.size, at + READ_BLOCK)).arrayBuffer());
  }
  const blocks = (await Promise.all(reads)).map((buffer) => new Uint8Array(buffer));
  readMs = performance.now() - started;
  return blocks;
}

function serveFromBlocks(node, blocks, file) {
  let reader = null;
  const blockAt = (k) => {
    if (!blocks[k]) {
      reader = reader || new FileReaderSync();
      blocks.length = 0;  // only the last one read is kept
      const start = k * READ_BLOCK;
      blocks[k] = new Uint8Array(reader.readAsArrayBuffer(
          file.slice(start, Math.min(file.size, start + READ_BLOCK))));
    }
    return blocks[k];
  };
  node.stream_ops = Object.assign({}, node.stream_ops, {
    read(stream, buffer, offset, length, position) {
      let done = 0;
      while (done < length && position + done < file.size) {
        const at = position + done;
        const block = blockAt(Math.floor(at / READ_BLOCK));
        const from = at % READ_BLOCK;
        const n = Math.min(length - done, block.length - from);
        // `buffer` is the module's memory as signed bytes: copied through a
        // view of the same type as the block, it is one copy, not a
        // conversion of every byte.
        new Uint8Array(buffer.buffer, buffer.byteOffset + offset + done, n)
            .set(block.subarray(from, from + n));
        done += n;
      }
      return done;
    },
  });
}

// The worker's module, started as soon as the worker is: the page makes the
// worker for the next run before a file comes, so that the module is ready
// when it does.
const moduleStarted = performance.now();
let moduleReady = 0;
const modulePromise = createD88Unpack({
  noInitialRun: true,
  // web_main.cpp writes to files; nothing should reach these.
  print: (text) => console.log(text),
  printErr: (text) => console.warn(text),
  putFile: keepFile,
}).then((module) => {
  moduleReady = performance.now() - moduleStarted;
  return module;
});

async function run(file, flat) {
  const started = performance.now();
  const reading = readBlocks(file);
  const module = await modulePromise;
  if (file.size <= PRELOAD_LIMIT) {
    prepareArenas(file.size);
  }
  const loaded = performance.now();
  const fs = module.FS;
  fs.mkdir(RUN_DIR);
  fs.mkdir(IN_DIR);
  fs.mount(fs.filesystems.WORKERFS, {blobs: [{name: file.name, data: file}]}, IN_DIR);
  serveFromBlocks(fs.lookupPath(IN_DIR + '/' + file.name).node, await reading, file);
  fs.chdir(IN_DIR);
  const args = ['-O', 'cp932', '--manifest', RUN_DIR + '/report.json'];
  if (flat) {
    args.push('-d');
  }
  args.push('--', file.name);
  const calling = performance.now();
  const status = module.callMain(args);
  const finished = performance.now();
  // The image file's blocks and the unused buffers go now: the file system's
  // node (and through it the blocks) lives as long as the module.
  (await reading).length = 0;
  spareArenas = [];
  const decoder = new TextDecoder();
  const read = (name) => {
    try {
      return decoder.decode(fs.readFile(RUN_DIR + '/' + name));
    } catch (e) {
      return '';
    }
  };
  const report = read('report.json');
  post({
    type: 'done',
    status,
    listing: read('listing.txt'),
    warnings: read('warnings.txt'),
    report: report ? JSON.parse(report) : null,
    files: writtenFiles().map((path) => ({path, size: files.get(path).length})),
    timing: {
      module: moduleReady,
      load: loaded - started,
      read: readMs,
      run: finished - loaded,
      call: finished - calling,
      total: performance.now() - started,
    },
  });
}

// The zip of every file the run wrote, under their paths (the numbered
// directories; names in UTF-8, which fflate marks with the zip's UTF-8
// flag). Stored, not compressed: the bytes are the disk's, and making the
// zip then costs no more than copying them. The parts go into a Blob as
// they come, which holds them outside the worker's heap.
async function zipAll(name) {
  const started = performance.now();
  let blob = new Blob([]);
  let pending = [];
  let pendingBytes = 0;
  let error = null;
  const zip = new fflate.Zip((err, chunk) => {
    if (err) {
      error = err;
      return;
    }
    pending.push(chunk);
    pendingBytes += chunk.length;
  });
  for (const path of writtenFiles()) {
    const entry = new fflate.ZipPassThrough(path);
    zip.add(entry);
    entry.push(files.get(path), true);
    if (pendingBytes >= (16 << 20)) {
      blob = new Blob([blob, ...pending], {type: 'application/zip'});
      pending = [];
      pendingBytes = 0;
      // The browser takes a Blob's bytes out of the page between tasks.
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  }
  zip.end();
  blob = new Blob([blob, ...pending], {type: 'application/zip'});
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
      zipAll(message.name).catch((e) => post({type: 'error', message: String(e)}));
    } else if (message.type === 'file') {
      const bytes = files.get(message.path).slice();
      post({type: 'file', path: message.path, bytes}, [bytes.buffer]);
    }
  } catch (e) {
    post({type: 'error', message: String(e)});
  }
};
