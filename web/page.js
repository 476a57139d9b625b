// The page: takes a D88 file (dropped or picked), has a worker run the tool
// on it, shows what the run found and gives out its files.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const workerUrl = URL.createObjectURL(
      new Blob([$('worker-source').textContent], {type: 'text/javascript'}));

  let worker = null;  // the current run's; a new one for every run
  // The first run's worker, its module made while the page waits for a
  // file. Later runs make theirs when they start: a worker made ahead would
  // sit beside the files the page holds.
  let next = null;
  let file = null;    // the D88 file the page shows
  let lastUrl = null; // the last download's, revoked at the next

  function setStatus(text, isError) {
    $('status').textContent = text;
    $('status').classList.toggle('error', !!isError);
  }

  function el(tag, props, ...children) {
    const node = document.createElement(tag);
    Object.assign(node, props || {});
    for (const child of children) {
      node.append(child);
    }
    return node;
  }

  function hex(value, digits) {
    return value.toString(16).padStart(digits, '0');
  }

  function save(blob, name) {
    if (lastUrl) {
      URL.revokeObjectURL(lastUrl);
    }
    lastUrl = URL.createObjectURL(blob);
    const a = el('a', {href: lastUrl, download: name});
    document.body.append(a);
    a.click();
    a.remove();
  }

  // What became of an entry, in words, and the row's class.
  function stateOf(entry) {
    if (entry.outcome === 'whole' && entry.flagged > 0) {
      return ['read from flagged sectors', 'flagged'];
    }
    const words = {
      'whole': 'whole',
      'incomplete': 'incomplete',
      'not written': 'not written',
      'replaced later': 'replaced by a later disk\'s file',
    };
    return [words[entry.outcome] || entry.outcome, entry.outcome.replace(' ', '-')];
  }

  function entryRow(entry) {
    const [state, rowClass] = stateOf(entry);
    const size = entry.size > 0 ? `${hex(entry.size, 4)} (${entry.size.toLocaleString('en')} bytes)` : hex(Math.max(entry.size, 0), 4);
    const button = entry.file && entry.outcome !== 'replaced later' ?
        el('button', {type: 'button', className: 'small', textContent: 'Save',
                      title: 'Save ' + entry.file}) :
        '';
    if (button) {
      button.setAttribute('aria-label', 'Save ' + entry.file);
      button.dataset.path = entry.file;
    }
    return el('tr', {className: rowClass},
        el('td', {className: 'name', lang: 'ja', textContent: entry.name}),
        el('td', {className: 'num', textContent: `${hex(entry.start[0], 2)} ${hex(entry.start[1], 2)}`}),
        el('td', {className: 'num', textContent: `${hex(entry.end[0], 2)} ${hex(entry.end[1], 2)}`}),
        el('td', {className: 'num', textContent: size}),
        el('td', {className: 'state', textContent: state}),
        el('td', {className: 'note', lang: 'ja', textContent: entry.reason || ''}),
        el('td', {}, button));
  }

  // Past this many entries in all, the tables are made one by one, on demand.
  const LAZY_ENTRIES = 600;

  const EDITIONS = {'2D': '2D版(PC88/X1)を認識しました.', '2HD': '2HD版(PC98)を認識しました.'};

  function imageSection(image, lazy) {
    const section = el('section', {className: 'image'});
    const where = image.directory ? ` → ${image.directory}` : '';
    section.append(el('h2', {lang: 'ja', textContent: `Disk ${image.index}: [${image.disk_name}]${where}`}));
    if (image.edition) {
      section.append(el('p', {className: 'edition', lang: 'ja', textContent: EDITIONS[image.edition]}));
    }
    if (image.skipped) {
      section.append(el('p', {className: 'skipped', lang: 'ja', textContent: 'Skipped: ' + image.skipped}));
    }
    // Those about one entry stand beside it in the table.
    const warnings = image.warnings.filter(
        (w) => !image.entries.some((e) => e.reason && w.includes(e.reason)));
    if (warnings.length > 0) {
      section.append(el('ul', {className: 'warnings'},
          ...warnings.map((w) => el('li', {lang: 'ja', textContent: w}))));
    }
    if (image.entries.length > 0 && lazy) {
      // Many disks: each table is made when asked for, so that a file of
      // thousands of entries doesn't hold and draw them all at once.
      const button = el('button', {type: 'button', className: 'small show-files',
                                   textContent: `Show its ${image.entries.length} files`});
      button.addEventListener('click', () => button.replaceWith(fileTable(image)));
      section.append(button);
    } else if (image.entries.length > 0) {
      section.append(fileTable(image));
    }
    return section;
  }

  function fileTable(image) {
    const head = el('tr', {}, ...['Name', 'Start', 'End', 'Size', 'State', 'Warning', 'File']
        .map((h) => el('th', {scope: 'col', textContent: h})));
    const table = el('table', {},
        el('caption', {className: 'visually-hidden', textContent: `Files of disk ${image.index}`}),
        el('thead', {}, head),
        el('tbody', {}, ...image.entries.map((e) => entryRow(e))));
    // The table scrolls on its own on a narrow screen; it can take the
    // focus so that the keyboard scrolls it too.
    const scroll = el('div', {className: 'scroll', tabIndex: 0}, table);
    scroll.setAttribute('role', 'region');
    scroll.setAttribute('aria-label', `Files of disk ${image.index}`);
    return scroll;
  }

  function show(message) {
    const report = message.report;
    $('listing').textContent = message.listing;
    $('warnings').textContent = message.warnings;
    const images = $('images');
    images.replaceChildren();
    $('file-warnings').replaceChildren();
    if (!report) {
      $('summary').textContent = '';
      $('file-warnings').append(el('li', {textContent: message.warnings.trim()}));
    } else {
      const entries = report.images.reduce((n, image) => n + image.entries.length, 0);
      for (const image of report.images) {
        images.append(imageSection(image, entries > LAZY_ENTRIES));
      }
      for (const w of report.warnings) {
        $('file-warnings').append(el('li', {lang: 'ja', textContent: w}));
      }
      const t = report.totals;
      $('summary').textContent = `${t.images_read} disk${t.images_read === 1 ? '' : 's'} read, ` +
          `${t.images_skipped} skipped; ${t.files_written} files whole, ` +
          `${t.files_incomplete} incomplete, ${t.files_not_written} not written` +
          (t.files_flagged > 0 ? `, ${t.files_flagged} read from flagged sectors` : '') + '.';
    }
    $('zip').disabled = message.files.length === 0;
    $('zip-note').textContent = message.files.length === 0 ? 'No file was written.' :
        `${message.files.length} files, ${message.files.reduce((n, f) => n + f.size, 0).toLocaleString('en')} bytes`;
    $('result').hidden = false;
    document.body.dataset.state = 'done';
  }

  function start() {
    if (!file) {
      return;
    }
    if (worker) {
      worker.terminate();
    }
    document.body.dataset.state = 'running';
    $('result').hidden = true;
    setStatus(`Reading ${file.name}…`);
    worker = next || new Worker(workerUrl);
    next = null;
    worker.onmessage = (event) => {
      const m = event.data;
      if (m.type === 'done') {
        window.d88unpackTiming = m.timing;
        setStatus(`${file.name}: read in ${(m.timing.total / 1000).toFixed(2)} s.`);
        show(m);
      } else if (m.type === 'zip') {
        window.d88unpackZipTiming = m.ms;
        save(m.blob, m.name);
        setStatus(`Saved ${m.name}.`);
        document.body.dataset.state = 'done';
      } else if (m.type === 'file') {
        save(new Blob([m.bytes]), m.path.split('/').pop());
      } else if (m.type === 'error') {
        setStatus(m.message, true);
        document.body.dataset.state = 'error';
      }
    };
    worker.onerror = (event) => {
      setStatus('The page could not read the file: ' + (event.message || 'the worker failed'), true);
      document.body.dataset.state = 'error';
    };
    worker.postMessage({type: 'run', file, flat: $('flat').checked});
  }

  function take(files) {
    if (files && files.length > 0) {
      file = files[0];
      start();
    }
  }

  next = new Worker(workerUrl);
  $('file').addEventListener('change', () => take($('file').files));
  // Space opens the chooser of a focused file field; Enter does too here.
  $('file').addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      $('file').click();
    }
  });
  $('flat').addEventListener('change', start);
  $('zip').addEventListener('click', () => {
    document.body.dataset.state = 'zipping';
    setStatus('Making the zip…');
    const base = file.name.replace(/\.[^.]*$/, '') || 'd88unpack';
    worker.postMessage({type: 'zip', name: base + ($('flat').checked ? '-flat' : '') + '.zip'});
  });
  $('images').addEventListener('click', (event) => {
    const path = event.target.dataset && event.target.dataset.path;
    if (path) {
      worker.postMessage({type: 'file', path});
    }
  });
  // A file dropped anywhere on the page.
  const drop = $('drop');
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
  document.addEventListener('dragleave', () => drop.classList.remove('over'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    take(event.dataTransfer.files);
  });
})();
