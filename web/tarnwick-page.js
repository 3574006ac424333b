// The page around the web player (tarnwick.js, tarnwick.wasm). Every show is
// one run of the player, as one command line would be, in a fresh instance of
// the WebAssembly module: the chosen files are written to its in-memory file
// system under their own names and named to the player in the order chosen.
// The page draws the pictures the player's machine hands it, queues the keys
// typed for it, and shows what the player prints under the picture.
//
// Every file opened also goes to tarnwick-tool, in a Web Worker of its own
// (tarnwick-tool-worker.js with the second WebAssembly module, fetched only
// then): the panel beside the picture shows what its info and check print,
// and its buttons download the GIF, the PNGs and the WAV it makes. A file the
// player does not play that the tool can read (an FLC, a file with sound
// blocks) is shown moving from the tool's pictures, at its own size and
// speed, once the show has ended, with its sound through Web Audio.
//
// For tests and for pages that embed the player, window.tarnwick reads out the
// state (pictures shown so far, whether the show runs, how it ended, what the
// player printed), and the canvas fires a "tarnwick-picture" event after each
// picture it takes; window.tarnwickTool reads out the panel's.
(function () {
  'use strict';

  const WIDTH = 320;
  const HEIGHT = 200;
  // Scan codes (USB usage numbers, as SDL numbers its scancodes) of the keys
  // the PC keyboard has, by KeyboardEvent.code.
  const SCANCODES = (function () {
    const codes = {
      Escape: 41, Minus: 45, Equal: 46, Backspace: 42, Tab: 43, BracketLeft: 47, BracketRight: 48,
      Enter: 40, Semicolon: 51, Quote: 52, Backquote: 53, Backslash: 49, IntlBackslash: 100,
      Comma: 54, Period: 55, Slash: 56, Space: 44, Insert: 73, Home: 74, PageUp: 75, Delete: 76,
      End: 77, PageDown: 78, ArrowRight: 79, ArrowLeft: 80, ArrowDown: 81, ArrowUp: 82,
      NumpadDivide: 84, NumpadMultiply: 85, NumpadSubtract: 86, NumpadAdd: 87, NumpadEnter: 88,
      Numpad0: 98, NumpadDecimal: 99,
    };
    for (let i = 0; i < 26; ++i) codes['Key' + String.fromCharCode(65 + i)] = 4 + i;
    for (let i = 1; i <= 9; ++i) codes['Digit' + i] = 29 + i;
    codes.Digit0 = 39;
    for (let i = 1; i <= 12; ++i) codes['F' + i] = 57 + i;
    for (let i = 1; i <= 9; ++i) codes['Numpad' + i] = 88 + i;
    return codes;
  })();
  const SCAN_ESC = 41;
  const SCAN_SPACE = 44;
  // SDL key modifier bits.
  const MOD_SHIFT = 0x0001;
  const MOD_CTRL = 0x0040;
  const MOD_ALT = 0x0100;
  const MOD_NUM = 0x1000;
  const MOD_CAPS = 0x2000;
  // Keys that would otherwise scroll the page or press a focused button.
  const PAGE_KEYS = new Set(['Space', 'Enter', 'NumpadEnter', 'Backspace', 'ArrowUp', 'ArrowDown',
    'ArrowLeft', 'ArrowRight', 'PageUp', 'PageDown', 'Home', 'End']);

  const canvas = document.getElementById('screen');
  const frame = document.getElementById('screen-frame');
  const dropHint = document.getElementById('drop-hint');
  const statusLine = document.getElementById('status');
  const messages = document.getElementById('messages');
  const fileInput = document.getElementById('files');
  const buttons = {
    space: document.getElementById('key-space'),
    esc: document.getElementById('key-esc'),
    again: document.getElementById('again'),
    demo: document.getElementById('demo'),
    fullscreen: document.getElementById('fullscreen'),
  };
  const context = canvas.getContext('2d', { alpha: false });
  const image = context ? context.createImageData(WIDTH, HEIGHT) : null;

  let chosen = [];      // the files of the show: { name, bytes }; none for the demo
  let current = null;   // the run under way, or the last one
  let runs = 0;

  // ---- The WebAssembly, compiled once for every run ------------------------

  function loadScript(src) {
    return new Promise(function (resolve, reject) {
      const script = document.createElement('script');
      script.src = src;
      script.onload = resolve;
      script.onerror = function () { reject(new Error('cannot load ' + src)); };
      document.head.appendChild(script);
    });
  }

  // Opened from disk the browser fetches no files, but it runs scripts: the
  // same WebAssembly then comes as base64 text in tarnwick-wasm.js.
  function compileFromScript() {
    return loadScript('tarnwick-wasm.js').then(function () {
      const text = atob(window.tarnwickWasmBase64);
      const bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
      return WebAssembly.compile(bytes);
    });
  }

  // A module of the page's folder, compiled as it comes in.
  function compileFromServer(name) {
    const bytes = function () {
      return fetch(name).then(function (r) {
        if (!r.ok) throw new Error(name + ': ' + r.status);
        return r.arrayBuffer();
      }).then(function (b) { return WebAssembly.compile(b); });
    };
    if (!WebAssembly.compileStreaming) return bytes();
    // A server that names .wasm files wrongly: compile from the bytes.
    return WebAssembly.compileStreaming(fetch(name)).catch(bytes);
  }

  const compiled = (location.protocol === 'file:' ? compileFromScript() : compileFromServer('tarnwick.wasm')
    .catch(compileFromScript));

  // ---- One run of the player ----------------------------------------------

  function setStatus(text) { statusLine.textContent = text; }

  // The player's lines as it printed them; the page's own notes (the end of
  // the show) after them, set apart. A line that comes again right after
  // itself (a file refused on every pass of the show) is counted, "×3".
  function addMessage(run, line) {
    run.printed += line + '\n';
    const last = messages.lastElementChild;
    if (last && last.classList.contains('line') && last.dataset.text === line) {
      const times = Number(last.dataset.times) + 1;
      last.dataset.times = String(times);
      last.querySelector('.count').textContent = ' ×' + times;
      return;
    }
    const entry = document.createElement('span');
    entry.className = 'line';
    entry.dataset.text = line;
    entry.dataset.times = '1';
    const count = document.createElement('span');
    count.className = 'count';
    entry.append(line, count, '\n');
    messages.appendChild(entry);
    messages.scrollTop = messages.scrollHeight;
  }

  function addNote(text) {
    const note = document.createElement('span');
    note.className = 'note';
    note.textContent = text + '\n';
    messages.appendChild(note);
    messages.scrollTop = messages.scrollHeight;
  }

  function publish(run) {
    canvas.dispatchEvent(new CustomEvent('tarnwick-picture',
      { detail: { run: run.id, count: run.pictures, time: performance.now() } }));
  }

  function describe(names) {
    if (names.length <= 3) return names.join(', ');
    return names.slice(0, 3).join(', ') + ' and ' + (names.length - 3) + ' more';
  }

  function finish(run, status) {
    if (run.ended) return;
    run.ended = true;
    run.status = status;
    if (run !== current) return;
    canvas.classList.add('ended');
    buttons.space.disabled = true;
    buttons.esc.disabled = true;
    let note;
    if (status === 0) {
      note = 'The show has ended.';
    } else if (typeof status === 'number') {
      note = 'The player stopped (exit status ' + status + ').';
    } else {
      note = 'The player failed: ' + status;
    }
    addNote(note);
    setStatus(note + ' Play again, or open other files.');
    showPreviewIfAny();
  }

  // A run that is replaced is told Esc and shows nothing more.
  function abandon(run) {
    if (run && !run.ended) run.keys.push(SCAN_ESC);
  }

  // Distinct names for the run's file system; a second file of the same name
  // becomes "name (2).fli".
  function uniqueNames(files) {
    const taken = new Set();
    return files.map(function (f) {
      let name = f.name;
      for (let n = 2; taken.has(name); ++n) {
        const dot = f.name.lastIndexOf('.');
        name = dot > 0 ? f.name.slice(0, dot) + ' (' + n + ')' + f.name.slice(dot) : f.name + ' (' + n + ')';
      }
      taken.add(name);
      return name;
    });
  }

  function start(files) {
    abandon(current);
    stopPreview(true);
    const run = { id: ++runs, keys: [], pictures: 0, ended: false, status: null, screen: false, printed: '' };
    current = run;
    messages.textContent = '';
    canvas.classList.remove('ended');
    buttons.space.disabled = false;
    buttons.esc.disabled = false;
    const names = files.length ? uniqueNames(files) : ['demo.fli'];
    setStatus('Playing ' + describe(names) + '.');

    compiled.then(function (wasm) {
      return createTarnwick({
        instantiateWasm: function (imports, receive) {
          WebAssembly.instantiate(wasm, imports).then(function (instance) { receive(instance, wasm); });
          return {};
        },
        print: function (line) { if (run === current) addMessage(run, line); },
        printErr: function (line) { console.warn(line); },
        // exit(): a fatal stop. The status is the run's; the throw ends it.
        quit: function (status, thrown) {
          finish(run, status);
          throw thrown;
        },
        tarnwickScreen: function (on) {
          if (!context) return 0;
          run.screen = on !== 0;
          if (run === current && on) {
            context.fillStyle = '#000';
            context.fillRect(0, 0, WIDTH, HEIGHT);
          }
          if (run === current && !on) canvas.classList.add('ended');
          return 1;
        },
        tarnwickShow: function (pixels) {
          if (run !== current) return;
          image.data.set(pixels);
          context.putImageData(image, 0, 0);
          ++run.pictures;
          publish(run);
        },
        tarnwickNextKey: function () { return run.keys.length ? run.keys.shift() : -1; },
      });
    }).then(function (player) {
      player.FS.mkdir('/files');
      player.FS.chdir('/files');
      if (files.length) {
        files.forEach(function (f, i) { player.FS.writeFile(names[i], f.bytes); });
      } else if (!player.ccall('tarnwick_write_demo', 'number', ['string'], ['demo.fli'])) {
        throw new Error('the demo could not be written');
      }
      names.forEach(function (name) { player.ccall('tarnwick_add_name', null, ['string'], [name]); });
      return player.ccall('tarnwick_run', 'number', [], [], { async: true });
    }).then(function (status) {
      finish(run, status);
    }, function (error) {
      // exit() throws once quit has been told; anything else is a failure.
      if (!run.ended) finish(run, String(error && error.message || error));
    });
  }

  function readFiles(list) {
    const files = Array.from(list);
    return Promise.all(files.map(function (f) {
      return f.arrayBuffer().then(function (b) { return { name: f.name, bytes: new Uint8Array(b) }; });
    }));
  }

  function play(list) {
    if (!list || list.length === 0) return;
    const all = Array.from(list);
    toolOpen(all);
    // The player reads its files into the page's memory; the tool reads them
    // where they lie, so a file too large for the one still reaches the other.
    const total = all.reduce(function (n, f) { return n + f.size; }, 0);
    if (total > MAX_PLAYER_BYTES) {
      abandon(current);
      finishRefused(all, total);
      return;
    }
    readFiles(all).then(function (files) {
      chosen = files;
      start(chosen);
    }, function (error) {
      setStatus('The files could not be read: ' + error);
    });
  }

  // More than the page holds for the player: no show, a clear note instead.
  function finishRefused(files, total) {
    chosen = [];
    const run = { id: ++runs, keys: [], pictures: 0, ended: false, status: null, screen: false, printed: '' };
    current = run;
    messages.textContent = '';
    stopPreview(true);
    const mb = function (n) { return Math.ceil(n / (1024 * 1024)); };
    addNote(describe(files.map(function (f) { return f.name; })) + ': too large to play in this page (' +
      mb(total) + ' MB; it plays up to ' + mb(MAX_PLAYER_BYTES) + ' MB of files at once). The tool beside ' +
      'the picture still reads ' + (files.length > 1 ? 'them' : 'it') + '.');
    run.ended = true;
    run.status = null;
    canvas.classList.add('ended');
    buttons.space.disabled = true;
    buttons.esc.disabled = true;
    setStatus('Nothing plays: the files are too large for the player in a page.');
    showPreviewIfAny();
  }

  // ---- Keys, buttons, dropping --------------------------------------------

  function modifiers(e) {
    let m = 0;
    if (e.shiftKey) m |= MOD_SHIFT;
    if (e.ctrlKey) m |= MOD_CTRL;
    if (e.altKey) m |= MOD_ALT;
    if (e.getModifierState && e.getModifierState('NumLock')) m |= MOD_NUM;
    if (e.getModifierState && e.getModifierState('CapsLock')) m |= MOD_CAPS;
    return m;
  }

  function pushKey(scancode, mods) {
    if (current && !current.ended) current.keys.push(scancode | (mods << 16));
  }

  document.addEventListener('keydown', function (e) {
    if (e.metaKey || e.isComposing) return;
    const scancode = SCANCODES[e.code];
    if (previewKey(e)) return;
    if (scancode === undefined || !current || current.ended) return;
    // Enter presses the focused button or opens the file chooser; every other
    // key, Space included, is the player's.
    const control = e.target instanceof HTMLButtonElement || e.target instanceof HTMLInputElement;
    if (control && (e.code === 'Enter' || e.code === 'NumpadEnter')) return;
    pushKey(scancode, modifiers(e));
    if (PAGE_KEYS.has(e.code) && !e.ctrlKey && !e.altKey) e.preventDefault();
  });
  document.addEventListener('keyup', function (e) {
    // A Space let go on a focused button would press it.
    if (e.code === 'Space' && (current && !current.ended || previewShown)) e.preventDefault();
  });

  function onClick(button, action) {
    button.addEventListener('click', function () {
      action();
      button.blur();
    });
  }
  onClick(buttons.space, function () { if (!previewSpace()) pushKey(SCAN_SPACE, 0); });
  onClick(buttons.esc, function () { if (!previewEsc()) pushKey(SCAN_ESC, 0); });
  onClick(buttons.again, function () { start(chosen); });
  onClick(buttons.demo, function () { chosen = []; start(chosen); });
  function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen();
    } else if (frame.requestFullscreen) {
      frame.requestFullscreen().catch(function () {});
    }
  }
  onClick(buttons.fullscreen, toggleFullscreen);
  canvas.addEventListener('dblclick', toggleFullscreen);
  if (!document.fullscreenEnabled) buttons.fullscreen.disabled = true;

  fileInput.addEventListener('change', function () {
    play(fileInput.files);
    fileInput.value = '';
    fileInput.blur();
  });

  let dragDepth = 0;
  function showDrop(on) {
    frame.classList.toggle('dragging', on);
    dropHint.hidden = !on;
  }
  document.addEventListener('dragenter', function (e) {
    if (!e.dataTransfer || Array.from(e.dataTransfer.types).indexOf('Files') < 0) return;
    e.preventDefault();
    ++dragDepth;
    showDrop(true);
  });
  document.addEventListener('dragover', function (e) {
    if (!e.dataTransfer || Array.from(e.dataTransfer.types).indexOf('Files') < 0) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
  });
  document.addEventListener('dragleave', function () {
    if (dragDepth > 0 && --dragDepth === 0) showDrop(false);
  });
  document.addEventListener('drop', function (e) {
    e.preventDefault();
    dragDepth = 0;
    showDrop(false);
    if (e.dataTransfer) play(e.dataTransfer.files);
  });

  // ---- The tool's panel ---------------------------------------------------

  // The player takes up to this much in all; the tool has no such bound.
  const MAX_PLAYER_BYTES = 256 * 1024 * 1024;
  // The preview keeps the PNGs of this many bytes, and its decoded pictures
  // up to this many pixels; past the one it stops, past the other it decodes
  // each picture when it is due.
  const MAX_PREVIEW_BYTES = 512 * 1024 * 1024;
  const MAX_PREVIEW_PIXELS = 64 * 1024 * 1024;
  const FLI_MAGIC = 0xAF11;

  const toolPanel = {
    select: document.getElementById('tool-file'),
    gif: document.getElementById('tool-gif'),
    zip: document.getElementById('tool-zip'),
    wav: document.getElementById('tool-wav'),
    cancel: document.getElementById('tool-cancel'),
    progress: document.getElementById('tool-progress'),
    status: document.getElementById('tool-status'),
    report: document.getElementById('tool-report'),
  };
  const previewCanvas = document.getElementById('preview');
  const previewContext = previewCanvas.getContext('2d');

  let entries = [];      // the files of the panel: { file, name, runs, sound, magic, previewable }
  let selected = null;
  let downloads = [];    // what was offered: { name, size }
  let requests = 0;

  // A worker and the requests it has still to answer, one at a time: one
  // for the panel (info, check, GIF, zip), one for the preview, so that a
  // long preview never holds up a download.
  function makeLane() { return { worker: null, queue: [], busy: null }; }
  const lanes = { panel: makeLane(), preview: makeLane() };

  // The tool's files, fetched when the first file is opened and kept for the
  // page's life: one script of the worker with its libraries, and the module
  // compiled once. Every worker starts from them, the second lane's and one
  // started again after a Cancel too, so that once fetched the tool works
  // offline. A fetch that failed (offline before any file was opened) is
  // tried again at the next request.
  let toolFiles = null;
  function loadTool() {
    if (!toolFiles) {
      const text = function (name) {
        return fetch(name).then(function (r) {
          if (!r.ok) throw new Error(name + ': ' + r.status);
          return r.text();
        });
      };
      toolFiles = Promise.all([text('fflate.js'), text('tarnwick-tool.js'), text('tarnwick-tool-worker.js'),
        compileFromServer('tarnwick-tool.wasm')]).then(function (parts) {
        const script = new Blob([parts[0], '\n', parts[1], '\n', parts[2]], { type: 'text/javascript' });
        return { script: URL.createObjectURL(script), wasm: parts[3] };
      });
      toolFiles.catch(function () { toolFiles = null; });
    }
    return toolFiles;
  }

  function laneWorker(lane) {
    if (lane.worker) return Promise.resolve(lane.worker);
    return loadTool().then(function (tool) {
      if (!lane.worker) startWorker(lane, tool);
      return lane.worker;
    });
  }

  function startWorker(lane, tool) {
    lane.worker = new Worker(tool.script);
    lane.worker.postMessage({ what: 'module', wasm: tool.wasm });
    lane.worker.onmessage = function (e) {
      const answer = e.data;
      const request = lane.busy;
      if (!request || request.id !== answer.id) return;
      if (answer.kind === 'progress' || answer.kind === 'picture') {
        if (request.onEvent) request.onEvent(answer);
        return;
      }
      lane.busy = null;
      request.resolve(answer);
      laneNext(lane);
    };
    lane.worker.onerror = function (e) {
      e.preventDefault();
      const request = lane.busy;
      laneStop(lane);
      if (request) request.resolve({ kind: 'failed', error: e.message || 'the tool stopped' });
      laneNext(lane);
    };
  }

  function laneNext(lane) {
    if (lane.busy || lane.queue.length === 0) return;
    const request = lane.queue.shift();
    lane.busy = request;
    laneWorker(lane).then(function (worker) {
      if (lane.busy === request) worker.postMessage({ id: request.id, what: request.what, file: request.file });
    }).catch(function (error) {
      if (lane.busy !== request) return;  // cancelled meanwhile
      lane.busy = null;
      request.resolve({ kind: 'failed', unfetched: true, error: 'The tool could not be fetched (' +
        String(error && error.message || error) + '); it is fetched when a file is opened: open the file ' +
        'again once the page\'s server can be reached.' });
      laneNext(lane);
    });
  }

  function laneStop(lane) {
    if (lane.worker) lane.worker.terminate();
    lane.worker = null;
    lane.busy = null;
  }

  // Gives a promise of the answer; a request cancelled gives { kind: 'cancelled' }.
  function ask(laneName, what, entry, onEvent) {
    const lane = lanes[laneName];
    return new Promise(function (resolve) {
      lane.queue.push({ id: ++requests, what: what, file: entry.file, entry: entry, onEvent: onEvent,
        resolve: resolve });
      laneNext(lane);
    });
  }

  // Drops every request of the lane, the one under way too (its worker ends).
  function laneCancel(laneName) {
    const lane = lanes[laneName];
    const dropped = lane.queue.splice(0);
    const busy = lane.busy;
    if (busy) laneStop(lane);
    dropped.concat(busy ? [busy] : []).forEach(function (r) { r.resolve({ kind: 'cancelled' }); });
  }

  function toolStatus(text) { toolPanel.status.textContent = text; }

  function readMagic(file) {
    return file.slice(4, 6).arrayBuffer().then(function (b) {
      const v = new Uint8Array(b);
      return v.length === 2 ? v[0] | (v[1] << 8) : -1;
    }, function () { return -1; });
  }

  function commandText(args) {
    return '$ tarnwick-tool ' + args.map(function (a) {
      return /^[\w.,+@%\/-]+$/.test(a) ? a : "'" + a.replace(/'/g, "'\\''") + "'";
    }).join(' ');
  }

  function renderRuns(target, runs) {
    runs.forEach(function (run) {
      const head = document.createElement('span');
      head.className = 'command';
      head.textContent = (run.label || commandText(run.command)) + '\n';
      target.appendChild(head);
      run.lines.forEach(function (line) {
        const span = document.createElement('span');
        span.className = line.stream;
        span.textContent = line.text + '\n';
        target.appendChild(span);
      });
    });
  }

  function renderPanel() {
    const entry = selected;
    toolPanel.report.textContent = '';
    toolPanel.gif.disabled = toolPanel.zip.disabled = !entry || !entry.runs || !!lanes.panel.busy &&
      lanes.panel.busy.what !== 'report';
    // The WAV only for a file whose sound the tool found.
    toolPanel.wav.disabled = toolPanel.gif.disabled || !hasSound(entry);
    if (!entry) return;
    if (entry.runs) {
      renderRuns(toolPanel.report, entry.runs);
      if (entry.extra) renderRuns(toolPanel.report, entry.extra);
    } else if (entry.failed) {
      toolPanel.report.textContent = entry.failed;
    }
  }

  function toolOpen(files) {
    laneCancel('panel');
    laneCancel('preview');
    endTask();
    entries = files.map(function (f) { return { file: f, name: f.name, runs: null, previewable: false }; });
    toolPanel.select.textContent = '';
    entries.forEach(function (entry, i) {
      const option = document.createElement('option');
      option.value = String(i);
      option.textContent = entry.name;
      toolPanel.select.appendChild(option);
    });
    toolPanel.select.hidden = entries.length < 2;
    selected = entries[0] || null;
    preview = null;
    renderPanel();
    toolStatus('Reading ' + describe(files.map(function (f) { return f.name; })) + '…');
    let left = entries.length;
    entries.forEach(function (entry) {
      readMagic(entry.file).then(function (magic) {
        entry.magic = magic;
        return ask('panel', 'report', entry);
      }).then(function (answer) {
        if (answer.kind === 'cancelled') return;
        if (answer.kind === 'done') {
          entry.runs = answer.runs;
          entry.sound = answer.sound;
        } else {
          entry.failed = answer.unfetched ? answer.error : 'The tool could not read the file: ' + answer.error;
        }
        if (--left === 0 && location.protocol !== 'file:') {
          toolStatus(answer.unfetched ? answer.error : 'GIF and PNG (zip) convert the file shown' +
            (hasSound(selected) ? '; WAV gives its sound.' : '.'));
        }
        if (entry === selected) renderPanel();
        // The player refuses FLC files and stops at a sound block: the tool
        // shows those.
        if (answer.kind === 'done' && (entry.magic !== FLI_MAGIC || entry.sound && entry.sound.blocks > 0)) {
          loadPreview(entry);
        }
      });
    });
    if (!window.Worker) toolStatus('This browser runs no workers: the tool cannot start.');
    if (location.protocol === 'file:') {
      toolStatus('The tool runs in a worker, which a page opened from disk cannot start: serve the folder ' +
        '(python3 -m http.server) to inspect and convert files. The player plays them here all the same.');
    }
  }

  toolPanel.select.addEventListener('change', function () {
    selected = entries[Number(toolPanel.select.value)] || null;
    renderPanel();
    showPreviewIfAny();
  });

  // ---- Downloads ----

  let task = null;   // the GIF or zip under way: { entry, what }

  function endTask() {
    task = null;
    toolPanel.cancel.disabled = true;
    toolPanel.progress.hidden = true;
    toolPanel.progress.value = 0;
  }

  function stem(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(0, dot) : name;
  }

  // Whether the tool found sound in the file: samples that sound writes.
  function hasSound(entry) {
    return !!entry && !!entry.sound && entry.sound.samples.length > 0;
  }

  const OUTPUTS = {
    gif: { suffix: '.gif', label: 'GIF' },
    zip: { suffix: '-frames.zip', label: 'PNG (zip)' },
    wav: { suffix: '.wav', label: 'WAV' },
  };

  function offer(blob, name) {
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
    downloads.push({ name: name, size: blob.size });
  }

  function convert(what) {
    const entry = selected;
    if (!entry || task) return;
    const name = stem(entry.name) + OUTPUTS[what].suffix;
    const label = OUTPUTS[what].label;
    task = { entry: entry, what: what, started: performance.now() };
    const mine = task;
    toolPanel.gif.disabled = toolPanel.zip.disabled = toolPanel.wav.disabled = true;
    toolPanel.cancel.disabled = false;
    toolPanel.progress.hidden = false;
    toolPanel.progress.removeAttribute('value');
    toolStatus('Making ' + name + '…');
    ask('panel', what, entry, function (event) {
      if (event.kind === 'progress') toolPanel.progress.value = event.done;
    }).then(function (answer) {
      if (task !== mine) return;
      const seconds = (performance.now() - mine.started) / 1000;
      endTask();
      if (answer.kind === 'cancelled') {
        toolStatus(label + ' cancelled: nothing was downloaded.');
      } else if (answer.kind !== 'done') {
        toolStatus(label + ': the tool failed (' + answer.error + '); nothing was downloaded.');
      } else {
        entry.extra = answer.runs;
        if (answer.blob) {
          offer(answer.blob, name);
          toolStatus(name + ': ' + answer.blob.size + ' bytes, made in ' + seconds.toFixed(2) + ' s' +
            (answer.runs[0].status === 0 ? '.' : ', from the ' + (what === 'wav' ? 'sound' : 'pictures') +
              ' before the damage (see below).'));
        } else {
          toolStatus(label + ': nothing to download (see below).');
        }
      }
      // seconds: from the click to the download; commandSeconds: the
      // command's own run in the worker.
      lastTask = { what: what, name: name, seconds: seconds, kind: answer.kind,
        commandSeconds: answer.runs ? answer.runs[0].ms / 1000 : null };
      renderPanel();
    });
  }
  let lastTask = null;

  onClick(toolPanel.gif, function () { convert('gif'); });
  onClick(toolPanel.zip, function () { convert('zip'); });
  onClick(toolPanel.wav, function () { convert('wav'); });
  onClick(toolPanel.cancel, function () {
    if (!task) return;
    // The request under way ends with its worker; the reports are asked again.
    const lane = lanes.panel;
    const busy = lane.busy;
    if (busy && busy.what !== 'report') {
      laneStop(lane);
      busy.resolve({ kind: 'cancelled' });
      laneNext(lane);
    } else {
      const i = lane.queue.findIndex(function (r) { return r.what === task.what; });
      if (i >= 0) lane.queue.splice(i, 1)[0].resolve({ kind: 'cancelled' });
    }
  });

  // ---- The preview: the tool's pictures of a file the player does not play ----

  let preview = null;    // { entry, frames: [{ blob, bitmap, periodMs }], periodMs (the first's), done, ... }
  let previewShown = null;

  function loadPreview(entry) {
    if (entry.previewLoaded) return;
    entry.previewLoaded = true;
    const p = { entry: entry, frames: [], bytes: 0, pixels: 0, periodMs: 0, width: 0, height: 0, total: 0,
      done: false };
    entry.preview = p;
    ask('preview', 'preview', entry, function (event) {
      if (event.kind !== 'picture') return;
      if (p.bytes + event.png.size > MAX_PREVIEW_BYTES) {
        if (!p.full) {
          p.full = true;
          laneCancel('preview');
        }
        return;
      }
      p.bytes += event.png.size;
      p.width = event.width;
      p.height = event.height;
      // Each picture lasts its own time (its record's own delay, where the
      // tool follows them); the first's is the file's pace for the status.
      if (p.frames.length === 0) p.periodMs = event.periodMs;
      if (event.periodMs !== p.periodMs && !p.varies) {
        p.varies = true;
        if (previewShown && previewShown.p === p) previewStatus(p);
      }
      p.total = event.total;
      p.frames.push({ blob: event.png, bitmap: null, periodMs: event.periodMs });
      if (p.frames.length === 1) {
        entry.previewable = true;
        showPreviewIfAny();
      }
      wake(p);
    }).then(function () {
      p.done = true;
      wake(p);
    });
  }

  // The preview waited for a picture that was still being made.
  function wake(p) {
    const s = previewShown;
    if (s && s.p === p && s.waiting && s.running) {
      s.waiting = false;
      previewTick();
    }
  }

  function showEnded() { return !current || current.ended; }

  function showPreviewIfAny() {
    const entry = selected;
    const p = entry && entry.previewable && showEnded() ? entry.preview : null;
    if (!p) {
      stopPreview(true);
      return;
    }
    if (previewShown && previewShown.p === p) return;
    startPreview(p);
  }

  function startPreview(p) {
    stopPreview(true);
    previewCanvas.width = p.width;
    previewCanvas.height = p.height;
    frame.style.setProperty('--preview-aspect', p.width + ' / ' + p.height);
    previewCanvas.hidden = false;
    canvas.hidden = true;
    previewCanvas.classList.remove('ended');
    buttons.space.disabled = false;
    buttons.esc.disabled = false;
    soundBuffer(p);
    // due: when the next picture is due; drawnDue: when the one drawn was.
    const now = performance.now();
    previewShown = { p: p, index: 0, due: now, drawnDue: now, timer: 0, running: true, drawn: -1,
      passes: 0, soundPass: -1, sources: [], scheduled: [] };
    previewStatus(p);
    previewTick();
  }

  function previewStatus(p) {
    const sound = p.entry.sound;
    let heard = '';
    if (p.buffer) {
      heard = audio.state === 'running' ? ', with its sound at ' + sound.rate.toLocaleString('en-US') + ' Hz' :
        '; its sound plays after a click or a key on the page (the browser plays none before)';
    } else if (p.soundNote) {
      heard = '; its sound is not played: ' + p.soundNote;
    }
    const why = p.entry.magic === FLI_MAGIC ? 'stops at the sound blocks of ' : 'refuses ';
    setStatus('The player ' + why + p.entry.name + '; the tool shows it moving, ' + p.width + ' x ' + p.height +
      (p.varies ? ', each picture for its record\'s own delay' : ', a picture each ' + p.periodMs.toFixed(1) + ' ms') +
      heard + '. Esc stops it, Space starts it again.');
  }

  // ---- The preview's sound ----

  // One AudioContext for the page, made at the first preview with sound. A
  // browser lets it play only once the page has had a click, a tap or a key
  // (one made before is suspended): until then the preview is silent and says
  // so, and the first such gesture starts the sound where the pictures are.
  let audio = null;

  function audioContext() {
    if (!audio) {
      const Context = window.AudioContext || window.webkitAudioContext;
      if (!Context) return null;
      audio = new Context();
    }
    return audio;
  }

  function onGesture() {
    if (!audio || audio.state !== 'suspended') return;
    audio.resume().then(function () {
      const s = previewShown;
      if (!s || !s.running || !s.p.buffer) return;
      // From the picture on the screen, as far into it as it has been shown.
      soundFrom(s, Math.max(s.drawn, 0), s.drawnDue, s.passes > 0, false);
      previewStatus(s.p);
    }, function () {});
  }
  ['pointerdown', 'keydown', 'touchend'].forEach(function (type) {
    document.addEventListener(type, onGesture, true);
  });

  // The file's samples as the preview plays them: an AudioBuffer at the
  // file's own rate (the browser resamples it to its output), 8-bit unsigned
  // values as -1 to 1. Null, with p.soundNote, when there is no playing it.
  function soundBuffer(p) {
    if (p.buffer !== undefined) return p.buffer;
    p.buffer = null;
    const sound = p.entry.sound;
    if (!sound || sound.samples.length === 0) return null;
    const context = audioContext();
    if (!context) {
      p.soundNote = 'this browser has no Web Audio (the WAV holds it)';
      return null;
    }
    let buffer;
    try {
      buffer = context.createBuffer(1, sound.samples.length, sound.rate);
    } catch (error) {
      // Browsers take 8,000 to 96,000 Hz at least (Chromium 3,000 to 768,000).
      p.soundNote = 'its rate, ' + sound.rate.toLocaleString('en-US') +
        ' Hz, is one this browser does not play (the WAV holds it)';
      return null;
    }
    const data = buffer.getChannelData(0);
    const samples = sound.samples;
    for (let i = 0; i < samples.length; ++i) data[i] = (samples[i] - 128) / 128;
    p.buffer = buffer;
    return buffer;
  }

  function soundStop(s) {
    s.sources.forEach(function (source) {
      try {
        source.stop();
      } catch (error) {
        // not started yet, or ended
      }
      source.disconnect();
    });
    s.sources = [];
  }

  // The sound from picture index on, the picture due at dueMs (on
  // performance.now()'s clock), to the end of the pass; what plays stops
  // first unless keep. Blocks and records alternate, so picture i's sound
  // starts i periods into the samples. From the second pass on (ring) the
  // first picture stands for the ring frame, and the ring frame's block, the
  // one after the last picture's, plays with it. A start already past begins
  // now, that far into the sound. Gives whether the sound can play.
  function soundFrom(s, index, dueMs, ring, keep) {
    if (!keep) soundStop(s);
    const p = s.p;
    const buffer = p.buffer;
    if (!buffer || !s.running || !audio || audio.state !== 'running') return false;
    const period = p.periodMs / 1000;
    const count = p.done ? p.frames.length : Math.max(p.total, p.frames.length);
    const pieces = [];  // [offset into the sound, seconds], played one after the other
    if (index === 0 && ring && p.entry.sound.timed && buffer.duration >= (count + 1) * period - 1e-9) {
      pieces.push([count * period, period], [period, (count - 1) * period]);
    } else {
      pieces.push([index * period, (count - index) * period]);
    }
    // The sound is heard its output latency after it is played.
    const latency = audio.outputLatency || audio.baseLatency || 0;
    const now = audio.currentTime;
    let at = now + (dueMs - performance.now()) / 1000 - latency;
    pieces.forEach(function (piece, n) {
      const late = Math.max(0, now - at);
      const offset = piece[0] + late;
      const seconds = Math.min(piece[1], buffer.duration - piece[0]) - late;
      if (seconds > 0) {
        const source = audio.createBufferSource();
        source.buffer = buffer;
        source.connect(audio.destination);
        source.start(at + late, offset, seconds);
        source.onended = function () {
          const i = s.sources.indexOf(source);
          if (i >= 0) s.sources.splice(i, 1);
        };
        s.sources.push(source);
        s.scheduled.push({ picture: n === 0 ? index : index + 1, offset: offset, late: late, seconds: seconds,
          pass: keep ? s.passes + 1 : s.passes });
        if (s.scheduled.length > 64) s.scheduled.shift();
      }
      at += piece[1];
    });
    return true;
  }

  function bitmapOf(p, i) {
    const f = p.frames[i];
    if (f.bitmap) return Promise.resolve(f.bitmap);
    return createImageBitmap(f.blob).then(function (bitmap) {
      if (p.pixels + p.width * p.height <= MAX_PREVIEW_PIXELS) {
        f.bitmap = bitmap;
        p.pixels += p.width * p.height;
      }
      return bitmap;
    });
  }

  // Shows the picture that is due and waits for the next. Each picture is
  // due its predecessor's period after it; one that arrives late is shown
  // late, and the ones after it keep their periods from there.
  function previewTick() {
    const s = previewShown;
    if (!s || !s.running) return;
    const p = s.p;
    if (s.index >= p.frames.length) {
      if (!p.done) {
        s.waiting = true;  // the next picture is still being made: its arrival goes on
        return;
      }
      s.index = 0;  // the last picture shown: round again, as the file loops
      ++s.passes;
    }
    const i = s.index;
    const due = s.due;
    // The pass's sound, unless it was started ahead of its time (a pass that
    // starts after a wait for its last pictures was not).
    if (i === 0 && s.soundPass !== s.passes) soundFrom(s, 0, due, s.passes > 0, false);
    bitmapOf(p, i).then(function (bitmap) {
      if (previewShown !== s || !s.running) return;
      if (s.drawn !== i) {
        previewContext.drawImage(bitmap, 0, 0);
        s.drawn = i;
        s.drawnDue = due;
        previewCanvas.dispatchEvent(new CustomEvent('tarnwick-preview', { detail: { index: i, time: performance.now() } }));
      }
      s.index = i + 1;
      if (p.done && p.frames.length === 1) return;  // one picture: nothing more to draw
      const now = performance.now();
      const period = p.frames[i].periodMs;
      s.due = due + period;
      if (now > due + 4 * period) {
        s.due = now + period;  // fell behind: go on from here
        // The sound with it, from the next picture.
        soundFrom(s, s.index, s.due, false, false);
      }
      const next = s.due;
      // The next pass's sound is started now, a picture ahead, so that it can
      // start on time however long the sound takes to be heard; the last
      // picture's goes on to its end.
      if (s.index >= p.frames.length && p.done) {
        if (soundFrom(s, 0, next, true, true)) s.soundPass = s.passes + 1;
      }
      s.timer = setTimeout(previewTick, Math.max(0, next - performance.now()));
    });
  }

  function stopPreview(hide) {
    if (previewShown) {
      clearTimeout(previewShown.timer);
      previewShown.running = false;
      soundStop(previewShown);
    }
    if (hide) {
      previewShown = null;
      previewCanvas.hidden = true;
      canvas.hidden = false;
    } else {
      // Stopped, not gone: Space shows it again.
      previewCanvas.classList.add('ended');
      buttons.esc.disabled = true;
    }
  }

  function previewSpace() {
    const s = previewShown;
    if (!s || !showEnded()) return false;
    startPreview(s.p);
    return true;
  }

  function previewEsc() {
    const s = previewShown;
    if (!s || !showEnded()) return false;
    if (s.running) {
      stopPreview(false);
      setStatus('The preview has stopped. Space shows it again.');
    }
    return true;
  }

  function previewKey(e) {
    if (!previewShown || !showEnded()) return false;
    if (e.code === 'Space') {
      e.preventDefault();
      previewSpace();
      return true;
    }
    if (e.code === 'Escape') {
      previewEsc();
      return true;
    }
    return false;
  }

  // ---- The read-only hook -------------------------------------------------

  window.tarnwick = Object.freeze({
    get pictures() { return current ? current.pictures : 0; },
    get run() { return current ? current.id : 0; },
    get running() { return !!current && !current.ended; },
    get exitStatus() { return current && current.ended ? current.status : null; },
    get messages() { return current ? current.printed : ''; },
  });

  window.tarnwickTool = Object.freeze({
    // What the panel shows for the file of that name: [{ command, lines, status }].
    report: function (name) {
      const entry = entries.find(function (e) { return e.name === name; });
      return entry && entry.runs ? JSON.parse(JSON.stringify(entry.runs)) : null;
    },
    get busy() { return !!task || lanes.panel.queue.length > 0 || !!lanes.panel.busy; },
    get downloads() { return downloads.slice(); },
    get lastTask() { return lastTask; },
    get preview() {
      const s = previewShown;
      return s ? { name: s.p.entry.name, width: s.p.width, height: s.p.height, periodMs: s.p.periodMs,
        pictures: s.p.frames.length, done: s.p.done, running: s.running, drawn: s.drawn } : null;
    },
    // The preview's sound: its buffer's rate and length, the context's state,
    // the sources playing and what was started, latest last
    // ({ picture, offset, late, seconds, pass }: offset and seconds into the
    // sound, late when it began past its time).
    get sound() {
      const s = previewShown;
      const b = s && s.p.buffer;
      return b ? { name: s.p.entry.name, sampleRate: b.sampleRate, length: b.length, duration: b.duration,
        context: audio.state, playing: s.sources.length, scheduled: s.scheduled.slice() } : null;
    },
    // The buffer's samples, as the preview plays them.
    soundSamples: function () {
      const s = previewShown;
      return s && s.p.buffer ? Array.from(s.p.buffer.getChannelData(0)) : null;
    },
  });

  if (!context) {
    setStatus('This browser gives the page no canvas to draw on.');
  } else {
    compiled.then(function () { start(chosen); }, function (error) {
      setStatus('The player could not be loaded: ' + error);
    });
  }
})();
