// frames: one 8-bit indexed PNG per picture, with the 256 colours the DAC
// holds for it. The pictures are decoded in order on this thread and their
// PNGs made on several cores; each file takes its final name, in order, only
// once it is complete and on disk.
#include <dirent.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "export.h"
#include "output.h"
#include "parallel.h"

namespace tw::tool {
namespace {

constexpr const char* HELP =
    "Usage: tarnwick-tool frames [--ring] [--directions] [--transparent INDEX]\n"
    "                            [--force] [--quiet] [-j N] [--rgb555] FILE DIR\n"
    "\n"
    "Writes each picture of the animation as an 8-bit indexed PNG,\n"
    "DIR/frame-0001.png, DIR/frame-0002.png and so on: the picture's colour\n"
    "indices and the 256 colours the DAC holds for it, each 6-bit value widened\n"
    "to 8 bits as (v << 2) | (v >> 4), so no colour is lost. An FLC file gives\n"
    "PNGs of its own size with its 8-bit colours; a deep-colour FLC file (depth\n"
    "15, 16 or 24) gives RGB PNGs, 8 bits a channel. '-' for FILE reads the\n"
    "animation from standard input. DIR is made if it does not exist. From a\n"
    "damaged file the pictures before the damage are written.\n"
    "\n"
    "The PNGs are written into a hidden folder inside DIR and moved into DIR\n"
    "only when all are written: an interrupted or failed export leaves DIR as it\n"
    "was (the frames before a damage in the animation are moved in). What a\n"
    "killed run left is removed by the next run into DIR, or, if it was moving\n"
    "its PNGs in, that move finished. A DIR that already\n"
    "holds frame-*.png files is refused unless --force is given; with it the\n"
    "folder ends up holding exactly this export's frames.\n"
    "\n"
    "  --ring          also write the ring frame's picture, as the number after\n"
    "                  the last picture\n"
    "  --directions    FILE is a unit animation (directions of pictures, each\n"
    "                  with a ring frame of its own, as 'info' says): write\n"
    "                  each direction into a folder of its own, DIR/1, DIR/2\n"
    "                  and so on, its pictures frame-0001.png and on, each\n"
    "                  folder written whole or not at all ('make --directions'\n"
    "                  builds the animation back from them); FILE is named,\n"
    "                  not '-'\n"
    "  --transparent INDEX\n"
    "                  make palette index INDEX (0 to 255) transparent in the\n"
    "                  PNGs (their tRNS chunk), as 255, the background of the\n"
    "                  unit animations\n"
    "  -f, --force     replace the frames already in DIR\n"
    "  -q, --quiet     no progress line (shown on standard error when it is a\n"
    "                  terminal: the pictures done of all)\n"
    "  -j, --jobs N    make the PNGs on N cores (default: all); the files are\n"
    "                  the same\n"
    "  --rgb555        16-bit pixels under magic 0xAF12 are RGB555, not RGB565\n"
    "  -h, --help      this help\n"
    "\n"
    "Exit status: 0 fine; 1 the file is damaged or refused, or a PNG could not be\n"
    "written (or DIR holds frames, without --force); 2 usage error.\n";

// Written files waiting for their names: a round takes at least ROUND
// (fewer only at the end), and no more than MAX_WAITING wait at once, the
// round being renamed counted in.
constexpr std::size_t ROUND = 500;
constexpr std::size_t MAX_WAITING = 900;
// Each waiting file and each picture in the pool holds a temporary file: the
// workers are as many as leave that within the outputs' slots (one more for
// the file on its way from the pool to the committer).
constexpr int MAX_WORKERS = (OUTPUT_SLOTS - static_cast<int>(MAX_WAITING) - 1) / TASKS_PER_WORKER;
constexpr int MAX_SHARDS = 16;

// Settings of zlib for the PNGs, chosen by measurement (bench/exports.py):
// on the samples and a 3000-record file, level 6 with the default strategy
// gave the smallest files of the levels that cost no more than ffmpeg's time.
constexpr int ZLIB_LEVEL = 6;
constexpr int ZLIB_STRATEGY = Z_DEFAULT_STRATEGY;
// The two bytes zlib puts before a stream of that level and strategy (a
// window of 32 KiB, "default" compression).
constexpr std::uint8_t ZLIB_HEADER[2] = {0x78, 0x9C};

// The bytes of pictures copied for the workers and not yet encoded: a new
// picture waits while they would pass MAX_PIXEL_BYTES (one is always let
// through), so that large pictures do not multiply memory by the workers.
constexpr std::size_t MAX_PIXEL_BYTES = std::size_t(64) << 20;
// The buffers of pictures already written are kept for the next ones (up to
// as many bytes again), so that a picture's copy costs no allocation, no
// clearing and no page faults.
struct PixelBudget {
    std::mutex mutex;
    std::condition_variable freed;
    std::size_t held = 0;
    std::vector<std::vector<std::uint8_t>> spare;
    std::size_t spare_bytes = 0;
};

// A buffer of the given size for a picture (its bytes as a former picture
// left them), once the budget lets it through.
void budget_take(PixelBudget& b, std::size_t bytes, std::vector<std::uint8_t>& pixels) {
    {
        std::unique_lock lock(b.mutex);
        b.freed.wait(lock, [&] { return b.held == 0 || b.held + bytes <= MAX_PIXEL_BYTES; });
        b.held += bytes;
        if (!b.spare.empty()) {
            pixels.swap(b.spare.back());
            b.spare.pop_back();
            b.spare_bytes -= pixels.capacity();
        }
    }
    pixels.resize(bytes);
}

void budget_give(PixelBudget& b, std::vector<std::uint8_t>& pixels) {
    {
        const std::lock_guard lock(b.mutex);
        b.held -= pixels.size();
        if (b.spare_bytes + pixels.capacity() <= MAX_PIXEL_BYTES) {
            b.spare_bytes += pixels.capacity();
            b.spare.emplace_back().swap(pixels);
        }
    }
    std::vector<std::uint8_t>().swap(pixels);
    b.freed.notify_all();
}

// One picture to write: its indices and its 256 colours, 8 bits each, or
// (rgb) its red, green and blue.
struct Job {
    std::string path;
    std::string name;        // its name in the folder
    std::string write_path;  // where it is written: in the folder built apart
    int width = 0;
    int height = 0;
    bool rgb = false;
    std::vector<std::uint8_t> pixels;  // height rows, each a filter byte (0: none) and the row's bytes
    std::uint8_t palette[768]{};
    int transparent = -1;  // the palette index that is transparent, -1 for none
    Output output;
    std::string error;  // empty when the file is written and synced
};

// What a worker keeps from one PNG to the next: the compressor's state and
// the buffer of the stream, so that a file costs no allocation and no page
// faults.
struct PngScratch {
    z_stream z{};
    bool ready = false;
    std::vector<std::uint8_t> stream;  // the zlib stream of the picture's rows
    PngScratch() = default;
    PngScratch(const PngScratch&) = delete;
    PngScratch& operator=(const PngScratch&) = delete;
    ~PngScratch() {
        if (ready) deflateEnd(&z);
    }
};

void be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// A chunk: length, type, data, and the CRC of type and data.
void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t size) {
    const std::size_t at = out.size();
    out.resize(at + 12 + size);
    std::uint8_t* p = out.data() + at;
    be32(p, static_cast<std::uint32_t>(size));
    std::memcpy(p + 4, type, 4);
    if (size > 0) std::memcpy(p + 8, data, size);
    be32(p + 8 + size, libdeflate_crc32(0, p + 4, size + 4));
}

// The zlib stream of the rows (each after its filter byte) into
// scratch.stream, as zlib writes it at ZLIB_LEVEL: zlib's header for that
// level, zlib's deflate without its wrapper, and the Adler-32 of the rows,
// summed by libdeflate's vector code (zlib's own sum cost about a twentieth
// of the compression). Gives its size, 0 when zlib failed.
std::size_t compress_rows(const std::vector<std::uint8_t>& rows, PngScratch& scratch) {
    z_stream& z = scratch.z;
    if (!scratch.ready) {
        if (deflateInit2(&z, ZLIB_LEVEL, Z_DEFLATED, -15, 8, ZLIB_STRATEGY) != Z_OK) return 0;
        scratch.ready = true;
    } else if (deflateReset(&z) != Z_OK) {
        return 0;
    }
    // The buffer only grows (by doubling when deflate fills it) and keeps its
    // size from picture to picture: no clearing, no allocation once it fits.
    std::vector<std::uint8_t>& out = scratch.stream;
    if (out.size() < 65536) out.resize(65536);
    out[0] = ZLIB_HEADER[0];
    out[1] = ZLIB_HEADER[1];
    constexpr std::size_t STEP = std::size_t(1) << 30;  // within what zlib's counts hold
    std::size_t in_at = 0;
    std::size_t out_at = 2;
    for (;;) {
        if (out.size() - out_at < 4 + 1024) out.resize(out.size() * 2);
        const std::size_t in_left = rows.size() - in_at;
        z.next_in = const_cast<std::uint8_t*>(rows.data() + in_at);  // zlib's interface is not const
        z.avail_in = static_cast<uInt>(std::min(in_left, STEP));
        z.next_out = out.data() + out_at;
        z.avail_out = static_cast<uInt>(std::min(out.size() - out_at - 4, STEP));
        const int done = deflate(&z, in_left <= STEP ? Z_FINISH : Z_NO_FLUSH);
        const auto took = static_cast<std::size_t>(z.next_in - rows.data()) - in_at;
        const auto gave = static_cast<std::size_t>(z.next_out - out.data()) - out_at;
        in_at += took;
        out_at += gave;
        if (done == Z_STREAM_END) break;
        if ((done != Z_OK && done != Z_BUF_ERROR) || (took == 0 && gave == 0 && z.avail_out > 0)) return 0;
    }
    be32(out.data() + out_at, libdeflate_adler32(1, rows.data(), rows.size()));
    return out_at + 4;
}

// An 8-bit indexed PNG of the picture (or an RGB one, 8 bits a channel), in
// memory: the chunks and the zlib stream libpng writes for it (no filter,
// compression level 6, a data chunk for each 8,192 bytes of the stream), made
// directly. Gives false when zlib failed.
bool encode_png(const Job& job, PngScratch& scratch, std::vector<std::uint8_t>& out) {
    const std::size_t stream_size = compress_rows(job.pixels, scratch);
    if (stream_size == 0) return false;
    static constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.resize(8);
    std::memcpy(out.data(), SIGNATURE, 8);
    std::uint8_t header[13];
    be32(header, static_cast<std::uint32_t>(job.width));
    be32(header + 4, static_cast<std::uint32_t>(job.height));
    header[8] = 8;                // bits per index or channel
    header[9] = job.rgb ? 2 : 3;  // RGB or indexed colour
    header[10] = 0;               // deflate
    header[11] = 0;               // filters per row
    header[12] = 0;               // not interlaced
    put_chunk(out, "IHDR", header, sizeof header);
    if (!job.rgb) put_chunk(out, "PLTE", job.palette, sizeof job.palette);
    if (!job.rgb && job.transparent >= 0) {
        // The alpha of each index up to the transparent one: opaque but it.
        std::uint8_t alpha[256];
        std::memset(alpha, 0xFF, sizeof alpha);
        alpha[job.transparent] = 0;
        put_chunk(out, "tRNS", alpha, static_cast<std::size_t>(job.transparent) + 1);
    }
    constexpr std::size_t DATA_CHUNK = 8192;
    const std::uint8_t* stream = scratch.stream.data();
    for (std::size_t at = 0; at < stream_size; at += DATA_CHUNK)
        put_chunk(out, "IDAT", stream + at, std::min(DATA_CHUNK, stream_size - at));
    put_chunk(out, "IEND", nullptr, 0);
    return true;
}

// On a worker: the PNG made and written to its temporary file, on disk. The
// picture's pixels are let go as soon as the PNG is made.
void write_job(Job& job, bool force, PixelBudget& budget) {
    static thread_local PngScratch scratch;
    static thread_local std::vector<std::uint8_t> bytes;
    const bool encoded = encode_png(job, scratch, bytes);
    // Buffers of large pictures are not kept: each worker would hold them.
    constexpr std::size_t KEPT_BYTES = std::size_t(1) << 20;
    const auto let_go = [&](std::vector<std::uint8_t>& v) {
        if (v.capacity() > KEPT_BYTES) std::vector<std::uint8_t>().swap(v);
    };
    budget_give(budget, job.pixels);
    if (!encoded) {
        job.error = "the PNG encoder failed";
    } else if (output_open(job.output, job.write_path, force, &job.error)) {
        if (!write_all(job.output.fd, bytes.data(), bytes.size())) {
            job.error = std::strerror(errno);
            output_abandon(job.output);
        } else if (!output_sync(job.output, false, &job.error)) {
            // On disk before it takes its name: flushed with the others of its batch.
            output_abandon(job.output);
        }
    }
    let_go(bytes);
    let_go(scratch.stream);
}

// Gives written files their names, in order, on a thread of its own: each
// round flushes the file system once for all the files waiting (one call
// instead of an fsync each), then renames them, while the pictures after them
// are still being made.
struct Committer {
    std::string dir;
    int dir_fd = -1;  // the folder, for looking its names up
    bool force = false;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Job>> waiting;
    std::size_t committing = 0;  // the round being renamed
    bool ending = false;
    std::atomic<bool> failed{false};
    std::thread thread;
};

void commit_round(Committer& c, const std::vector<std::shared_ptr<Job>>& round) {
    std::string why;
    if (!c.failed.load() && !sync_files_in(c.dir, &why)) {
        report(round.front()->path, "cannot write: " + why);
        c.failed.store(true);
    }
    // Each final name looked up in the folder now, while the pictures after
    // them are made: the kernel keeps the answer (no such file, or the frame
    // that is replaced) in its cache of names, and the swap's link of that
    // name at the end finds it there instead of searching the folder's blocks
    // (over 3000 frames, 50 ms of links became 36 ms).
    for (const std::shared_ptr<Job>& job : round) {
        struct stat st {};
        if (c.dir_fd >= 0) ::fstatat(c.dir_fd, job->name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    }
    for (const std::shared_ptr<Job>& job : round) {
        if (!c.failed.load() && !output_commit(job->output, c.force, &job->error)) {
            report(job->path, "cannot write: " + job->error);
            c.failed.store(true);
        }
        output_abandon(job->output);  // nothing is left to remove once it is renamed
    }
}

void committer_run(Committer& c) {
    std::unique_lock lock(c.mutex);
    for (;;) {
        c.changed.wait(lock, [&] { return c.ending || c.waiting.size() >= ROUND; });
        if (c.waiting.empty()) return;
        const std::vector<std::shared_ptr<Job>> round(c.waiting.begin(), c.waiting.end());
        c.waiting.clear();
        c.committing = round.size();
        lock.unlock();
        commit_round(c, round);
        lock.lock();
        c.committing = 0;
        c.changed.notify_all();
    }
}

void committer_add(Committer& c, std::shared_ptr<Job> job) {
    std::unique_lock lock(c.mutex);
    c.changed.wait(lock, [&] { return c.waiting.size() + c.committing < MAX_WAITING; });
    c.waiting.push_back(std::move(job));
    if (c.waiting.size() >= ROUND) c.changed.notify_all();
}

void committer_stop(Committer& c) {
    {
        const std::lock_guard lock(c.mutex);
        c.ending = true;
    }
    c.changed.notify_all();
    c.thread.join();
    if (c.dir_fd >= 0) ::close(c.dir_fd);
}

// "frame-" digits ".png": the names an export writes.
bool is_frame_name(const char* name) {
    if (std::strncmp(name, "frame-", 6) != 0) return false;
    const char* p = name + 6;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    return p != digits && std::strcmp(p, ".png") == 0;
}

// The frame files already in the folder.
std::vector<std::string> frame_files(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = ::readdir(d)) {
        if (is_frame_name(e->d_name)) names.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string in_folder(const std::string& dir, const std::string& name) {
    std::string path = dir;
    path += '/';
    path += name;
    return path;
}

// What one export into a folder is asked for.
struct FramesRun {
    std::string file;
    std::string dir;
    bool ring = false;
    bool quiet = false;
    bool force = false;
    bool rgb555 = false;
    int workers = 1;
    int transparent = -1;  // a palette index made transparent, -1 for none
    int direction = 0;     // a unit animation's direction alone (1..D), 0 for every picture
};

int frames_into(const FramesRun& run);

}  // namespace

int run_frames(const Args& args) {
    ParsedArgs parsed;
    if (const int done = parse_command("frames", args,
                                       {"--ring", "--directions", "--transparent=", "--force", "-f",
                                        "--quiet", "-q", "--jobs=", "-j=", "--rgb555"},
                                       HELP, parsed);
        done >= 0)
        return done;
    if (parsed.operands.size() != 2) return usage_error("frames", "needs a FILE and a DIR");
    FramesRun run;
    run.file = parsed.operands[0];
    run.dir = parsed.operands[1];
    run.ring = has_option(parsed, "--ring");
    run.quiet = has_option(parsed, "--quiet") || has_option(parsed, "-q");
    run.force = has_option(parsed, "--force") || has_option(parsed, "-f");
    run.rgb555 = has_option(parsed, "--rgb555");
    run.workers = available_cores();
    if (has_option(parsed, "--jobs") || has_option(parsed, "-j")) {
        const std::string v =
            has_option(parsed, "--jobs") ? option_value(parsed, "--jobs") : option_value(parsed, "-j");
        if (!parse_jobs(v, &run.workers)) return usage_error("frames", "--jobs needs a number of at least 1");
    }
    run.workers = std::min(run.workers, MAX_WORKERS);
    if (has_option(parsed, "--transparent") &&
        !parse_palette_index(option_value(parsed, "--transparent"), &run.transparent))
        return usage_error("frames", "--transparent takes a palette index from 0 to 255");
    if (run.dir == "-") return usage_error("frames", "'-' is no folder: give the folder for the PNGs");
    if (!has_option(parsed, "--directions")) return frames_into(run);
    if (run.ring) {
        return usage_error("frames",
                           "--ring and --directions: each direction's ring frame shows its first picture "
                           "again, and is not written");
    }
    if (run.file == "-") return usage_error("frames", "--directions reads a named FILE, not '-'");
    Scan probe;
    if (!open_input(probe, run.file)) {
        report(run.file, status_word(probe.status) + ": " + probe.damage.problem);
        return EXIT_SOME_BAD;
    }
    const Variant variant = probe.variant;
    const int directions = probe.unit.directions;
    scan_close(probe);
    if (variant != Variant::directions) {
        report(run.file,
               "is not a unit animation of directions ('info' tells what it is); give it without "
               "--directions");
        return EXIT_SOME_BAD;
    }
    if (::mkdir(run.dir.c_str(), 0777) != 0 && errno != EEXIST) {
        report(run.dir, std::string("cannot make the folder: ") + std::strerror(errno));
        return EXIT_SOME_BAD;
    }
    // Each direction is an export of its own: its folder written whole or
    // left as it was.
    const std::string base = run.dir.back() == '/' ? run.dir : run.dir + "/";
    for (int d = 1; d <= directions; ++d) {
        FramesRun one = run;
        one.dir = base + std::to_string(d);
        one.direction = d;
        const int status = frames_into(one);
        if (status != EXIT_ALL_FINE) return status;
    }
    return EXIT_ALL_FINE;
}

namespace {

int frames_into(const FramesRun& run) {
    const std::string& file = run.file;
    const std::string& dir = run.dir;
    const bool ring = run.ring;
    const bool quiet = run.quiet;
    const bool force = run.force;
    const int workers = run.workers;
    // A folder this run makes is removed again when nothing came into it (the
    // animation missing or refused): a failed export leaves no trace.
    const bool made = ::mkdir(dir.c_str(), 0777) == 0;
    if (!made && errno != EEXIST) {
        report(dir, std::string("cannot make the folder: ") + std::strerror(errno));
        return EXIT_SOME_BAD;
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        report(dir, "not a folder");
        return EXIT_SOME_BAD;
    }
    // Checked before anything is read or written: the animation is never one
    // of the files replaced, and no frame is replaced unasked. A dead run's
    // swap into the folder is finished first, so that its frames are among
    // those seen (and replaced, or left, with the rest).
    remove_dead_temporaries(dir);
    const std::vector<std::string> existing = frame_files(dir);
    Inputs inputs;
    add_input(inputs, file);
    for (const std::string& name : existing) {
        if (is_input(inputs, in_folder(dir, name))) {
            report(file, "is " + name + " in the folder the frames go to; give another folder");
            return EXIT_SOME_BAD;
        }
    }
    if (!existing.empty() && !force) {
        report(dir, "already holds frames (" + existing.front() +
                        "); give --force (-f) to replace them, or another folder");
        return EXIT_SOME_BAD;
    }

    // The pictures are written into a folder apart and moved in only when all
    // are: a failed export leaves the folder as it was. Made now, so that a
    // folder that cannot be written to is told at once.
    std::string why;
    const std::string staging = staging_make(dir, &why);
    if (staging.empty()) {
        report(dir, "cannot write: " + why);
        if (made) ::rmdir(dir.c_str());
        return EXIT_SOME_BAD;
    }

    // Files made by several workers go into shards of the staging folder, one
    // a worker up to MAX_SHARDS: in one folder each file's making waits for
    // the folder's lock, which made the making of the files one after the
    // other.
    const int shards = workers > 1 ? std::min(workers, MAX_SHARDS) : 0;
    for (int k = 0; k < shards; ++k) {
        if (!staging_make_shard(staging, k, &why)) {
            report(dir, "cannot write: " + why);
            staging_remove(staging);
            if (made) ::rmdir(dir.c_str());
            return EXIT_SOME_BAD;
        }
    }
    Committer committer;
    committer.dir = dir;
    committer.dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    committer.force = force;
    committer.thread = std::thread(committer_run, std::ref(committer));
    bool failed = false;  // a PNG could not be made or written: nothing more is
    PixelBudget budget;
    OrderedPool pool;
    pool_start(pool, workers);
    std::vector<std::string> written;  // the names of the frames, in order
    std::vector<std::string> moved;    // where each is in the staging folder
    Scan scan;
    scan.rgb555 = run.rgb555;
    int digits = 4;
    const int status = export_pictures(
        scan, file, ring,
        [&](const Scan& s, std::int32_t shown) {
            if (failed || committer.failed.load()) return false;
            // One direction alone: its pictures, numbered within it.
            std::int32_t number = shown;
            if (run.direction != 0) {
                const DirectionPlace place = direction_of(s, shown);
                if (place.direction != run.direction) return true;
                number = place.picture;
            }
            if (digits == 0 || written.empty()) {
                digits = picture_digits(run.direction != 0 ? s.unit.pictures : s.pictures + (ring ? 1 : 0));
            }
            if (s.deep_bytes != 0 && run.transparent >= 0) {
                report(file, "has no palette (deep colour): --transparent names a palette index");
                return false;
            }
            char name[64];
            std::snprintf(name, sizeof name, "frame-%0*d.png", digits, number);
            auto job = std::make_shared<Job>();
            job->name = name;
            job->path = dir + "/" + name;
            std::string in_staging = name;
            if (shards > 0) {
                char shard[16];
                std::snprintf(shard, sizeof shard, "%02d/", static_cast<int>((written.size()) % shards));
                in_staging.insert(0, shard);
            }
            job->write_path = staging + "/" + in_staging;
            moved.push_back(std::move(in_staging));
            const PictureView view = scan_picture(scan);
            job->width = view.width;
            job->height = view.height;
            job->rgb = view.rgb;
            const std::size_t row = std::size_t(view.width) * (view.rgb ? 3 : 1);
            budget_take(budget, (row + 1) * std::size_t(view.height), job->pixels);
            std::uint8_t* to = job->pixels.data();
            for (int y = 0; y < view.height; ++y, to += row + 1) {
                to[0] = 0;
                std::memcpy(to + 1, view.pixels + std::size_t(y) * view.stride, row);
            }
            if (!view.rgb) std::memcpy(job->palette, view.colors, 768);
            job->transparent = run.transparent;
            written.emplace_back(name);
            pool_submit(
                pool, [job, force, &budget] { write_job(*job, force, budget); },
                [job, &committer, &failed] {
                    if (failed || committer.failed.load()) {
                        output_abandon(job->output);
                        return;
                    }
                    if (!job->error.empty()) {
                        // The frames before it are whole: they still take their names.
                        report(job->path, "cannot write: " + job->error);
                        output_abandon(job->output);
                        failed = true;
                        return;
                    }
                    committer_add(committer, job);
                });
            return true;
        },
        !quiet);
    pool_stop(pool);
    committer_stop(committer);
    if (committer.failed.load()) failed = true;
    // An export that did not finish whole (a missing, refused or damaged
    // animation) keeps the earlier frames it did not replace; a whole one
    // leaves exactly its frames: those of an earlier, longer run (or with
    // more digits) go.
    std::vector<std::string> stale;
    if (!failed && status == EXIT_ALL_FINE) {
        for (const std::string& name : existing) {
            if (!std::binary_search(written.begin(), written.end(), name)) stale.push_back(name);
        }
    }
    if (failed) {
        staging_remove(staging);
    } else {
        std::string which;
        if (!staging_swap_in(staging, dir, moved, stale, &which, &why)) {
            report(which, why);
            failed = true;
        }
        // The staged names, second names of the files moved in, go shard by
        // shard on several threads: folders apart do not wait for each other.
        run_in_order(
            static_cast<std::size_t>(shards), workers,
            [&](std::size_t k) { staging_clear_shard(staging, static_cast<int>(k)); }, [](std::size_t) {});
        staging_remove(staging);
    }
    if (made && (failed || status != EXIT_ALL_FINE)) ::rmdir(dir.c_str());  // fails unless empty
    if (failed) return EXIT_SOME_BAD;
    return status;
}

}  // namespace

}  // namespace tw::tool
