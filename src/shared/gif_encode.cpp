#include "shared/gif_encode.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace tw {
namespace {

constexpr unsigned MAX_CODES = 4096;
// The colour of the index shown transparent: no 8-bit RGB colour.
constexpr std::uint32_t CLEAR = 0x01000000U;

// Codes of up to 12 bits, least significant bit first, in sub-blocks of at
// most 255 bytes.
struct BitWriter {
    std::string* out = nullptr;
    std::uint64_t bits = 0;
    int count = 0;
    std::size_t block_at = 0;  // where the length byte of the open block stands
};

void bits_open_block(BitWriter& w) {
    w.block_at = w.out->size();
    w.out->push_back('\0');
}

// Starts the sub-blocks of image data at the end of out.
BitWriter bits_start(std::string& out) {
    BitWriter w;
    w.out = &out;
    bits_open_block(w);
    return w;
}

void bits_byte(BitWriter& w, std::uint8_t b) {
    if (w.out->size() - w.block_at == 256) {
        (*w.out)[w.block_at] = static_cast<char>(255);
        bits_open_block(w);
    }
    w.out->push_back(static_cast<char>(b));
}

void bits_put(BitWriter& w, unsigned code, unsigned width) {
    w.bits |= static_cast<std::uint64_t>(code) << w.count;
    w.count += static_cast<int>(width);
    while (w.count >= 8) {
        bits_byte(w, static_cast<std::uint8_t>(w.bits));
        w.bits >>= 8;
        w.count -= 8;
    }
}

// The last bits, the open block's length and the terminator.
void bits_finish(BitWriter& w) {
    std::string& out = *w.out;
    if (w.count > 0) bits_byte(w, static_cast<std::uint8_t>(w.bits));
    const std::size_t length = out.size() - w.block_at - 1;
    if (length == 0) {
        out.back() = '\0';  // the empty open block is the terminator itself
        return;
    }
    out[w.block_at] = static_cast<char>(length);
    out.push_back('\0');
}

void put16(std::string& out, unsigned v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put_colors(std::string& out, const std::uint32_t* colors, std::size_t count, std::size_t table) {
    for (std::size_t i = 0; i < table; ++i) {
        const std::uint32_t c = i < count ? colors[i] : 0;
        out.push_back(static_cast<char>((c >> 16) & 0xFF));
        out.push_back(static_cast<char>((c >> 8) & 0xFF));
        out.push_back(static_cast<char>(c & 0xFF));
    }
}

// Table size field (entries = 2 << field) and the least table that holds n.
int table_field(std::size_t n) {
    int field = 0;
    while ((std::size_t{2} << field) < n) ++field;
    return field;
}

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
};

// The least code size that holds indices below count (at least 2, as GIF
// asks).
int code_size_for(std::size_t count) {
    int bits = 2;
    while ((std::size_t{1} << bits) < count) ++bits;
    return bits;
}

// The string table of the LZW coder: an open-addressed hash from (prefix
// code, next index) to the code of that string. A slot holds key << 12 |
// code; 0 is an empty slot (no code below 4 is ever added).
constexpr unsigned HASH_BITS = 13;
constexpr unsigned HASH_SLOTS = 1U << HASH_BITS;
struct LzwTable {
    std::array<std::uint32_t, HASH_SLOTS> slots{};
};

inline unsigned hash_of(std::uint32_t key) { return (key * 0x9E3779B1U) >> (32 - HASH_BITS); }

// The code of the string, or -1 with *empty the slot where it would go.
inline int lzw_find(const LzwTable& t, std::uint32_t key, unsigned* empty) {
    unsigned h = hash_of(key);
    for (;;) {
        const std::uint32_t s = t.slots[h];
        if (s == 0) {
            *empty = h;
            return -1;
        }
        if ((s >> 12) == key) return static_cast<int>(s & 0xFFF);
        h = (h + 1) & (HASH_SLOTS - 1);
    }
}

// One way of coding a frame's rectangle: indices into the global table or a
// local one, perhaps with a transparent index, perhaps with another index each
// pixel may take.
struct Coding {
    const std::vector<std::uint32_t>* colors = nullptr;  // the local table; null for the global one
    const std::uint8_t* indices = nullptr;
    const std::uint8_t* alternatives = nullptr;
    int transparent = -1;
    int min_code_size = 8;
};

bool lzw_code(const std::uint8_t* indices, const std::uint8_t* alternatives, std::size_t count,
              int min_code_size, std::string& out, std::size_t limit, bool defer, bool* filled);

// The image: descriptor, local table and LZW data, in out. Gives false when
// it would pass limit bytes.
bool code_image(const Rect& r, const Coding& c, std::size_t area, std::string& out, std::size_t limit,
                bool defer, bool* filled) {
    out.clear();
    out.push_back(',');
    put16(out, static_cast<unsigned>(r.left));
    put16(out, static_cast<unsigned>(r.top));
    put16(out, static_cast<unsigned>(r.width));
    put16(out, static_cast<unsigned>(r.height));
    if (c.colors != nullptr) {
        const int field = table_field(c.colors->size());
        out.push_back(static_cast<char>(0x80 | field));
        put_colors(out, c.colors->data(), c.colors->size(), std::size_t{2} << field);
    } else {
        out.push_back('\0');
    }
    if (out.size() >= limit) return false;
    return lzw_code(c.indices, c.alternatives, area, c.min_code_size, out, limit, defer, filled);
}

void flush_out(GifEncoder& g, bool all) {
    if (g.failed || g.out.empty()) return;
    if (!all && g.out.size() < (1U << 16)) return;
    if (!g.sink(reinterpret_cast<const std::uint8_t*>(g.out.data()), g.out.size())) g.failed = true;
    g.out.clear();
}

void write_pending(GifEncoder& g, std::int64_t until_cs) {
    if (!g.pending) return;
    std::int64_t delay = until_cs - g.pending_start;
    delay = std::clamp<std::int64_t>(delay, 0, 65535);
    // Graphic control: the frame stays (disposal 1), or with an index shown
    // transparent its rectangle is cleared before the next (disposal 2);
    // its delay, transparency.
    g.out.append("\x21\xF9\x04", 3);
    g.out.push_back(static_cast<char>((g.keyed >= 0 ? 0x08 : 0x04) | (g.pending_transparent >= 0 ? 1 : 0)));
    put16(g.out, static_cast<unsigned>(delay));
    g.out.push_back(static_cast<char>(g.pending_transparent >= 0 ? g.pending_transparent : 0));
    g.out.push_back('\0');
    g.out += g.pending_image;
    g.pending = false;
    flush_out(g, false);
}

void write_header(GifEncoder& g) {
    g.out.append("GIF89a", 6);
    put16(g.out, static_cast<unsigned>(g.width));
    put16(g.out, static_cast<unsigned>(g.height));
    const int field = table_field(g.global->size());
    g.out.push_back(static_cast<char>(0xF0 | field));  // global table, 8-bit colour resolution
    g.out.push_back('\0');                             // background
    g.out.push_back('\0');                             // square pixels
    put_colors(g.out, g.global->data(), g.global->size(), std::size_t{2} << field);
    // Loop forever (count 0).
    g.out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
}

// The colours a set of indices shows, each once in the order of the indices;
// slot[i] the place of index i's colour.
std::vector<std::uint32_t> distinct_colors(const std::array<std::uint32_t, 256>& colors,
                                           const std::array<bool, 256>& used,
                                           std::array<std::uint8_t, 256>& slot) {
    std::vector<std::uint32_t> out;
    for (int i = 0; i < 256; ++i) {
        if (!used[i]) continue;
        const auto found = std::find(out.begin(), out.end(), colors[i]);
        slot[i] = static_cast<std::uint8_t>(found - out.begin());
        if (found == out.end()) out.push_back(colors[i]);
    }
    return out;
}

}  // namespace

// A picture as given: its indices, rows packed, and its colours.
struct GifPicture {
    std::vector<std::uint8_t> pixels;
    std::array<std::uint32_t, 256> colors{};
};

// One frame to code: the picture it shows over the one before it.
struct GifFrameJob {
    std::shared_ptr<const std::vector<std::uint32_t>> global;
    std::shared_ptr<const GifPicture> before;  // none for the first picture
    std::shared_ptr<const GifPicture> now;
    int width = 0;
    int height = 0;
    std::int64_t start_cs = 0;
    int keyed = -1;  // the index shown transparent; before is then the clear screen
    // What the coding gave.
    bool changes = true;  // false: the picture shows what the one before showed
    std::string image;
    int transparent = -1;
    bool done = false;
};

namespace {

// Indices for a coding with a transparent index: a changed pixel its own
// index, one that stays the transparent one, or its own as the other choice.
void code_either(const std::uint8_t* raw, const std::uint8_t* changed,
                 const std::array<std::uint8_t, 256>& own, std::uint8_t transparent, std::size_t area,
                 std::uint8_t* indices, std::uint8_t* alternatives) {
    for (std::size_t p = 0; p < area; ++p) {
        const std::uint8_t o = own[raw[p]];
        indices[p] = changed[p] != 0 ? o : transparent;
        alternatives[p] = o;
    }
}

// Codes the frame: its changed rectangle and the smallest of its codings.
void code_frame(GifFrameJob& job) {
    const GifPicture& now = *job.now;
    const std::vector<std::uint32_t>& global = *job.global;
    const auto W = static_cast<std::size_t>(job.width);
    const bool first = job.before == nullptr;
    // Indices whose colour is the same in both pictures: a pixel that keeps
    // such an index keeps its colour.
    std::array<bool, 256> kept{};
    bool same_colors = !first;
    if (!first) {
        for (int i = 0; i < 256; ++i) {
            kept[i] = job.before->colors[i] == now.colors[i];
            same_colors = same_colors && kept[i];
        }
    }
    const auto stays = [&](std::uint8_t a, std::uint8_t b) {
        return a == b ? kept[a] : job.before->colors[a] == now.colors[b];
    };
    Rect r{0, 0, job.width, job.height};
    if (!first) {
        const GifPicture& before = *job.before;
        int left = job.width, top = job.height, right = 0, bottom = 0;
        for (int y = 0; y < job.height; ++y) {
            const std::uint8_t* a = before.pixels.data() + y * W;
            const std::uint8_t* b = now.pixels.data() + y * W;
            if (same_colors && std::memcmp(a, b, W) == 0) continue;
            int x0 = 0;
            while (x0 < job.width && stays(a[x0], b[x0])) ++x0;
            if (x0 == job.width) continue;
            int x1 = job.width - 1;
            while (stays(a[x1], b[x1])) --x1;
            left = std::min(left, x0);
            right = std::max(right, x1 + 1);
            if (y < top) top = y;
            bottom = y + 1;
        }
        if (job.keyed >= 0) {
            // Over the clear screen, the whole picture: viewers differ in what
            // they show where no frame has drawn yet (Pillow the background
            // colour, opaque; browsers nothing), and in what a cleared
            // rectangle shows, but each shows a transparent pixel drawn.
            left = top = 0;
            right = job.width;
            bottom = job.height;
        }
        if (right == 0) {
            job.changes = false;
            return;
        }
        r = Rect{left, top, right - left, bottom - top};
    }
    const auto rw = static_cast<std::size_t>(r.width);
    const std::size_t area = rw * static_cast<std::size_t>(r.height);

    // The rectangle's indices, which pixels change, and the indices used by
    // all pixels and by the changed ones.
    std::vector<std::uint8_t> raw(area);
    std::vector<std::uint8_t> changed(area, 1);
    std::array<bool, 256> used_all{};
    std::array<std::uint8_t, 256> used_changed{};
    std::uint8_t used_changed_by[4][256]{};
    for (int y = 0; y < r.height; ++y) {
        const std::size_t row = static_cast<std::size_t>(r.top + y) * W + static_cast<std::size_t>(r.left);
        const std::uint8_t* b = now.pixels.data() + row;
        std::uint8_t* o = raw.data() + static_cast<std::size_t>(y) * rw;
        std::memcpy(o, b, rw);
        for (std::size_t x = 0; x < rw; ++x) used_all[b[x]] = true;
        if (first) continue;
        const std::uint8_t* a = job.before->pixels.data() + row;
        std::uint8_t* m = changed.data() + static_cast<std::size_t>(y) * rw;
        if (same_colors) {
            for (std::size_t x = 0; x < rw; ++x) m[x] = static_cast<std::uint8_t>(a[x] != b[x]);
        } else {
            for (std::size_t x = 0; x < rw; ++x) m[x] = static_cast<std::uint8_t>(!stays(a[x], b[x]));
        }
        // Four tables, so that neighbours of one index do not wait on each
        // other's store.
        std::size_t x = 0;
        for (; x + 4 <= rw; x += 4) {
            used_changed_by[0][b[x]] |= m[x];
            used_changed_by[1][b[x + 1]] |= m[x + 1];
            used_changed_by[2][b[x + 2]] |= m[x + 2];
            used_changed_by[3][b[x + 3]] |= m[x + 3];
        }
        for (; x < rw; ++x) used_changed_by[0][b[x]] |= m[x];
    }
    for (int i = 0; i < 256; ++i) {
        used_changed[i] = first ? static_cast<std::uint8_t>(used_all[i])
                                : static_cast<std::uint8_t>(used_changed_by[0][i] | used_changed_by[1][i] |
                                                            used_changed_by[2][i] | used_changed_by[3][i]);
    }

    // The candidates, each in buffers of its own, so that the best can be
    // coded once more.
    struct Candidate {
        Coding coding;
        std::vector<std::uint8_t> indices;
        std::vector<std::uint8_t> alternatives;
        std::vector<std::uint32_t> colors;
    };
    std::string best;
    std::string trial;
    const Candidate* chosen = nullptr;
    bool chosen_filled = false;
    auto consider = [&](Candidate& c) {
        c.coding.indices = c.indices.data();
        c.coding.alternatives = c.alternatives.empty() ? nullptr : c.alternatives.data();
        c.coding.colors = c.colors.empty() ? nullptr : &c.colors;
        const std::size_t limit = best.empty() ? SIZE_MAX : best.size();
        bool filled = false;
        if (code_image(r, c.coding, area, trial, limit, false, &filled) &&
            (best.empty() || trial.size() < best.size())) {
            best.swap(trial);
            chosen = &c;
            chosen_filled = filled;
        }
    };

    // The global table, where it holds the colours: each index's colour at
    // its place there, -1 where it has none. A colour that several indices
    // hold is coded as one index: fewer symbols make longer strings for LZW.
    std::array<int, 256> to_global{};
    bool global_changed = true;  // it holds every changed pixel's colour
    bool global_all = true;      // and every other pixel's
    for (int i = 0; i < 256; ++i) {
        to_global[i] = -1;
        if (!used_all[i]) continue;
        const auto found = std::find(global.begin(), global.end(), now.colors[i]);
        if (found != global.end()) {
            to_global[i] = static_cast<int>(found - global.begin());
        } else {
            global_all = false;
            if (used_changed[i] != 0) global_changed = false;
        }
    }
    const std::size_t global_entries = std::size_t{2} << table_field(global.size());
    Candidate opaque;
    if (global_all) {
        // Over the global table, each pixel its own colour.
        std::array<std::uint8_t, 256> map{};
        int top_index = 0;
        for (int i = 0; i < 256; ++i) {
            if (!used_all[i]) continue;
            map[i] = static_cast<std::uint8_t>(to_global[i]);
            top_index = std::max(top_index, to_global[i]);
        }
        opaque.indices.resize(area);
        std::uint8_t* to = opaque.indices.data();
        const std::uint8_t* from = raw.data();
        for (std::size_t p = 0; p < area; ++p) to[p] = map[from[p]];
        opaque.coding.min_code_size = code_size_for(static_cast<std::size_t>(top_index) + 1);
        consider(opaque);
    }
    Candidate see_through;
    if (!first && global_changed) {
        // Over the global table with an index no changed pixel takes made
        // transparent: pixels that stay may be transparent or show their own
        // colour (where the table has it), whichever continues the string
        // being coded.
        std::array<bool, 256> taken{};
        for (int i = 0; i < 256; ++i) {
            if (used_changed[i] != 0) taken[static_cast<std::size_t>(to_global[i])] = true;
        }
        std::size_t t = 0;
        while (t < global_entries && taken[t]) ++t;
        if (t < global_entries) {
            std::array<std::uint8_t, 256> own{};
            int top_index = static_cast<int>(t);
            for (int i = 0; i < 256; ++i) {
                own[i] = static_cast<std::uint8_t>(to_global[i] >= 0 ? to_global[i] : static_cast<int>(t));
                if (used_all[i]) top_index = std::max<int>(top_index, own[i]);
            }
            const auto transparent = static_cast<std::uint8_t>(t);
            see_through.indices.resize(area);
            see_through.alternatives.resize(area);
            code_either(raw.data(), changed.data(), own, transparent, area, see_through.indices.data(),
                        see_through.alternatives.data());
            see_through.coding.transparent = static_cast<int>(t);
            see_through.coding.min_code_size = code_size_for(static_cast<std::size_t>(top_index) + 1);
            consider(see_through);
        }
    }
    Candidate used;
    {
        // A table of only the colours the rectangle uses.
        std::array<std::uint8_t, 256> slot{};
        used.colors = distinct_colors(now.colors, used_all, slot);
        // Not tried where the table of the changed colours and a
        // transparent entry (below) is no larger: that coding may also give
        // the pixels that stay their own colour, and nearly always wins.
        bool changed_table_no_larger = false;
        if (!first) {
            std::array<bool, 256> in_changed{};
            for (int i = 0; i < 256; ++i) in_changed[i] = used_changed[i] != 0;
            std::array<std::uint8_t, 256> unused{};
            const std::size_t n = distinct_colors(now.colors, in_changed, unused).size();
            changed_table_no_larger = n < 256 && table_field(n + 1) <= table_field(used.colors.size());
        }
        // Not where the index shown transparent is in the rectangle: this
        // table has no transparent entry.
        const bool clear_in = job.keyed >= 0 && used_all[static_cast<std::size_t>(job.keyed)];
        if (!clear_in && !changed_table_no_larger &&
            (!global_all || used.colors.size() * 2 <= global.size())) {
            used.indices.resize(area);
            std::uint8_t* to = used.indices.data();
            const std::uint8_t* from = raw.data();
            for (std::size_t p = 0; p < area; ++p) to[p] = slot[from[p]];
            used.coding.min_code_size = code_size_for(used.colors.size());
            consider(used);
        }
    }
    Candidate own_table;
    if (!first) {
        // Only the changed pixels' colours and one transparent entry; a pixel
        // that stays may also show its own colour where the table has it.
        std::array<bool, 256> in_changed{};
        for (int i = 0; i < 256; ++i) in_changed[i] = used_changed[i] != 0;
        std::array<std::uint8_t, 256> slot{};
        std::vector<std::uint32_t>& colors = own_table.colors;
        colors = distinct_colors(now.colors, in_changed, slot);
        if (colors.size() < 256) {
            const auto t = static_cast<std::uint8_t>(colors.size());
            std::array<std::uint8_t, 256> own{};
            for (int i = 0; i < 256; ++i) {
                own[i] = t;
                if (!used_all[i]) continue;
                const auto found = std::find(colors.begin(), colors.end(), now.colors[i]);
                if (found != colors.end()) own[i] = static_cast<std::uint8_t>(found - colors.begin());
            }
            colors.push_back(0);
            own_table.indices.resize(area);
            own_table.alternatives.resize(area);
            code_either(raw.data(), changed.data(), own, t, area, own_table.indices.data(),
                        own_table.alternatives.data());
            own_table.coding.transparent = t;
            own_table.coding.min_code_size = code_size_for(colors.size());
            consider(own_table);
        }
    }
    // The best, where its table filled, once more with the full table kept
    // while it serves.
    if (chosen_filled) {
        bool filled = false;
        if (code_image(r, chosen->coding, area, trial, best.size(), true, &filled) &&
            trial.size() < best.size())
            best.swap(trial);
    }
    job.image.swap(best);
    job.transparent = chosen->coding.transparent;
}

}  // namespace

// Threads that code frames in any order.
struct GifWorkers {
    std::mutex mutex;
    std::condition_variable ready;  // a job is waiting, or the end
    std::condition_variable done;   // a job is coded
    std::deque<std::shared_ptr<GifFrameJob>> waiting;
    std::vector<std::thread> threads;
    bool stopping = false;
    GifWorkers() = default;
    GifWorkers(const GifWorkers&) = delete;
    GifWorkers& operator=(const GifWorkers&) = delete;
    ~GifWorkers() {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        ready.notify_all();
        for (std::thread& t : threads) t.join();
    }
};

namespace {

void worker_run(GifWorkers& w) {
    std::unique_lock lock(w.mutex);
    for (;;) {
        w.ready.wait(lock, [&] { return w.stopping || !w.waiting.empty(); });
        if (w.waiting.empty()) return;
        const std::shared_ptr<GifFrameJob> job = std::move(w.waiting.front());
        w.waiting.pop_front();
        lock.unlock();
        code_frame(*job);
        lock.lock();
        job->done = true;
        w.done.notify_all();
    }
}

// Writes the coded frames at the head of the queue; with wait, waits for the
// head first.
void take_coded(GifEncoder& g, bool wait) {
    while (!g.queued.empty()) {
        GifFrameJob& job = *g.queued.front();
        if (g.workers != nullptr) {
            std::unique_lock lock(g.workers->mutex);
            if (!job.done) {
                if (!wait) return;
                g.workers->done.wait(lock, [&] { return job.done; });
            }
        }
        if (job.changes) {
            write_pending(g, job.start_cs);
            g.pending = true;
            g.pending_image = std::move(job.image);
            g.pending_transparent = job.transparent;
            g.pending_start = job.start_cs;
        }
        g.queued.pop_front();
        wait = false;
    }
}

}  // namespace

namespace {

// The LZW coder. A full table is cleared at once, or with defer kept while
// the strings it knows code as many pixels a code as they did while it
// filled. *filled tells whether the table ever filled.
bool lzw_code(const std::uint8_t* indices, const std::uint8_t* alternatives, std::size_t count,
              int min_code_size, std::string& out, std::size_t limit, bool defer, bool* filled) {
    static thread_local LzwTable table;
    *filled = false;
    table.slots.fill(0);
    out.push_back(static_cast<char>(min_code_size));
    BitWriter w = bits_start(out);
    const unsigned clear = 1U << min_code_size;
    const unsigned end = clear + 1;
    unsigned next = end + 1;
    auto width = static_cast<unsigned>(min_code_size + 1);
    bits_put(w, clear, width);
    // With defer, a full table is judged over windows of WINDOW codes: it is
    // cleared when a window codes fewer pixels a code than the table did
    // while it filled (what a fresh table would do again).
    constexpr std::size_t WINDOW = 256;
    std::size_t codes = 0;       // codes since the last clear
    std::size_t cleared_at = 0;  // the pixel where the table was last cleared
    std::size_t full_at = 0;     // the pixel where the table filled, or the window began
    std::size_t full_codes = 0;  // codes by then
    std::size_t filled_at = 0;   // the pixel and the codes where it filled
    std::size_t filled_codes = 0;
    bool have_fill = false;
    auto worse = [&](std::size_t i) {
        if (!have_fill) {
            filled_at = full_at;
            filled_codes = full_codes;
            have_fill = true;
        }
        const double filling = double(filled_at - cleared_at) / double(filled_codes);
        const double window = double(i - full_at) / double(codes - full_codes);
        if (window >= filling) return false;
        have_fill = false;
        return true;
    };
    if (count > 0) {
        unsigned prefix = indices[0];
        for (std::size_t i = 1; i < count; ++i) {
            const unsigned c = indices[i];
            const std::uint32_t key = (prefix << 8) | c;
            unsigned empty = 0;
            int found = lzw_find(table, key, &empty);
            if (found >= 0) {
                prefix = static_cast<unsigned>(found);
                continue;
            }
            // A pixel that may take either value goes on with the string
            // that the other one continues, if there is one.
            if (alternatives != nullptr && alternatives[i] != c) {
                unsigned unused = 0;
                found = lzw_find(table, (prefix << 8) | alternatives[i], &unused);
                if (found >= 0) {
                    prefix = static_cast<unsigned>(found);
                    continue;
                }
            }
            bits_put(w, prefix, width);
            ++codes;
            if (out.size() > limit) return false;
            if (next < MAX_CODES) {
                if (next == (1U << width)) ++width;
                table.slots[empty] = (key << 12) | next;
                ++next;
                if (next == MAX_CODES) {
                    *filled = true;
                    full_at = i;
                    full_codes = codes;
                }
            } else if (!defer || (codes - full_codes >= WINDOW && worse(i))) {
                bits_put(w, clear, width);
                table.slots.fill(0);
                next = end + 1;
                width = static_cast<unsigned>(min_code_size + 1);
                cleared_at = i;
                codes = 0;
            } else if (codes - full_codes >= WINDOW) {
                full_at = i;
                full_codes = codes;
            }
            prefix = c;
        }
        bits_put(w, prefix, width);
    }
    bits_put(w, end, width);
    bits_finish(w);
    return out.size() <= limit;
}

}  // namespace

bool gif_lzw(const std::uint8_t* indices, const std::uint8_t* alternatives, std::size_t count,
             int min_code_size, std::string& out, std::size_t limit) {
    bool filled = false;
    return lzw_code(indices, alternatives, count, min_code_size, out, limit, false, &filled);
}

void gif_begin(GifEncoder& g, int width, int height, GifSink sink, int threads, int transparent) {
    g = GifEncoder{};
    g.width = width;
    g.height = height;
    g.sink = std::move(sink);
    if (transparent >= 0 && transparent < 256) {
        g.keyed = transparent;
        auto clear = std::make_shared<GifPicture>();
        clear->pixels.assign(std::size_t(width) * std::size_t(height),
                             static_cast<std::uint8_t>(transparent));
        clear->colors.fill(CLEAR);
        g.clear = std::move(clear);
    }
    // A frame being coded holds about 12 bytes a pixel (its pictures, the
    // changed pixels and the candidates' indices): frames in flight are kept
    // to about 256 MiB of that, and at least two, whatever the size.
    const std::size_t picture = std::max<std::size_t>(1, std::size_t(width) * std::size_t(height));
    const std::size_t by_memory = std::max<std::size_t>(2, (std::size_t(256) << 20) / (12 * picture));
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    threads = 1;  // a browser build without threads codes on the caller's thread
#endif
    if (threads > 1) {
        g.max_queued = std::min<std::size_t>(by_memory, std::size_t(threads) * 3);
        g.workers = std::make_shared<GifWorkers>();
        // When no more threads can be made, those made do the work (or,
        // with none, the caller's thread).
        try {
            for (int i = 0; i < threads; ++i)
                g.workers->threads.emplace_back(worker_run, std::ref(*g.workers));
        } catch (const std::system_error&) {
        }
        if (g.workers->threads.empty()) {
            g.workers.reset();
            g.max_queued = 1;
        }
    }
}

namespace {

void submit(GifEncoder& g, std::shared_ptr<const GifPicture> now, std::int64_t start_cs) {
    auto job = std::make_shared<GifFrameJob>();
    job->global = g.global;
    job->before = g.keyed >= 0 ? g.clear : g.last;
    job->keyed = g.keyed;
    job->now = now;
    job->width = g.width;
    job->height = g.height;
    job->start_cs = start_cs;
    g.last = std::move(now);
    g.queued.push_back(job);
    if (g.workers == nullptr) {
        code_frame(*job);
        job->done = true;
    } else {
        {
            const std::lock_guard lock(g.workers->mutex);
            g.workers->waiting.push_back(std::move(job));
        }
        g.workers->ready.notify_one();
    }
    take_coded(g, g.queued.size() >= g.max_queued);
}

// Makes the global table of the pictures held, writes the header and codes
// them.
void make_global(GifEncoder& g) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> order;  // (uses, -first) to sort, colour
    order.reserve(g.held_uses.size());
    for (const auto& [color, uses] : g.held_uses) {
        const std::uint64_t key = (uses & ~std::uint64_t{0xFFFFFFFF}) | (0xFFFFFFFFU - (uses & 0xFFFFFFFFU));
        order.emplace_back(key, color);
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (order.size() > 256) {
        // More colours than a table holds: those of whole frames first, in
        // order, each frame whose colours still fit (a frame needs a table
        // of its own unless all of them stand in the global one), then the
        // most used of the rest.
        std::unordered_map<std::uint32_t, bool> chosen;
        for (const std::vector<std::uint32_t>& set : g.held_sets) {
            std::size_t more = 0;
            for (const std::uint32_t c : set) more += chosen.count(c) == 0 ? 1 : 0;
            if (chosen.size() + more > 256) continue;
            for (const std::uint32_t c : set) chosen[c] = true;
        }
        std::stable_partition(order.begin(), order.end(),
                              [&](const auto& o) { return chosen.count(o.second) != 0; });
        order.resize(256);
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    }
    auto global = std::make_shared<std::vector<std::uint32_t>>();
    for (const auto& o : order) global->push_back(o.second);
    g.global = std::move(global);
    g.held_uses.clear();
    g.held_sets.clear();
    write_header(g);
    std::vector<std::pair<std::shared_ptr<const GifPicture>, std::int64_t>> held;
    held.swap(g.held);
    for (auto& [picture, start] : held) submit(g, std::move(picture), start);
}

}  // namespace

bool gif_add(GifEncoder& g, const std::uint8_t* pixels, std::size_t stride, const std::uint8_t* palette,
             std::int64_t start_cs) {
    if (g.failed) return false;
    auto now = std::make_shared<GifPicture>();
    for (int i = 0; i < 256; ++i) {
        now->colors[i] = static_cast<std::uint32_t>(palette[3 * i]) << 16 |
                         static_cast<std::uint32_t>(palette[3 * i + 1]) << 8 | palette[3 * i + 2];
    }
    if (g.keyed >= 0) now->colors[static_cast<std::size_t>(g.keyed)] = CLEAR;
    const auto W = static_cast<std::size_t>(g.width);
    now->pixels.resize(W * static_cast<std::size_t>(g.height));
    for (int y = 0; y < g.height; ++y) std::memcpy(now->pixels.data() + y * W, pixels + y * stride, W);
    if (g.global != nullptr) {
        submit(g, std::move(now), start_cs);
        return !g.failed;
    }
    // Held until the global table is made: the colours its changed pixels
    // show counted (frames code those).
    std::array<bool, 256> used{};
    if (g.held.empty() || g.keyed >= 0) {
        // Over the clear screen, a frame codes every pixel but the clear ones.
        for (const std::uint8_t p : now->pixels) used[p] = true;
        if (g.keyed >= 0) used[static_cast<std::size_t>(g.keyed)] = false;
    } else {
        const GifPicture& before = *g.held.back().first;
        for (std::size_t i = 0; i < now->pixels.size(); ++i) {
            const std::uint8_t p = now->pixels[i];
            if (before.colors[before.pixels[i]] != now->colors[p]) used[p] = true;
        }
    }
    std::array<bool, 256> counted{};
    std::vector<std::uint32_t>& set = g.held_sets.emplace_back();
    for (int i = 0; i < 256; ++i) {
        if (!used[i]) continue;
        const std::uint32_t c = now->colors[i];
        bool again = false;
        for (int k = 0; k < i && !again; ++k) again = counted[k] && now->colors[k] == c;
        if (again) continue;
        counted[i] = true;
        set.push_back(c);
        auto [at, fresh] = g.held_uses.try_emplace(c, static_cast<std::uint64_t>(g.held_uses.size()));
        at->second += std::uint64_t{1} << 32;
        (void)fresh;
    }
    g.held.emplace_back(std::move(now), start_cs);
    constexpr std::size_t HELD_BYTES = std::size_t(32) << 20;
    if ((g.held.size() + 1) * W * static_cast<std::size_t>(g.height) > HELD_BYTES) make_global(g);
    return !g.failed;
}

bool gif_finish(GifEncoder& g, std::int64_t end_cs) {
    if (g.global == nullptr) make_global(g);
    while (!g.queued.empty()) take_coded(g, true);
    write_pending(g, end_cs);
    g.out.push_back(';');
    flush_out(g, true);
    g.workers.reset();
    return !g.failed;
}

}  // namespace tw
