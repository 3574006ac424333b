// The page around the web player (tarnwick.js, tarnwick.wasm). Every show is
// one run of the player, as one command line would be, in a fresh instance of
// the WebAssembly module: the chosen files are written to its in-memory file
// system under their own names and named to the player in the order chosen.
// The page draws the pictures the player's machine hands it, queues the keys
// typed for it, and shows what the player prints under the picture.
//
// For tests and for pages that embed the player, window.tarnwick reads out the
// state (pictures shown so far, whether the show runs, how it ended, what the
// player printed), and the canvas fires a "tarnwick-picture" event after each
// picture it takes.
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

  function compileFromServer() {
    const fetched = fetch('tarnwick.wasm');
    if (WebAssembly.compileStreaming) {
      return WebAssembly.compileStreaming(fetched).catch(function () {
        // A server that names .wasm files wrongly: compile from the bytes.
        return fetch('tarnwick.wasm').then(function (r) {
          if (!r.ok) throw new Error('tarnwick.wasm: ' + r.status);
          return r.arrayBuffer();
        }).then(function (b) { return WebAssembly.compile(b); });
      });
    }
    return fetched.then(function (r) { return r.arrayBuffer(); })
      .then(function (b) { return WebAssembly.compile(b); });
  }

  const compiled = (location.protocol === 'file:' ? compileFromScript() : compileFromServer()
    .catch(compileFromScript));

  // ---- One run of the player ----------------------------------------------

  function setStatus(text) { statusLine.textContent = text; }

  // The player's lines as it printed them; the page's own notes (the end of
  // the show) after them, set apart.
  function addMessage(run, line) {
    run.printed += line + '\n';
    messages.appendChild(document.createTextNode(line + '\n'));
  }

  function addNote(text) {
    const note = document.createElement('span');
    note.className = 'note';
    note.textContent = text + '\n';
    messages.appendChild(note);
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
    readFiles(list).then(function (files) {
      chosen = files;
      start(chosen);
    }, function (error) {
      setStatus('The files could not be read: ' + error);
    });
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
    if (e.code === 'Space' && current && !current.ended) e.preventDefault();
  });

  function onClick(button, action) {
    button.addEventListener('click', function () {
      action();
      button.blur();
    });
  }
  onClick(buttons.space, function () { pushKey(SCAN_SPACE, 0); });
  onClick(buttons.esc, function () { pushKey(SCAN_ESC, 0); });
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

  // ---- The read-only hook -------------------------------------------------

  window.tarnwick = Object.freeze({
    get pictures() { return current ? current.pictures : 0; },
    get run() { return current ? current.id : 0; },
    get running() { return !!current && !current.ended; },
    get exitStatus() { return current && current.ended ? current.status : null; },
    get messages() { return current ? current.printed : ''; },
  });

  if (!context) {
    setStatus('This browser gives the page no canvas to draw on.');
  } else {
    compiled.then(function () { start(chosen); }, function (error) {
      setStatus('The player could not be loaded: ' + error);
    });
  }
})();
