#include "gif_encode.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tw::tool {
namespace {

constexpr unsigned MAX_CODES = 4096;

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

// One way of coding a frame: indices into a table, perhaps a transparent one.
struct Coding {
    std::vector<std::uint8_t> indices;
    std::vector<std::uint8_t> alternatives;  // another value each pixel may take; empty for none
    std::vector<std::uint32_t> colors;       // the local table, empty for the global one
    bool local = false;
    int transparent = -1;
    int min_code_size = 8;
    std::string image;  // descriptor, table and LZW data
};

void code_image(const Rect& r, Coding& c) {
    c.image.clear();
    c.image.push_back(',');
    put16(c.image, static_cast<unsigned>(r.left));
    put16(c.image, static_cast<unsigned>(r.top));
    put16(c.image, static_cast<unsigned>(r.width));
    put16(c.image, static_cast<unsigned>(r.height));
    if (c.local) {
        const int field = table_field(c.colors.size());
        c.image.push_back(static_cast<char>(0x80 | field));
        put_colors(c.image, c.colors.data(), c.colors.size(), std::size_t{2} << field);
    } else {
        c.image.push_back('\0');
    }
    gif_lzw(c.indices.data(), c.alternatives.empty() ? nullptr : c.alternatives.data(), c.indices.size(),
            c.min_code_size, c.image);
}

int code_size_for(std::size_t table_entries) {
    const int bits = table_field(table_entries) + 1;
    return bits < 2 ? 2 : bits;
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
    // Graphic control: the frame stays (disposal 1), its delay, transparency.
    g.out.append("\x21\xF9\x04", 3);
    g.out.push_back(static_cast<char>(0x04 | (g.pending_transparent >= 0 ? 1 : 0)));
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
    const int field = table_field(g.global.size());
    g.out.push_back(static_cast<char>(0xF0 | field));  // global table, 8-bit colour resolution
    g.out.push_back('\0');                             // background
    g.out.push_back('\0');                             // square pixels
    put_colors(g.out, g.global.data(), g.global.size(), std::size_t{2} << field);
    // Loop forever (count 0).
    g.out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
}

}  // namespace

void gif_lzw(const std::uint8_t* indices, const std::uint8_t* alternatives, std::size_t count,
             int min_code_size, std::string& out) {
    // The string table: entry (prefix code << 8 | next index) holds the code
    // of that string, valid while its generation is the current one.
    static thread_local std::vector<std::uint32_t> table;
    static thread_local std::uint32_t generation = 0;
    if (table.empty()) table.assign(std::size_t{1} << 20, 0);
    auto fresh = [] {
        if (++generation >= (1U << 20)) {
            std::fill(table.begin(), table.end(), 0);
            generation = 1;
        }
    };
    fresh();
    out.push_back(static_cast<char>(min_code_size));
    BitWriter w = bits_start(out);
    const unsigned clear = 1U << min_code_size;
    const unsigned end = clear + 1;
    unsigned next = end + 1;
    auto width = static_cast<unsigned>(min_code_size + 1);
    bits_put(w, clear, width);
    if (count > 0) {
        unsigned prefix = indices[0];
        for (std::size_t i = 1; i < count; ++i) {
            const unsigned c = indices[i];
            const std::size_t key = (static_cast<std::size_t>(prefix) << 8) | c;
            const std::uint32_t entry = table[key];
            if ((entry >> 12) == generation) {
                prefix = entry & 0xFFF;
                continue;
            }
            // A pixel that may take either value goes on with the string
            // that the other one continues, if there is one.
            if (alternatives != nullptr && alternatives[i] != c) {
                const std::uint32_t other = table[(static_cast<std::size_t>(prefix) << 8) | alternatives[i]];
                if ((other >> 12) == generation) {
                    prefix = other & 0xFFF;
                    continue;
                }
            }
            bits_put(w, prefix, width);
            if (next < MAX_CODES) {
                if (next == (1U << width)) ++width;
                table[key] = (generation << 12) | next;
                ++next;
            } else {
                bits_put(w, clear, width);
                fresh();
                next = end + 1;
                width = static_cast<unsigned>(min_code_size + 1);
            }
            prefix = c;
        }
        bits_put(w, prefix, width);
    }
    bits_put(w, end, width);
    bits_finish(w);
}

void gif_begin(GifEncoder& g, int width, int height, GifSink sink) {
    g = GifEncoder{};
    g.width = width;
    g.height = height;
    g.sink = std::move(sink);
    g.shown.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
}

bool gif_add(GifEncoder& g, const std::uint8_t* pixels, std::size_t stride, const std::uint8_t* palette,
             std::int64_t start_cs) {
    if (g.failed) return false;
    std::array<std::uint32_t, 256> now{};
    for (int i = 0; i < 256; ++i) {
        now[i] = static_cast<std::uint32_t>(palette[3 * i]) << 16 |
                 static_cast<std::uint32_t>(palette[3 * i + 1]) << 8 | palette[3 * i + 2];
    }
    const bool first = g.global.empty();
    const auto W = static_cast<std::size_t>(g.width);
    Rect r{0, 0, g.width, g.height};
    if (!first) {
        int left = g.width, top = g.height, right = 0, bottom = 0;
        for (int y = 0; y < g.height; ++y) {
            const std::uint32_t* a = g.shown.data() + y * W;
            const std::uint8_t* b = pixels + y * stride;
            int x0 = 0;
            while (x0 < g.width && a[x0] == now[b[x0]]) ++x0;
            if (x0 == g.width) continue;
            int x1 = g.width - 1;
            while (a[x1] == now[b[x1]]) --x1;
            left = std::min(left, x0);
            right = std::max(right, x1 + 1);
            if (y < top) top = y;
            bottom = y + 1;
        }
        if (right == 0) return true;  // nothing shown changes: the frame before lasts longer
        r = Rect{left, top, right - left, bottom - top};
    }
    const std::size_t area = static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height);

    // Which indices and colours the rectangle uses, all of it and the
    // changed pixels alone.
    std::array<bool, 256> used_all{};
    std::array<bool, 256> used_changed{};
    std::vector<std::uint8_t> raw(area);
    std::vector<std::uint8_t> changed(area);
    for (int y = 0; y < r.height; ++y) {
        const std::uint8_t* b = pixels + (r.top + y) * stride + r.left;
        const std::uint32_t* a = g.shown.data() + (r.top + y) * W + r.left;
        std::uint8_t* o = raw.data() + static_cast<std::size_t>(y) * r.width;
        std::uint8_t* m = changed.data() + static_cast<std::size_t>(y) * r.width;
        for (int x = 0; x < r.width; ++x) {
            o[x] = b[x];
            m[x] = static_cast<std::uint8_t>(first || a[x] != now[b[x]]);
            used_all[b[x]] = true;
            if (m[x] != 0) used_changed[b[x]] = true;
        }
    }
    // Colours of a set of indices, each colour once; slot[i] its place.
    auto distinct = [&](const std::array<bool, 256>& used, std::array<std::uint8_t, 256>& slot) {
        std::vector<std::uint32_t> colors;
        for (int i = 0; i < 256; ++i) {
            if (!used[i]) continue;
            const auto found = std::find(colors.begin(), colors.end(), now[i]);
            slot[i] = static_cast<std::uint8_t>(found - colors.begin());
            if (found == colors.end()) colors.push_back(now[i]);
        }
        return colors;
    };

    std::vector<Coding> codings;
    // Indices into the global table (the first picture's colours): each
    // colour's first place there, when every colour used stands in it. A
    // colour that several indices hold is coded as one index: fewer symbols
    // make longer strings for LZW.
    std::array<int, 256> to_global{};
    bool global_ok = true;
    const bool same_as_global = first || std::equal(now.begin(), now.end(), g.global.begin());
    const std::vector<std::uint32_t>& global =
        first ? std::vector<std::uint32_t>(now.begin(), now.end()) : g.global;
    for (int i = 0; i < 256; ++i) {
        to_global[i] = i;
        if (!used_all[i]) continue;
        const auto found = std::find(global.begin(), global.end(), now[i]);
        if (found == global.end()) {
            global_ok = false;
            break;
        }
        to_global[i] = static_cast<int>(found - global.begin());
    }
    // A coding over 256 entries, as it is (opaque) and, after the first
    // picture, with an entry no changed pixel uses made transparent.
    auto add_full = [&](bool local, const std::array<int, 256>& map) {
        Coding c;
        c.local = local;
        if (local) c.colors.assign(now.begin(), now.end());
        c.indices.resize(area);
        std::array<bool, 256> taken{};
        for (std::size_t p = 0; p < area; ++p) {
            c.indices[p] = static_cast<std::uint8_t>(map[raw[p]]);
            if (changed[p] != 0) taken[c.indices[p]] = true;
        }
        int t = 0;
        while (t < 256 && taken[t]) ++t;
        if (!first && t < 256) {
            Coding see_through = c;
            for (std::size_t p = 0; p < area; ++p) {
                if (changed[p] == 0) see_through.indices[p] = static_cast<std::uint8_t>(t);
            }
            see_through.transparent = t;
            // Pixels that stay may be transparent or show their own colour,
            // whichever continues the string being coded.
            Coding either = see_through;
            either.alternatives = c.indices;
            Coding own_first = c;
            own_first.transparent = t;
            own_first.alternatives = see_through.indices;
            codings.push_back(std::move(see_through));
            codings.push_back(std::move(either));
            codings.push_back(std::move(own_first));
        }
        codings.push_back(std::move(c));
    };
    // The same over the picture's own palette as a local table.
    std::array<int, 256> to_own{};
    for (int i = 0; i < 256; ++i) {
        to_own[i] = static_cast<int>(std::find(now.begin(), now.end(), now[i]) - now.begin());
    }
    if (global_ok) add_full(false, to_global);
    if (!same_as_global) add_full(true, to_own);
    {  // a table of only the colours used
        std::array<std::uint8_t, 256> slot{};
        std::vector<std::uint32_t> colors = distinct(used_all, slot);
        if (colors.size() <= 128) {
            Coding c;
            c.local = true;
            c.colors = colors;
            c.min_code_size = code_size_for(colors.size());
            c.indices.resize(area);
            for (std::size_t p = 0; p < area; ++p) c.indices[p] = slot[raw[p]];
            codings.push_back(std::move(c));
        }
    }
    if (!first) {  // only the changed pixels' colours, and one transparent entry
        std::array<std::uint8_t, 256> slot{};
        std::vector<std::uint32_t> colors = distinct(used_changed, slot);
        if (colors.size() + 1 <= 128) {
            Coding c;
            c.local = true;
            c.transparent = static_cast<int>(colors.size());
            c.colors = colors;
            c.colors.push_back(0);
            c.min_code_size = code_size_for(c.colors.size());
            c.indices.resize(area);
            // A pixel that stays may also show its own colour where the table
            // has it.
            std::array<int, 256> own{};
            for (int i = 0; i < 256; ++i) {
                const auto found = std::find(colors.begin(), colors.end(), now[i]);
                own[i] = found != colors.end() ? static_cast<int>(found - colors.begin()) : c.transparent;
            }
            c.alternatives.resize(area);
            for (std::size_t p = 0; p < area; ++p) {
                c.indices[p] = changed[p] != 0 ? slot[raw[p]] : static_cast<std::uint8_t>(c.transparent);
                c.alternatives[p] = changed[p] != 0 ? c.indices[p] : static_cast<std::uint8_t>(own[raw[p]]);
            }
            Coding plain = c;
            plain.alternatives.clear();
            codings.push_back(std::move(plain));
            codings.push_back(std::move(c));
        }
    }
    std::size_t best = 0;
    std::size_t best_size = 0;
    for (std::size_t i = 0; i < codings.size(); ++i) {
        code_image(r, codings[i]);
        const std::size_t size = codings[i].image.size();
        if (i == 0 || size < best_size) best = i, best_size = size;
    }
    Coding& chosen = codings[best];
    if (first) {
        g.global.assign(now.begin(), now.end());
        write_header(g);
    }
    write_pending(g, start_cs);
    g.pending = true;
    g.pending_image = std::move(chosen.image);
    g.pending_transparent = chosen.transparent;
    g.pending_start = start_cs;
    for (int y = 0; y < r.height; ++y) {
        const std::uint8_t* b = pixels + (r.top + y) * stride + r.left;
        std::uint32_t* a = g.shown.data() + (r.top + y) * W + r.left;
        for (int x = 0; x < r.width; ++x) a[x] = now[b[x]];
    }
    return !g.failed;
}

bool gif_finish(GifEncoder& g, std::int64_t end_cs) {
    write_pending(g, end_cs);
    g.out.push_back(';');
    flush_out(g, true);
    return !g.failed;
}

}  // namespace tw::tool
