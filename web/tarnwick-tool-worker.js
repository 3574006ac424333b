// The tool's worker: runs tarnwick-tool (tarnwick-tool.js, tarnwick-tool.wasm)
// off the page's thread, one command at a time, each in a fresh instance of
// the module as each command line is a process of its own. The file the page
// was given is mounted read-only under /input by its own name (WORKERFS
// reads the parts a command asks for, without copying the file), so that the
// commands print its name as the command line run in the file's folder does.
//
// Requests, from the page: { id, what, file } with what one of
//   report   info and check: what each printed, in order, and its status;
//            and the samples that "sound" writes, with their rate (the
//            answer's sound: whether the page offers a WAV)
//   gif      the GIF that "gif FILE OUT.gif" writes
//   wav      the WAV that "sound FILE OUT.wav" writes
//   zip      frame-NNNN.png files of the pictures "frames" writes, in a zip
// Answers: { id, kind: 'progress', done } (a fraction) while a command runs,
// and at the end
// { id, kind: 'done', runs: [{ command, lines, status }], blob?, pictures?, sound? }.
'use strict';

// The page starts it from one script with tarnwick-tool.js and fflate.js
// before it, and hands it the module compiled ({ what: 'module', wasm });
// started from its own file it fetches them.
if (typeof createTarnwickTool === 'undefined') importScripts('tarnwick-tool.js', 'fflate.js');

// The zip may hold this much; past it the export stops with a message
// rather than take the tab's memory.
const MAX_ZIP_BYTES = 1024 * 1024 * 1024;
// zlib level for the PNGs, as the command line's frames uses.
const PNG_LEVEL = 6;

let compiled = null;
function compile() {
  if (!compiled) {
    compiled = WebAssembly.compileStreaming(fetch('tarnwick-tool.wasm')).catch(function () {
      return fetch('tarnwick-tool.wasm').then(function (r) {
        if (!r.ok) throw new Error('tarnwick-tool.wasm: ' + r.status);
        return r.arrayBuffer();
      }).then(function (b) { return WebAssembly.compile(b); });
    });
  }
  return compiled;
}

// ---- PNG ---------------------------------------------------------------------

const CRC_TABLE = (function () {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(bytes, crc) {
  let c = crc === undefined ? 0xFFFFFFFF : crc;
  for (let i = 0; i < bytes.length; ++i) c = CRC_TABLE[(c ^ bytes[i]) & 0xFF] ^ (c >>> 8);
  return c;
}

function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; ++i) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, (crc32(out.subarray(4, 8 + data.length)) ^ 0xFFFFFFFF) >>> 0);
  return out;
}

const PNG_SIGNATURE = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]);

// A PNG as frames writes it: 8-bit indices with all 256 colours, or, for a
// deep-colour picture (colors null), 8-bit RGB; rows each after filter byte
// 0, deflated by zlib (fflate).
function encodePng(width, height, pixels, stride, colors) {
  const header = new Uint8Array(13);
  const hv = new DataView(header.buffer);
  hv.setUint32(0, width);
  hv.setUint32(4, height);
  header.set([8, colors ? 3 : 2, 0, 0, 0], 8);
  const row = colors ? width : 3 * width;
  const raw = new Uint8Array((row + 1) * height);
  for (let y = 0; y < height; ++y) {
    raw.set(pixels.subarray(y * stride, y * stride + row), y * (row + 1) + 1);
  }
  const parts = [PNG_SIGNATURE, chunk('IHDR', header)].concat(colors ? [chunk('PLTE', colors)] : [],
    [chunk('IDAT', fflate.zlibSync(raw, { level: PNG_LEVEL })), chunk('IEND', new Uint8Array(0))]);
  let size = 0;
  for (const p of parts) size += p.length;
  const png = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    png.set(p, at);
    at += p.length;
  }
  return png;
}

// ---- One command ---------------------------------------------------------------

// Runs one command line in a fresh instance; takePicture, when given, gets the
// pictures of "pictures", takeSound the samples of "samples". Gives
// { command, lines, status, tool }.
function runCommand(args, file, options) {
  const lines = [];
  const progress = options.progress || function () {};
  return compile().then(function (wasm) {
    return createTarnwickTool({
      instantiateWasm: function (imports, receive) {
        WebAssembly.instantiate(wasm, imports).then(function (instance) { receive(instance, wasm); });
        return {};
      },
      print: function (line) { lines.push({ stream: 'out', text: line }); },
      printErr: function (line) { lines.push({ stream: 'err', text: line }); },
      takePicture: options.takePicture,
      takeSound: options.takeSound,
    });
  }).then(function (tool) {
    const FS = tool.FS;
    const WORKERFS = FS.filesystems.WORKERFS;
    FS.mkdir('/input');
    FS.mount(WORKERFS, { files: [file] }, '/input');
    FS.mkdir('/out');
    FS.chdir('/input');
    // How far the command has read its input: the progress of a GIF.
    const read = WORKERFS.stream_ops.read;
    let last = 0;
    WORKERFS.stream_ops.read = function (stream, buffer, offset, length, position) {
      const n = read.call(this, stream, buffer, offset, length, position);
      const now = Date.now();
      if (file.size > 0 && now - last > 100) {
        last = now;
        progress(Math.min(1, (position + n) / file.size));
      }
      return n;
    };
    args.forEach(function (a) { tool.ccall('tarnwick_tool_argument', null, ['string'], [a]); });
    let status;
    const started = performance.now();
    try {
      status = tool.ccall('tarnwick_tool_run', 'number', [], []);
    } catch (error) {
      // A trap (out of memory, a fault) ends the command, not the page.
      lines.push({ stream: 'err', text: 'tarnwick-tool: ' + args[args.length - 1] + ': the command failed: ' +
        String(error && error.message || error) });
      status = -1;
    } finally {
      WORKERFS.stream_ops.read = read;
    }
    return { command: args, lines: lines, status: status, tool: tool, ms: performance.now() - started };
  });
}

function fileOut(tool, path) {
  try {
    return tool.FS.readFile(path);
  } catch (error) {
    return null;  // the command wrote no such file
  }
}

// The output's name: a.fli gives a.gif and a-frames.zip.
function stem(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

// ---- Requests ------------------------------------------------------------------

function clean(run, label) {
  return { command: run.command, lines: run.lines, status: run.status, label: label, ms: run.ms };
}

// The samples of the file's sound blocks as "sound" gathers them (every
// block's, the WAV's rate): { samples (a Uint8Array, empty when the file has
// no sound to play), rate, blocks, timed (the blocks time the pictures) }.
function samples(request) {
  let sound = null;
  return runCommand(['samples', request.file.name], request.file, {
    takeSound: function (at, count, rate, blocks, timed) {
      sound = { samples: this.HEAPU8.slice(at, at + count), rate: rate, blocks: blocks, timed: timed !== 0 };
    },
  }).then(function (run) {
    return sound || { samples: new Uint8Array(0), rate: 0, blocks: 0, timed: false, failed: run.status };
  });
}

function report(request) {
  const runs = [];
  return runCommand(['info', request.file.name], request.file, {}).then(function (info) {
    runs.push(clean(info));
    return runCommand(['check', request.file.name], request.file, {});
  }).then(function (check) {
    runs.push(clean(check));
    return samples(request);
  }).then(function (sound) {
    return { runs: runs, sound: sound };
  });
}

function gif(request) {
  // Each command has an empty /out of its own: --force replaces nothing
  // there, and spares the hard link (which this file system lacks) that
  // writing without it takes.
  const out = '/out/' + stem(request.file.name) + '.gif';
  return runCommand(['gif', '--force', request.file.name, out], request.file, {
    progress: function (done) { postMessage({ id: request.id, kind: 'progress', done: done }); },
  }).then(function (run) {
    const bytes = fileOut(run.tool, out);
    return { runs: [clean(run)], blob: bytes ? new Blob([bytes], { type: 'image/gif' }) : null };
  });
}

function wav(request) {
  const out = '/out/' + stem(request.file.name) + '.wav';
  return runCommand(['sound', '--force', request.file.name, out], request.file, {}).then(function (run) {
    const bytes = fileOut(run.tool, out);
    return { runs: [clean(run)], blob: bytes ? new Blob([bytes], { type: 'audio/wav' }) : null };
  });
}

// The pictures as frames numbers them, each made a PNG and handed to take
// (which gives false to stop).
function pictures(request, take) {
  let stopped = null;
  return runCommand(['pictures', request.file.name], request.file, {
    takePicture: function (number, total, digits, width, height, pixels, stride, colors, rgb, num, den) {
      const tool = this;
      const heap = tool.HEAPU8;
      const row = rgb ? 3 * width : width;
      const png = encodePng(width, height, heap.subarray(pixels, pixels + stride * (height - 1) + row), stride,
        rgb ? null : heap.slice(colors, colors + 768));
      const name = 'frame-' + String(number).padStart(digits, '0') + '.png';
      stopped = take({ name: name, png: png, number: number, total: total, width: width, height: height,
        periodMs: num * 1000 / den });
      if (!stopped) postMessage({ id: request.id, kind: 'progress', done: number / Math.max(total, 1) });
      return stopped ? 0 : 1;
    },
  }).then(function (run) {
    if (stopped) run.lines.push({ stream: 'err', text: stopped });
    return run;
  });
}

function zip(request) {
  const parts = [];
  let size = 0;
  let count = 0;
  let tooLarge = false;
  const archive = new fflate.Zip(function (error, data) {
    if (error) throw error;
    parts.push(data);
    size += data.length;
  });
  return pictures(request, function (p) {
    if (size + p.png.length > MAX_ZIP_BYTES) {
      tooLarge = true;
      return 'tarnwick-tool: ' + request.file.name + ': the zip would be larger than this page can hold (' +
        MAX_ZIP_BYTES / (1024 * 1024) + ' MB); the command line writes the frames to a folder';
    }
    // PNGs are deflated already: stored as they are.
    const entry = new fflate.ZipPassThrough(p.name);
    archive.add(entry);
    entry.push(p.png, true);
    ++count;
    return null;
  }).then(function (run) {
    archive.end();
    // A zip cut short by its bound, or by a fault, is not offered; one of the
    // pictures before a damage is, as frames keeps them.
    const whole = count > 0 && !tooLarge && run.status !== -1;
    // What ran is frames' walk of the pictures, with its messages.
    const label = '$ tarnwick-tool frames ' + request.file.name + ' (the PNGs into ' + stem(request.file.name) +
      '-frames.zip)';
    return { runs: [clean(run, label)], blob: whole ? new Blob(parts, { type: 'application/zip' }) : null,
      pictures: count };
  });
}

const HANDLERS = { report: report, gif: gif, wav: wav, zip: zip };

onmessage = function (e) {
  const request = e.data;
  if (request.what === 'module') {
    compiled = Promise.resolve(request.wasm);
    return;
  }
  Promise.resolve().then(function () {
    return HANDLERS[request.what](request);
  }).then(function (answer) {
    answer.id = request.id;
    answer.kind = 'done';
    // The samples go to the page without a copy.
    postMessage(answer, answer.sound ? [answer.sound.samples.buffer] : []);
  }, function (error) {
    postMessage({ id: request.id, kind: 'failed', error: String(error && error.message || error) });
  });
};
