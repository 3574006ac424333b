// frames: one 8-bit indexed PNG per picture, with the 256 colours the DAC
// holds for it. The pictures are decoded in order on this thread and their
// PNGs made on several cores; each file takes its final name, in order, only
// once it is complete and on disk.
#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csetjmp>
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
    "Usage: tarnwick-tool frames [--ring] [--force] [-j N] FILE DIR\n"
    "\n"
    "Writes each picture of the animation as an 8-bit indexed PNG,\n"
    "DIR/frame-0001.png, DIR/frame-0002.png and so on: the picture's colour\n"
    "indices and the 256 colours the DAC holds for it, each 6-bit value widened\n"
    "to 8 bits as (v << 2) | (v >> 4), so no colour is lost. An FLC file gives\n"
    "PNGs of its own size with its 8-bit colours. '-' for FILE reads the\n"
    "animation from standard input. DIR is made if it does not exist. From a\n"
    "damaged file the pictures before the damage are written.\n"
    "\n"
    "Each PNG is written to a temporary file in DIR and takes its name only when\n"
    "complete; an interrupted or failed export leaves no partial PNG. A DIR that\n"
    "already holds frame-*.png files is refused unless --force is given; with it\n"
    "the folder ends up holding exactly this export's frames.\n"
    "\n"
    "  --ring          also write the ring frame's picture, as the number after\n"
    "                  the last picture\n"
    "  -f, --force     replace the frames already in DIR\n"
    "  -j, --jobs N    make the PNGs on N cores (default: all); the files are\n"
    "                  the same\n"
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

// Settings of zlib for the PNGs, chosen by measurement (bench/frames.py):
// on the samples and a 3000-record file, level 6 with the default strategy
// gave the smallest files of the levels that cost no more than ffmpeg's time.
constexpr int ZLIB_LEVEL = 6;
constexpr int ZLIB_STRATEGY = Z_DEFAULT_STRATEGY;

// The bytes of pictures copied for the workers and not yet encoded: a new
// picture waits while they would pass MAX_PIXEL_BYTES (one is always let
// through), so that large pictures do not multiply memory by the workers.
constexpr std::size_t MAX_PIXEL_BYTES = std::size_t(64) << 20;
struct PixelBudget {
    std::mutex mutex;
    std::condition_variable freed;
    std::size_t held = 0;
};

void budget_take(PixelBudget& b, std::size_t bytes) {
    std::unique_lock lock(b.mutex);
    b.freed.wait(lock, [&] { return b.held == 0 || b.held + bytes <= MAX_PIXEL_BYTES; });
    b.held += bytes;
}

void budget_give(PixelBudget& b, std::size_t bytes) {
    {
        const std::lock_guard lock(b.mutex);
        b.held -= bytes;
    }
    b.freed.notify_all();
}

// One picture to write: its indices and its 256 colours, 8 bits each.
struct Job {
    std::string path;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width x height, rows packed
    std::uint8_t palette[768]{};
    Output output;
    std::string error;  // empty when the file is written and synced
};

void append_to(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

void no_flush(png_structp) {}

// An 8-bit indexed PNG of the picture, in memory. Gives false when libpng
// failed.
bool encode_png(const Job& job, std::vector<std::uint8_t>& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, append_to, no_flush);
    png_set_compression_level(png, ZLIB_LEVEL);
    png_set_compression_strategy(png, ZLIB_STRATEGY);
    png_set_IHDR(png, info, static_cast<png_uint_32>(job.width), static_cast<png_uint_32>(job.height), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    for (int i = 0; i < 256; ++i) {
        palette[i].red = job.palette[3 * i];
        palette[i].green = job.palette[3 * i + 1];
        palette[i].blue = job.palette[3 * i + 2];
    }
    png_set_PLTE(png, info, palette, 256);
    png_write_info(png, info);
    for (int y = 0; y < job.height; ++y) {
        png_write_row(png,
                      job.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(job.width));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// On a worker: the PNG made and written to its temporary file, on disk. The
// picture's pixels are let go as soon as the PNG is made.
void write_job(Job& job, bool force, PixelBudget& budget) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(32768);
    const bool encoded = encode_png(job, bytes);
    const std::size_t size = job.pixels.size();
    std::vector<std::uint8_t>().swap(job.pixels);
    budget_give(budget, size);
    if (!encoded) {
        job.error = "the PNG encoder failed";
        return;
    }
    if (!output_open(job.output, job.path, force, &job.error)) return;
    if (!write_all(job.output.fd, bytes.data(), bytes.size())) {
        job.error = std::strerror(errno);
        output_abandon(job.output);
        return;
    }
    // On disk before it takes its name: flushed with the others of its batch.
    if (!output_sync(job.output, false, &job.error)) output_abandon(job.output);
}

// Gives written files their names, in order, on a thread of its own: each
// round flushes the file system once for all the files waiting (one call
// instead of an fsync each), then renames them, while the pictures after them
// are still being made.
struct Committer {
    std::string dir;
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
    c.changed.notify_all();
}

void committer_stop(Committer& c) {
    {
        const std::lock_guard lock(c.mutex);
        c.ending = true;
    }
    c.changed.notify_all();
    c.thread.join();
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

}  // namespace

int run_frames(const Args& args) {
    ParsedArgs parsed;
    if (const int done =
            parse_command("frames", args, {"--ring", "--force", "-f", "--jobs=", "-j="}, HELP, parsed);
        done >= 0)
        return done;
    if (parsed.operands.size() != 2) return usage_error("frames", "needs a FILE and a DIR");
    const std::string& file = parsed.operands[0];
    const std::string& dir = parsed.operands[1];
    const bool ring = has_option(parsed, "--ring");
    const bool force = has_option(parsed, "--force") || has_option(parsed, "-f");
    int workers = available_cores();
    if (has_option(parsed, "--jobs") || has_option(parsed, "-j")) {
        const std::string v =
            has_option(parsed, "--jobs") ? option_value(parsed, "--jobs") : option_value(parsed, "-j");
        if (!parse_jobs(v, &workers)) return usage_error("frames", "--jobs needs a number of at least 1");
    }
    workers = std::min(workers, MAX_WORKERS);
    if (dir == "-") return usage_error("frames", "'-' is no folder: give the folder for the PNGs");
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
    // of the files replaced, and no frame is replaced unasked.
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

    Committer committer;
    committer.dir = dir;
    committer.force = force;
    committer.thread = std::thread(committer_run, std::ref(committer));
    bool failed = false;  // a PNG could not be made or written: nothing more is
    PixelBudget budget;
    OrderedPool pool;
    pool_start(pool, workers);
    std::vector<std::string> written;
    Scan scan;
    int digits = 4;
    const int status = export_pictures(scan, file, ring, [&](const Scan& s, std::int32_t number) {
        if (failed || committer.failed.load()) return false;
        if (number == 1) digits = picture_digits(s.pictures + (ring ? 1 : 0));
        char name[64];
        std::snprintf(name, sizeof name, "frame-%0*d.png", digits, number);
        auto job = std::make_shared<Job>();
        job->path = dir + "/" + name;
        const PictureView view = scan_picture(scan);
        job->width = view.width;
        job->height = view.height;
        const std::size_t size = std::size_t(view.width) * std::size_t(view.height);
        budget_take(budget, size);
        job->pixels.resize(size);
        for (int y = 0; y < view.height; ++y) {
            std::memcpy(job->pixels.data() + std::size_t(y) * std::size_t(view.width),
                        view.pixels + std::size_t(y) * view.stride, std::size_t(view.width));
        }
        std::memcpy(job->palette, view.colors, 768);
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
    });
    pool_stop(pool);
    committer_stop(committer);
    if (committer.failed.load()) failed = true;
    if (made && (failed || status != EXIT_ALL_FINE)) ::rmdir(dir.c_str());  // fails unless empty
    if (failed) return EXIT_SOME_BAD;
    // An export that did not finish whole (a missing, refused or damaged
    // animation) keeps the earlier frames it did not replace.
    if (status != EXIT_ALL_FINE) return status;
    // The folder holds exactly this export: frames of an earlier, longer run
    // (or with more digits) go.
    for (const std::string& name : existing) {
        if (!std::binary_search(written.begin(), written.end(), name)) {
            const std::string path = in_folder(dir, name);
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
                report(path, std::string("cannot remove the earlier frame: ") + std::strerror(errno));
                failed = true;
            }
        }
    }
    sync_folder(dir);
    return failed ? EXIT_SOME_BAD : status;
}

}  // namespace tw::tool
