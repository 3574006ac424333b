// The page: a viewer of every FLIC, the player beside it, and the tool.
//
// Every file opened or dropped plays in the viewer (tarnwick-view.js,
// tarnwick-view.wasm: the shared library's Viewer and ViewState, as
// tarnwick-desktop plays files): FLI at the player's pace, FLC of any size
// and depth, sound through Web Audio, with the desktop's keys, buttons and a
// seek bar, and the line and the help over the picture (never drawn into
// it). The viewer's canvas fires "tarnwick-view" after each picture it takes;
// window.tarnwickView reads out its state.
//
// The player (tarnwick.js, tarnwick.wasm) plays the built-in demo when the
// page opens, and the files opened when "As tarnwick" is pressed: the
// command line's show, picture for picture, with what it prints. Every show
// is one run of the player, in a fresh instance of its module: the files are
// written to its in-memory file system under their own names and named to
// the player in the order chosen. The page draws the pictures the player's
// machine hands it, queues the keys typed for it, and shows what the player
// prints under the picture.
//
// Every file opened also goes to tarnwick-tool, in a Web Worker of its own
// (tarnwick-tool-worker.js with the third WebAssembly module, fetched only
// then): the panel beside the picture shows what its info and check print,
// and its buttons download the GIF, the PNGs and the WAV it makes.
//
// For tests and for pages that embed the player, window.tarnwick reads out the
// player's state (pictures shown so far, whether the show runs, how it ended,
// what the player printed), and its canvas fires a "tarnwick-picture" event
// after each picture it takes; window.tarnwickTool reads out the panel's.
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
    player: document.getElementById('player'),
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
  // same WebAssembly then comes as base64 text in a script (tarnwick-wasm.js,
  // tarnwick-view-wasm.js), in the variable name.
  function compileFromScript(script, name) {
    return loadScript(script).then(function () {
      const text = atob(window[name]);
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

  const playerScript = function () { return compileFromScript('tarnwick-wasm.js', 'tarnwickWasmBase64'); };
  const compiled = (location.protocol === 'file:' ? playerScript() : compileFromServer('tarnwick.wasm')
    .catch(playerScript));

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
    // Ended for the viewer, which has the screen and says what it shows.
    if (run.replaced) return;
    let note;
    if (status === 0) {
      note = 'The show has ended.';
    } else if (typeof status === 'number') {
      note = 'The player stopped (exit status ' + status + ').';
    } else {
      note = 'The player failed: ' + status;
    }
    addNote(note);
    setStatus(note + (viewing ? ' The viewer shows ' + viewing.name + ' again.' : ' Play again, or open other files.'));
    // Back to the file the viewer holds, where it was.
    if (viewing) {
      showViewer(true);
      viewTick();
    }
  }

  // A run that is replaced is told Esc and shows nothing more.
  function abandon(run) {
    if (run && !run.ended) {
      run.keys.push(SCAN_ESC);
      run.replaced = true;
    }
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
    viewSuspend();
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
    buttons.player.disabled = false;
    chosen = [];
    viewOpen(0);
  }

  // The files opened, played by the player, as the command line plays them.
  function playAsTarnwick() {
    const all = entries.map(function (e) { return e.file; });
    if (!all.length) return;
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
    viewSuspend();
    const mb = function (n) { return Math.ceil(n / (1024 * 1024)); };
    addNote(describe(files.map(function (f) { return f.name; })) + ': too large to play in this page (' +
      mb(total) + ' MB; it plays up to ' + mb(MAX_PLAYER_BYTES) + ' MB of files at once). The tool beside ' +
      'the picture still reads ' + (files.length > 1 ? 'them' : 'it') + '.');
    run.ended = true;
    run.status = null;
    canvas.classList.add('ended');
    buttons.space.disabled = true;
    buttons.esc.disabled = true;
    setStatus('The player plays nothing: the files are too large for it in a page.');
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
    // The keys are the viewer's while it has the screen, else the player's.
    if (viewing && !viewCanvas.hidden) {
      viewKey(e);
      return;
    }
    const scancode = SCANCODES[e.code];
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
    if (e.code === 'Space' && (current && !current.ended || viewing)) e.preventDefault();
  });

  function onClick(button, action) {
    button.addEventListener('click', function () {
      action();
      button.blur();
    });
  }
  onClick(buttons.space, function () { pushKey(SCAN_SPACE, 0); });
  onClick(buttons.esc, function () { pushKey(SCAN_ESC, 0); });
  onClick(buttons.player, playAsTarnwick);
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

  let entries = [];      // the files opened, the panel's and the viewer's: { file, name, runs, sound, magic }
  let selected = null;
  let downloads = [];    // what was offered: { name, size }
  let requests = 0;

  // A worker and the requests it has still to answer, one at a time (info,
  // check, GIF, zip, WAV).
  function makeLane() { return { worker: null, queue: [], busy: null }; }
  const lanes = { panel: makeLane() };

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
      if (answer.kind === 'progress') {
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
    endTask();
    entries = files.map(function (f) { return { file: f, name: f.name, runs: null }; });
    toolPanel.select.textContent = '';
    entries.forEach(function (entry, i) {
      const option = document.createElement('option');
      option.value = String(i);
      option.textContent = entry.name;
      toolPanel.select.appendChild(option);
    });
    toolPanel.select.hidden = entries.length < 2;
    selected = entries[0] || null;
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
      });
    });
    if (!window.Worker) toolStatus('This browser runs no workers: the tool cannot start.');
    if (location.protocol === 'file:') {
      toolStatus('The tool runs in a worker, which a page opened from disk cannot start: serve the folder ' +
        '(python3 -m http.server) to inspect and convert files. The viewer plays them here all the same.');
    }
  }

  toolPanel.select.addEventListener('change', function () {
    // The viewer shows the file the panel does.
    const i = Number(toolPanel.select.value);
    selected = entries[i] || null;
    renderPanel();
    if (selected) viewOpen(i);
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

  // ---- The viewer: every file opened, on the shared library's Viewer ---------

  // tarnwick-view.js and tarnwick-view.wasm (src/web_view.cpp): one instance
  // for the page's life, one file in its file system at a time. It decodes on
  // this thread: a picture takes well under a frame's time, and the index is
  // built a few records at a time, at most INDEX_BUDGET_MS of every turn, so
  // that the page never waits long for it.
  const VIEW = {
    pause: 1, step_forward: 2, step_back: 3, jump_forward: 4, jump_back: 5, first: 6, page_forward: 7,
    page_back: 8, digit: 9, enter: 10, erase: 11, slower: 12, faster: 13, loop: 14, help: 15, full_screen: 16,
    quit: 17, next_file: 18, previous_file: 19,
  };
  const INDEX_BUDGET_MS = 4;
  const INDEX_RECORDS = 8;
  // The turn after an index step comes this much later, so that building the
  // index takes at most a third of the thread.
  const INDEX_PAUSE_MS = 8;
  // The viewer holds one file of up to this many bytes in the page's memory.
  const MAX_VIEW_BYTES = 256 * 1024 * 1024;
  // The ViewTiming of a file paced by its sound.
  const TIMING_SOUND = 3;

  const viewCanvas = document.getElementById('view');
  const viewContext = viewCanvas.getContext('2d', { alpha: false });
  const viewLine = document.getElementById('view-line');
  const viewHelp = document.getElementById('view-help');
  const seek = document.getElementById('seek');
  const seekText = document.getElementById('seek-text');
  const viewButtons = {
    play: document.getElementById('view-play'),
    back: document.getElementById('view-back'),
    step: document.getElementById('view-step'),
    first: document.getElementById('view-first'),
    slower: document.getElementById('view-slower'),
    faster: document.getElementById('view-faster'),
    loop: document.getElementById('view-loop'),
    help: document.getElementById('view-help-button'),
  };

  const viewCompiled = location.protocol === 'file:' ?
    compileFromScript('tarnwick-view-wasm.js', 'tarnwickViewWasmBase64') :
    compileFromServer('tarnwick-view.wasm').catch(function () {
      return compileFromScript('tarnwick-view-wasm.js', 'tarnwickViewWasmBase64');
    });
  viewCompiled.catch(function () {});
  let viewModule = null;
  function viewReady() {
    if (!viewModule) {
      viewModule = viewCompiled.then(function (wasm) {
        return createTarnwickView({
          instantiateWasm: function (imports, receive) {
            WebAssembly.instantiate(wasm, imports).then(function (instance) { receive(instance, wasm); });
            return {};
          },
          print: function (line) { console.log(line); },
          printErr: function (line) { console.warn(line); },
        });
      }).then(function (M) {
        M.FS.mkdir('/files');
        M.FS.chdir('/files');
        viewHelp.textContent = M.UTF8ToString(M._tarnwick_view_keys()) + PAGE_KEYS_HELP;
        return M;
      });
    }
    return viewModule;
  }
  const PAGE_KEYS_HELP = '\nOn the page: Tab moves between the buttons and the seek bar (its arrows go a picture ' +
    'at a time); Enter presses a button.';

  let viewing = null;  // the file shown: { entry, index, M, ... }
  let viewOpens = 0;
  let viewAt = -1;     // its place among the files opened

  function viewEnable(on) {
    Object.keys(viewButtons).forEach(function (k) { if (k !== 'help') viewButtons[k].disabled = !on; });
    seek.disabled = !on;
  }

  // Shows file i of the files opened, from picture 1. One the viewer
  // refuses is said and passed over for the next in the direction step (+1
  // or -1), once round the files at most.
  function viewOpen(i, step, refused) {
    if (!entries.length) return;
    step = step || 1;
    refused = refused || [];
    i = ((i % entries.length) + entries.length) % entries.length;
    const entry = entries[i];
    viewClose();
    viewAt = i;
    const token = ++viewOpens;
    if (selected !== entry) {
      selected = entry;
      toolPanel.select.value = String(i);
      renderPanel();
    }
    if (entry.file.size > MAX_VIEW_BYTES) {
      const mb = function (n) { return Math.ceil(n / (1024 * 1024)); };
      setStatus(entry.name + ': too large to view in this page (' + mb(entry.file.size) + ' MB; it views files ' +
        'of up to ' + mb(MAX_VIEW_BYTES) + ' MB). The tool beside the picture still reads it.');
      return;
    }
    setStatus('Opening ' + entry.name + '…');
    Promise.all([viewReady(), entry.file.arrayBuffer()]).then(function (parts) {
      if (token !== viewOpens) return;
      const M = parts[0];
      M.FS.readdir('/files').forEach(function (n) { if (n !== '.' && n !== '..') M.FS.unlink('/files/' + n); });
      M.FS.writeFile(entry.name, new Uint8Array(parts[1]));
      if (!M.ccall('tarnwick_view_open', 'number', ['string', 'number'], [entry.name, performance.now()])) {
        refused.push('The viewer cannot open ' + entry.name + ': ' + M.UTF8ToString(M._tarnwick_view_why()));
        M.FS.unlink(entry.name);
        setStatus(refused.join(' '));
        if (refused.length < entries.length) viewOpen(i + step, step, refused);
        return;
      }
      abandon(current);
      showViewer(true);
      const v = { serial: token, entry: entry, M: M, name: entry.name, timer: 0, quit: false, complete: false, drawn: 0,
        width: 0, height: 0, image: null, buffer: null, rate: M._tarnwick_view_rate(), source: null,
        soundStart: 0, soundFrom: 0, started: [], soundNote: '', lineShown: false,
        longestTurnMs: 0 };
      viewing = v;
      viewBuffer(v);
      const aspect = M._tarnwick_view_aspect();
      frame.style.setProperty('--view-aspect', String(aspect));
      seek.max = String(Math.max(1, M._tarnwick_view_count()));
      viewEnable(true);
      viewStatus(v, refused);
      if (M._tarnwick_view_sound_restart()) viewSoundRestart(v);
      viewTick();
    }, function (error) {
      if (token === viewOpens) setStatus(entry.name + ' could not be read: ' + String(error && error.message || error));
    });
  }

  function viewClose() {
    const v = viewing;
    if (!v) return;
    clearTimeout(v.timer);
    viewSoundStop(v);
    v.M._tarnwick_view_close();
    viewing = null;
    viewEnable(false);
  }

  // The player takes the screen: the viewer pauses where it is, silent.
  function viewSuspend() {
    const v = viewing;
    showViewer(false);
    if (!v) return;
    clearTimeout(v.timer);
    v.timer = 0;
    if (!v.quit && !v.M._tarnwick_view_paused() && !v.M._tarnwick_view_ended()) {
      v.M._tarnwick_view_act(VIEW.pause, 0, performance.now());
      v.M._tarnwick_view_sound_restart();
    }
    viewSoundStop(v);
  }

  // The viewer's canvas, or the player's.
  function showViewer(on) {
    viewCanvas.hidden = !on;
    canvas.hidden = on;
    if (!on) {
      viewLine.hidden = true;
      viewHelp.hidden = true;
    }
  }

  function viewStatus(v, refused) {
    const M = v.M;
    const w = M._tarnwick_view_width();
    const h = M._tarnwick_view_height();
    let heard = '';
    if (v.buffer) {
      heard = audio && audio.state === 'running' ? ', with its sound at ' + v.rate.toLocaleString('en-US') + ' Hz' :
        '; its sound plays after a click or a key on the page (the browser plays none before)';
    } else if (v.soundNote) {
      heard = '; its sound is not played: ' + v.soundNote;
    }
    setStatus((refused && refused.length ? refused.join(' ') + ' ' : '') + v.name + ': ' + w + ' x ' + h + ', ' +
      M._tarnwick_view_count() + ' pictures' + heard + '. ? shows the keys.');
  }

  // Turns a time in ms into "m:ss.cc", as the line writes it.
  function clock(ms) {
    const cs = Math.max(0, Math.floor(ms / 10));
    const s = Math.floor(cs / 100);
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0') + '.' + String(cs % 100).padStart(2, '0');
  }

  // Brings the picture to the one due, builds some more of the index, and
  // waits for whatever comes next: the next picture, the line's end, more of
  // the index; nothing while paused (an action wakes it).
  function viewTick() {
    const v = viewing;
    if (!v) return;
    clearTimeout(v.timer);
    v.timer = 0;
    if (v.quit) return;
    const M = v.M;
    const began = performance.now();
    let now = began;
    if (!v.complete) {
      const until = now + INDEX_BUDGET_MS;
      do {
        if (M._tarnwick_view_index(INDEX_RECORDS)) {
          v.complete = true;
          seek.max = String(Math.max(1, M._tarnwick_view_count()));
        }
      } while (!v.complete && performance.now() < until);
      now = performance.now();
    }
    if (v.source && !M._tarnwick_view_sound_on()) viewSoundStop(v);
    const due = M._tarnwick_view_tick(now, viewPlayed(v));
    if (M._tarnwick_view_sound_restart()) viewSoundRestart(v);
    viewShow(v, now);
    let next = due;
    const later = function (t) { next = next < 0 ? t : Math.min(next, t); };
    if (!v.complete) later(now + INDEX_PAUSE_MS);
    if (v.lineShown) later(M._tarnwick_view_line_until());
    if (M._tarnwick_view_ended()) viewSoundStop(v);
    const end = performance.now();
    v.longestTurnMs = Math.max(v.longestTurnMs, end - began);
    if (next >= 0) v.timer = setTimeout(viewTick, Math.max(0, next - end));
  }

  function viewShow(v, now) {
    const M = v.M;
    if (M._tarnwick_view_changed()) {
      const w = M._tarnwick_view_width();
      const h = M._tarnwick_view_height();
      if (w !== v.width || h !== v.height || !v.image) {
        v.width = w;
        v.height = h;
        viewCanvas.width = w;
        viewCanvas.height = h;
        v.image = viewContext.createImageData(w, h);
      }
      const at = M._tarnwick_view_rgba();
      v.image.data.set(M.HEAPU8.subarray(at, at + w * h * 4));
      viewContext.putImageData(v.image, 0, 0);
      ++v.drawn;
      viewCanvas.dispatchEvent(new CustomEvent('tarnwick-view', { detail: { opened: v.serial,
        picture: M._tarnwick_view_shown(), pass: M._tarnwick_view_pass(), count: v.drawn, time: performance.now() } }));
    }
    const shown = M._tarnwick_view_shown();
    const count = M._tarnwick_view_count();
    if (document.activeElement !== seek || !seek.matches(':active')) seek.value = String(shown);
    const text = shown + ' / ' + count + '  ' + clock(M._tarnwick_view_start(Math.max(shown, 1))) + ' / ' +
      clock(M._tarnwick_view_duration());
    if (seekText.textContent !== text) {
      seekText.textContent = text;
      seek.setAttribute('aria-valuetext', 'picture ' + shown + ' of ' + count + ', ' +
        clock(M._tarnwick_view_start(Math.max(shown, 1))));
    }
    const lineShown = now < M._tarnwick_view_line_until() && !v.quit;
    if (v.lineShown && !lineShown) v.lineHiddenAt = now;
    v.lineShown = lineShown;
    viewLine.hidden = !v.lineShown;
    if (v.lineShown) viewLine.textContent = M.UTF8ToString(M._tarnwick_view_line());
    const help = M._tarnwick_view_help() !== 0;
    viewHelp.hidden = !help;
    viewButtons.help.setAttribute('aria-pressed', String(help));
    const paused = M._tarnwick_view_paused() !== 0 || M._tarnwick_view_ended() !== 0;
    viewButtons.play.textContent = paused ? 'Play' : 'Pause';
    viewButtons.loop.setAttribute('aria-pressed', String(M._tarnwick_view_loop() !== 0));
    const speed = M._tarnwick_view_speed();
    viewButtons.slower.disabled = speed <= -3;
    viewButtons.faster.disabled = speed >= 3;
  }

  // Acts on one of the viewer's actions, from a key or a button.
  function viewAct(action, digit) {
    const v = viewing;
    if (!v) return;
    if (action === VIEW.help && !v.M) return;
    if (v.quit) {
      // Ended: Space (or Play) starts the file again; the rest of the keys
      // that do not need a picture still work.
      if (action === VIEW.pause) viewOpen(viewAt);
      else if (action === VIEW.next_file) viewOpen(viewAt + 1);
      else if (action === VIEW.previous_file) viewOpen(viewAt - 1, -1);
      else if (action === VIEW.full_screen) toggleFullscreen();
      return;
    }
    const M = v.M;
    M._tarnwick_view_act(action, digit || 0, performance.now());
    if (M._tarnwick_view_sound_restart()) viewSoundRestart(v);
    if (!M._tarnwick_view_sound_on()) viewSoundStop(v);
    if (action === VIEW.full_screen) toggleFullscreen();
    if (action === VIEW.next_file) return viewOpen(viewAt + 1, 1);
    if (action === VIEW.previous_file) return viewOpen(viewAt - 1, -1);
    if (action === VIEW.quit) {
      viewShow(v, performance.now());
      v.quit = true;
      clearTimeout(v.timer);
      viewSoundStop(v);
      viewCanvas.classList.add('ended');
      viewLine.hidden = true;
      setStatus(v.name + ': the show has ended. Space or Play shows it again from picture 1.');
      return;
    }
    viewTick();
  }

  function viewSeek(picture) {
    const v = viewing;
    if (!v || v.quit) return;
    v.M._tarnwick_view_seek(picture, performance.now());
    if (v.M._tarnwick_view_sound_restart()) viewSoundRestart(v);
    viewTick();
  }

  // ---- The viewer's sound ----

  // One AudioContext for the page, made at the first file with sound. A
  // browser lets it play only once the page has had a click, a tap or a key
  // (one made before is suspended): until then the file plays silent, paced
  // by its own timeline, and says so; the first such gesture starts the
  // sound at the picture shown.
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
      const v = viewing;
      if (!v || !v.buffer || v.quit) return;
      v.M._tarnwick_view_sound_here();
      if (v.M._tarnwick_view_sound_restart()) viewSoundRestart(v);
      viewStatus(v);
    }, function () {});
  }
  ['pointerdown', 'keydown', 'touchend'].forEach(function (type) {
    document.addEventListener(type, onGesture, true);
  });

  // The file's samples as the viewer plays them: one AudioBuffer at the
  // file's own rate (the browser resamples it to its output), 8-bit unsigned
  // values as -1 to 1.
  function viewBuffer(v) {
    const M = v.M;
    const n = M._tarnwick_view_sample_count();
    if (n === 0 || v.rate === 0) return;
    const context = audioContext();
    if (!context) {
      v.soundNote = 'this browser has no Web Audio (the WAV holds it)';
      return;
    }
    let buffer;
    try {
      buffer = context.createBuffer(1, n, v.rate);
    } catch (error) {
      // Browsers take 8,000 to 96,000 Hz at least (Chromium 3,000 to 768,000).
      v.soundNote = 'its rate, ' + v.rate.toLocaleString('en-US') +
        ' Hz, is one this browser does not play (the WAV holds it)';
      return;
    }
    const data = buffer.getChannelData(0);
    const at = M._tarnwick_view_samples();
    const samples = M.HEAPU8.subarray(at, at + n);
    for (let i = 0; i < n; ++i) data[i] = (samples[i] - 128) / 128;
    v.buffer = buffer;
  }

  function viewSoundStop(v) {
    if (!v.source) return;
    try {
      v.source.stop();
    } catch (error) {
      // ended already
    }
    v.source.disconnect();
    v.source = null;
  }

  // The sound from the sample the clock names, when it is to play at all
  // (not paused, at speed 1, the browser letting the page play).
  function viewSoundRestart(v) {
    viewSoundStop(v);
    const M = v.M;
    if (!v.buffer || !M._tarnwick_view_sound_on() || !audio || audio.state !== 'running') return;
    const from = M._tarnwick_view_sound_from();
    if (from >= v.buffer.length) return;
    const source = audio.createBufferSource();
    source.buffer = v.buffer;
    source.connect(audio.destination);
    const at = audio.currentTime;
    source.start(at, from / v.rate);
    v.source = source;
    v.soundStart = at;
    v.soundFrom = from;
    v.started.push({ from: from, at: at });
    if (v.started.length > 64) v.started.shift();
  }

  // The samples heard since the sound last started (the output's latency
  // after they were played), or -1 when none plays: the clock then paces the
  // pictures by itself.
  function viewPlayed(v) {
    if (!v.source) return -1;
    const latency = audio.outputLatency || audio.baseLatency || 0;
    const played = Math.floor((audio.currentTime - v.soundStart - latency) * v.rate);
    return Math.max(0, Math.min(played, v.buffer.length - v.soundFrom));
  }

  // ---- The viewer's keys and buttons ----

  // The desktop's keys (view_state.h's ViewAction), by KeyboardEvent.key.
  const VIEW_KEYS = {
    ' ': VIEW.pause, '.': VIEW.step_forward, ',': VIEW.step_back, ArrowRight: VIEW.jump_forward,
    ArrowLeft: VIEW.jump_back, Home: VIEW.first, PageDown: VIEW.page_forward, PageUp: VIEW.page_back,
    Enter: VIEW.enter, Backspace: VIEW.erase, '[': VIEW.slower, ']': VIEW.faster, l: VIEW.loop, L: VIEW.loop,
    '?': VIEW.help, F1: VIEW.help, f: VIEW.full_screen, F: VIEW.full_screen, Escape: VIEW.quit, q: VIEW.quit,
    Q: VIEW.quit, '>': VIEW.next_file, '<': VIEW.previous_file,
  };
  // Keys the seek bar keeps for itself while it has the focus.
  const SEEK_KEYS = new Set(['ArrowRight', 'ArrowLeft', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp',
    'PageDown']);

  function viewKey(e) {
    if (!viewing || e.ctrlKey || e.metaKey) return false;
    // Alt+Enter: full screen, as on the desktop; no other Alt key is the viewer's.
    if (e.altKey) {
      if (e.key !== 'Enter') return false;
      e.preventDefault();
      viewAct(VIEW.full_screen, 0);
      return true;
    }
    const target = e.target;
    if (target === seek && SEEK_KEYS.has(e.key)) return false;
    // Enter presses the focused button, opens the file chooser, picks a file.
    const control = target instanceof HTMLButtonElement || target instanceof HTMLInputElement ||
      target instanceof HTMLSelectElement;
    if (control && e.key === 'Enter') return false;
    if (target instanceof HTMLSelectElement && e.key !== ' ') return false;
    let action = VIEW_KEYS[e.key];
    let digit = 0;
    if (action === undefined && /^[0-9]$/.test(e.key)) {
      action = VIEW.digit;
      digit = Number(e.key);
    }
    if (action === undefined) return false;
    e.preventDefault();
    viewAct(action, digit);
    return true;
  }

  // The viewer's buttons keep the focus: Tab goes on from the one pressed.
  function viewClick(button, action) { button.addEventListener('click', action); }
  viewClick(viewButtons.play, function () { viewAct(VIEW.pause); });
  viewClick(viewButtons.back, function () { viewAct(VIEW.step_back); });
  viewClick(viewButtons.step, function () { viewAct(VIEW.step_forward); });
  viewClick(viewButtons.first, function () { viewAct(VIEW.first); });
  viewClick(viewButtons.slower, function () { viewAct(VIEW.slower); });
  viewClick(viewButtons.faster, function () { viewAct(VIEW.faster); });
  viewClick(viewButtons.loop, function () { viewAct(VIEW.loop); });
  viewClick(viewButtons.help, function () {
    if (viewing) {
      viewAct(VIEW.help);
    } else {
      viewReady().then(function () {
        viewHelp.hidden = !viewHelp.hidden;
        viewButtons.help.setAttribute('aria-pressed', String(!viewHelp.hidden));
      });
    }
  });
  seek.addEventListener('input', function () { viewSeek(Number(seek.value)); });
  viewCanvas.addEventListener('dblclick', toggleFullscreen);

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
  });

  // The viewer: the file shown and its state, the samples it plays.
  window.tarnwickView = Object.freeze({
    get state() {
      const v = viewing;
      if (!v) return null;
      const M = v.M;
      return { name: v.name, width: M._tarnwick_view_width(), height: M._tarnwick_view_height(),
        aspect: M._tarnwick_view_aspect(), shown: M._tarnwick_view_shown(), count: M._tarnwick_view_count(),
        pass: M._tarnwick_view_pass(), paused: !!M._tarnwick_view_paused(), ended: !!M._tarnwick_view_ended(),
        quit: v.quit, loop: !!M._tarnwick_view_loop(), speed: M._tarnwick_view_speed(),
        help: !!M._tarnwick_view_help(), timing: M._tarnwick_view_timing(), complete: v.complete,
        direction: M._tarnwick_view_direction(), directions: M._tarnwick_view_directions(),
        durationMs: M._tarnwick_view_duration(), drawn: v.drawn, damagedAt: M._tarnwick_view_damaged_at(),
        line: M.UTF8ToString(M._tarnwick_view_line()), lineShown: !viewLine.hidden,
        lineUntilMs: M._tarnwick_view_line_until(), longestTurnMs: v.longestTurnMs };
    },
    // When the line was last hidden (performance.now()'s clock).
    get lineHiddenAt() {
      return viewing ? viewing.lineHiddenAt : null;
    },
    // How many files the viewer has opened so far.
    get opened() { return viewing ? viewing.serial : 0; },
    // The start of picture k within the pass, and a pass's length (the
    // first's, or a later one's), in ms of the animation's own time.
    startMs: function (k) { return viewing ? viewing.M._tarnwick_view_start(k) : null; },
    passMs: function (first) { return viewing ? viewing.M._tarnwick_view_pass_ms(first ? 1 : 0) : null; },
    // The sound: the buffer's rate and length, the context's state, whether
    // a source plays and where each one started ({ from: the sample, at: the
    // context's time }), latest last.
    get sound() {
      const v = viewing;
      const b = v && v.buffer;
      return b ? { name: v.name, sampleRate: b.sampleRate, length: b.length, duration: b.duration,
        context: audio.state, playing: !!v.source, started: v.started.slice(), note: v.soundNote } :
        v && v.soundNote ? { name: v.name, note: v.soundNote } : null;
    },
    // The buffer's samples, as the viewer plays them.
    soundSamples: function () {
      const v = viewing;
      return v && v.buffer ? Array.from(v.buffer.getChannelData(0)) : null;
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
