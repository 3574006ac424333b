#include "shared/flic_encode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

namespace tw::enc {
namespace {

constexpr std::uint16_t FLI_MAGIC = 0xAF11;
constexpr std::uint16_t FLC_MAGIC = 0xAF12;
constexpr std::uint16_t FRAME_MAGIC = 0xF1FA;
constexpr std::uint16_t COLOR_256 = 4;
constexpr std::uint16_t DELTA_FLC = 7;
constexpr std::uint16_t FLI_COLOR = 11;
constexpr std::uint16_t FLI_LC = 12;
constexpr std::uint16_t FLI_BLACK = 13;
constexpr std::uint16_t FLI_BRUN = 15;
constexpr std::uint16_t FLI_COPY = 16;
constexpr std::uint16_t SOUND_MAGIC = 0xAAAA;  // a game's sound block beside the records
constexpr std::size_t SOUND_HEADER_SIZE = 16;
constexpr std::size_t FRAME_SIZE_MAX = 65057;  // the largest FLI record the player reads
// A unit animation's 20 header words from offset 88: its tag, then at these
// offsets the directions, the pictures a direction, the anchor, two words of
// 240 and one direction's duration in milliseconds.
constexpr std::size_t UNIT_WORDS_OFFSET = 88;
constexpr unsigned UNIT_TAG = 28;
constexpr std::size_t UNIT_DIRECTIONS_AT = 96;
constexpr std::size_t UNIT_PICTURES_AT = 98;
constexpr std::size_t UNIT_ANCHOR_X_AT = 100;
constexpr std::size_t UNIT_ANCHOR_Y_AT = 102;
constexpr std::size_t UNIT_240_AT = 104;  // and 106
constexpr unsigned UNIT_240 = 240;
constexpr std::size_t UNIT_DURATION_AT = 108;
constexpr unsigned UNIT_ANCHOR_X = 70;  // where the files seen have the anchor
constexpr unsigned UNIT_ANCHOR_Y = 55;

void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFFU);
    put16(b, v >> 16);
}
void set16(Bytes& b, std::size_t at, unsigned v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void set32(Bytes& b, std::size_t at, std::uint32_t v) {
    set16(b, at, v & 0xFFFFU);
    set16(b, at + 2, v >> 16);
}

std::uint64_t load8(const std::uint8_t* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, 8);
    return v;
}

// The high bit of each byte of v that is not 0, the other bits clear.
std::uint64_t nonzero_bytes(std::uint64_t v) {
    constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
    return (((v & LOW7) + LOW7) | v) & ~LOW7;
}

// How many bytes have their high bit set in m (no other bits set).
std::size_t marked_bytes(std::uint64_t m) {
    return static_cast<std::size_t>(((m >> 7) * 0x0101010101010101ULL) >> 56);
}

// The first of the eight bytes loaded by load8 whose high bit is set in m
// (m not 0), and the last.
int first_marked(std::uint64_t m) {
    if constexpr (std::endian::native == std::endian::little) return std::countr_zero(m) / 8;
    return std::countl_zero(m) / 8;
}
int last_marked(std::uint64_t m) {
    if constexpr (std::endian::native == std::endian::little) return 7 - std::countl_zero(m) / 8;
    return 7 - std::countr_zero(m) / 8;
}

// The first x in [x, end) where the pictures differ (end if none), eight
// pixels at a time.
int next_change(const std::uint8_t* b, const std::uint8_t* a, int x, int end) {
    for (; x + 8 <= end; x += 8) {
        const std::uint64_t m = nonzero_bytes(load8(b + x) ^ load8(a + x));
        if (m != 0) return x + first_marked(m);
    }
    while (x < end && b[x] == a[x]) ++x;
    return x;
}
// The first x in [x, end) where they are the same (end if none).
int next_same(const std::uint8_t* b, const std::uint8_t* a, int x, int end) {
    constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
    for (; x + 8 <= end; x += 8) {
        const std::uint64_t m = ~nonzero_bytes(load8(b + x) ^ load8(a + x)) & HIGH;
        if (m != 0) return x + first_marked(m);
    }
    while (x < end && b[x] != a[x]) ++x;
    return x;
}
// The last x below end where they differ (-1 if none).
int last_change(const std::uint8_t* b, const std::uint8_t* a, int end) {
    int x = end;
    for (; x >= 8; x -= 8) {
        const std::uint64_t m = nonzero_bytes(load8(b + x - 8) ^ load8(a + x - 8));
        if (m != 0) return x - 8 + last_marked(m);
    }
    while (x > 0 && b[x - 1] == a[x - 1]) --x;
    return x - 1;
}

// Costs compare bytes first and packets second: among encodings of the same
// size the one with fewer packets wins, which keeps lines under the packet
// count limits wherever that costs nothing.
using Cost = std::int64_t;
constexpr Cost PACKET = 1;
constexpr Cost BYTE = Cost{1} << 20;
constexpr Cost INF = std::numeric_limits<Cost>::max() / 4;

enum class Kind : std::uint8_t { literal, run };
struct Packet {
    int skip = 0;    // pixels left as they were before the packet
    int start = 0;   // where the packet writes
    int length = 0;  // pixels written
    Kind kind = Kind::literal;
};

// A queue of positions whose keys increase from front to back: the smallest
// key of a sliding window in constant time a step. Each position is pushed
// once, so the storage is the line's length.
struct MinQueue {
    std::vector<int> at;
    int head = 0;
    int tail = 0;
    void reset(std::size_t n) {
        if (at.size() < n) at.resize(n);
        head = tail = 0;
    }
    template <typename Key>
    void push(int y, Key key) {
        const Cost k = key(y);
        while (tail > head && key(at[tail - 1]) >= k) --tail;
        at[tail++] = y;
    }
    void drop_below(int lowest) {
        while (tail > head && at[head] < lowest) ++head;
    }
    bool empty() const { return tail == head; }
    int front() const { return at[head]; }
};

// Scratch space of one thread's line searches.
struct Scratch {
    std::vector<int> unchanged;  // pixels from x on that need no change
    std::vector<int> run_start;  // byte runs: where the equal run through x starts
    std::vector<Cost> boundary;  // best cost with the packets so far ending at x
    std::vector<Cost> start;     // best cost with the next packet starting at x
    std::vector<int> boundary_from;
    std::vector<Kind> boundary_kind;
    std::vector<int> start_from;
    MinQueue q[4];
    std::vector<Cost> keys[4];
    std::vector<Packet> packets;
    std::vector<Packet> line;       // the packets of the islands searched so far
    std::vector<std::size_t> rest;  // byte runs: lower bounds of the lines after each
    void size_for(int width) {
        const auto n = static_cast<std::size_t>(width) + 1;
        if (unchanged.size() < n) {
            unchanged.resize(n);
            run_start.resize(n);
            boundary.resize(n);
            start.resize(n);
            boundary_from.resize(n);
            boundary_kind.resize(n);
            start_from.resize(n);
        }
        for (MinQueue& m : q) m.reset(n);
        for (auto& k : keys) {
            if (k.size() < n) k.resize(n);
        }
    }
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

// The packets from the search's end back to the line's start, put in order.
void collect(Scratch& s, int end) {
    s.packets.clear();
    for (int z = end; z > 0;) {
        const int y = s.boundary_from[z];
        const int x = s.start_from[y];
        s.packets.push_back(Packet{y - x, y, z - y, s.boundary_kind[z]});
        z = x;
    }
    std::reverse(s.packets.begin(), s.packets.end());
}

// A queue of positions with keys increasing from front to back, in
// caller's storage: the smallest key of a sliding window in constant time a
// step. Kept in locals, so the compiler keeps it in registers.
struct Window {
    int* at;
    Cost* key;
    int head;
    int tail;
    void push(int y, Cost k) {
        while (tail > head && key[tail - 1] >= k) --tail;
        at[tail] = y;
        key[tail] = k;
        ++tail;
    }
    void drop_below(int lowest) {
        while (tail > head && at[head] < lowest) ++head;
    }
};

// The shortest packets of one line, a dynamic program over the positions:
// boundary[z] is the least cost with the packets so far ending at z,
// start[y] the least with the next packet starting at y. Literal costs grow
// by one a byte, so a window minimum of start[y] - y finds the best literal
// ending at z; runs cost the same whatever their length, so a window minimum
// of start[y] over the valid starts finds the best run.
//  - FLI_LC (Words false): skip byte and size byte, then a literal of 0..127
//    bytes or a run of 1..128 of one byte.
//  - DELTA_FLC (Words true): skip byte and count byte, then 0..127 words
//    copied or one word repeated 1..128 times; no packet reaches past the
//    line's end.
// A literal of nothing carries a skip beyond 255 on. Gives the cost (INF if
// the line's end cannot be reached) with the packets in s.packets.
template <bool Words>
Cost search_line(Scratch& s, const std::uint8_t* before, const std::uint8_t* after, int width) {
    constexpr int STEP = Words ? 2 : 1;
    constexpr int LIT_MAX = Words ? 254 : 127;
    constexpr int RUN_MAX = Words ? 256 : 128;
    constexpr Cost RUN_COST = (Words ? 4 : 3) * BYTE + PACKET;
    s.size_for(width);
    int* const unchanged = s.unchanged.data();
    int* const valid = s.run_start.data();
    Cost* const boundary = s.boundary.data();
    Cost* const start = s.start.data();
    int* const boundary_from = s.boundary_from.data();
    Kind* const boundary_kind = s.boundary_kind.data();
    int* const start_from = s.start_from.data();
    unchanged[width] = 0;
    for (int x = width - 1; x >= 0; --x) {
        unchanged[x] = before[x] == after[x] ? unchanged[x + 1] + 1 : 0;
    }
    // valid[z]: the first start of a run that may end at z.
    if (Words) {
        int broken = 0;  // one past the last k where after[k] != after[k + 2]
        for (int z = 0; z <= width; ++z) {
            if (z >= 3 && after[z - 3] != after[z - 1]) broken = z - 2;
            valid[z] = broken;
        }
    } else {
        int from = 0;
        valid[0] = 0;
        for (int z = 1; z <= width; ++z) {
            if (z >= 2 && after[z - 1] != after[z - 2]) from = z - 1;
            valid[z] = from;
        }
    }
    std::fill_n(start, width + 1, INF);
    Window lit[2];
    Window run[2];
    for (int k = 0; k < 2; ++k) {
        lit[k] = Window{s.q[k].at.data(), s.keys[k].data(), 0, 0};
        run[k] = Window{s.q[2 + k].at.data(), s.keys[2 + k].data(), 0, 0};
    }
    Cost best_end = INF;
    int end_at = -1;
    const auto after_boundary = [&](int z) {
        const Cost b = boundary[z];
        if (b >= INF) return;
        const int u = unchanged[z];
        if (z + u == width) {
            if (b < best_end) {
                best_end = b;
                end_at = z;
            }
            return;
        }
        // The next packet starts after the longest column skip: one starting
        // inside the unchanged pixels never costs less (a literal pays for
        // them, a run only reaches less far); word packets may also start a
        // pixel earlier, which keeps the other parity.
        const int t = z + std::min(u, 255);
        const bool better = b < start[t];
        start[t] = better ? b : start[t];
        start_from[t] = better ? z : start_from[t];
        if (Words && t > z && b < start[t - 1]) {
            start[t - 1] = b;
            start_from[t - 1] = z;
        }
    };
    boundary[0] = 0;
    after_boundary(0);
    for (int z = 1; z <= width; ++z) {
        Cost best = INF;
        int from = 0;
        Kind kind = Kind::literal;
        if (z >= STEP) {
            const int y0 = z - STEP;
            Window& l = lit[Words ? (z & 1) : 0];
            Window& r = run[Words ? (z & 1) : 0];
            const Cost sy = start[y0];
            if (sy < INF) {
                l.push(y0, sy - y0 * BYTE);
                r.push(y0, sy);
            }
            l.drop_below(z - LIT_MAX);
            if (l.tail > l.head) {
                best = l.key[l.head] + (2 + z) * BYTE + PACKET;
                from = l.at[l.head];
            }
            r.drop_below(std::max(z - RUN_MAX, valid[z]));
            if (r.tail > r.head && r.key[r.head] + RUN_COST < best) {
                best = r.key[r.head] + RUN_COST;
                from = r.at[r.head];
                kind = Kind::run;
            }
        }
        if (start[z] + 2 * BYTE + PACKET < best) {
            best = start[z] + 2 * BYTE + PACKET;
            from = z;
            kind = Kind::literal;
        }
        boundary[z] = best;
        boundary_from[z] = from;
        boundary_kind[z] = kind;
        after_boundary(z);
    }
    if (best_end >= INF) return INF;
    collect(s, end_at);
    return best_end;
}

Cost search_lc(Scratch& s, const std::uint8_t* before, const std::uint8_t* after, int width) {
    return search_line<false>(s, before, after, width);
}

Cost search_delta(Scratch& s, const std::uint8_t* before, const std::uint8_t* after, int width) {
    return search_line<true>(s, before, after, width);
}

// The shortest FLI_BRUN packets of one line, covering it exactly: a run of
// 1..127 (size 1..127, one byte) or a literal of 1..128 (size -1..-128).
void search_brun(Scratch& s, const std::uint8_t* line, int width) {
    s.size_for(width);
    int* const run_start = s.run_start.data();
    Cost* const boundary = s.boundary.data();
    int* const boundary_from = s.boundary_from.data();
    Kind* const boundary_kind = s.boundary_kind.data();
    for (int x = 0; x < width; ++x) run_start[x] = x > 0 && line[x] == line[x - 1] ? run_start[x - 1] : x;
    Window lit{s.q[0].at.data(), s.keys[0].data(), 0, 0};
    Window run{s.q[1].at.data(), s.keys[1].data(), 0, 0};
    boundary[0] = 0;
    for (int z = 1; z <= width; ++z) {
        const Cost b = boundary[z - 1];
        lit.push(z - 1, b - (z - 1) * BYTE);
        run.push(z - 1, b);
        lit.drop_below(z - 128);
        // Neither is ever empty: z - 1 is always a valid start.
        Cost best = lit.key[lit.head] + (1 + z) * BYTE + PACKET;
        int from = lit.at[lit.head];
        Kind kind = Kind::literal;
        run.drop_below(std::max(z - 127, run_start[z - 1]));
        const Cost r = run.key[run.head] + 2 * BYTE + PACKET;
        if (r < best) {
            best = r;
            from = run.at[run.head];
            kind = Kind::run;
        }
        boundary[z] = best;
        boundary_from[z] = from;
        boundary_kind[z] = kind;
    }
    s.packets.clear();
    for (int z = width; z > 0;) {
        const int y = s.boundary_from[z];
        s.packets.push_back(Packet{0, y, z - y, s.boundary_kind[z]});
        z = y;
    }
    std::reverse(s.packets.begin(), s.packets.end());
}

bool rows_equal(const std::uint8_t* a, const std::uint8_t* b, int width) {
    return std::memcmp(a, b, static_cast<std::size_t>(width)) == 0;
}

// Whether no two neighbours of the n pixels are equal.
bool no_pair(const std::uint8_t* p, int n) {
    for (int x = 1; x < n; ++x) {
        if (p[x] == p[x - 1]) return false;
    }
    return true;
}

// The shortest FLI_LC packets of an island [is, ie) of at most 127 pixels,
// appended to s.line (the first skipping from ends). The island falls into
// pieces of equal new pixels that all change or all stay, and some shortest
// encoding starts and ends its packets only between pieces: a run packet
// that covers part of a piece may cover all of it for the same 3 bytes, the
// literals beside it shrinking; two literals meeting inside a piece are one
// literal, a header less; a literal that ends or starts inside a piece that
// stays may leave those pixels to the skip; no piece is longer than a packet
// may be. So the search is over the pieces: a literal reaching back over
// any of them, a run back over those of one value, or (for pieces that stay)
// a skip, which the next packet's header pays for.
Cost small_island(const std::uint8_t* before, const std::uint8_t* after, int is, int ie, int ends,
                  std::vector<Packet>& line) {
    struct Step {
        Cost cost;
        int from;  // the piece the last step starts at
        Kind kind;
        bool skip;
    };
    std::array<Step, 129> dp;    // dp[j]: the first j pieces done, a packet ending there
    std::array<int, 129> begin;  // where piece j begins
    dp[0] = Step{0, 0, Kind::literal, false};
    Cost lit_key = INF;  // least dp[i].cost - begin[i] * BYTE
    int lit_from = 0;
    Cost run_key = INF;  // least dp[i].cost since the run of one value began
    int run_from = 0;
    Cost skip_key = INF;  // least dp[i].cost since the pieces that stay began
    int skip_from = 0;
    int j = 0;
    for (int x = is; x < ie; ++j) {
        const bool stays = before[x] == after[x];
        int e = x + 1;
        while (e < ie && after[e] == after[x] && (before[e] == after[e]) == stays) ++e;
        begin[j] = x;
        const Cost here = dp[j].cost;
        if (here - x * BYTE < lit_key) {
            lit_key = here - x * BYTE;
            lit_from = j;
        }
        if (j == 0 || after[x] != after[x - 1]) run_key = INF;
        if (here < run_key) {
            run_key = here;
            run_from = j;
        }
        if (!stays) skip_key = INF;
        if (stays && here < skip_key) {
            skip_key = here;
            skip_from = j;
        }
        Step best{lit_key + (2 + e) * BYTE + PACKET, lit_from, Kind::literal, false};
        if (run_key + 3 * BYTE + PACKET < best.cost)
            best = Step{run_key + 3 * BYTE + PACKET, run_from, Kind::run, false};
        if (stays && skip_key < best.cost) best = Step{skip_key, skip_from, Kind::literal, true};
        dp[j + 1] = best;
        x = e;
    }
    begin[j] = ie;
    // Back from the end; a skip goes to the packet after it.
    std::array<Packet, 128> found;
    int n = 0;
    for (int k = j; k > 0; k = dp[k].from) {
        const int from = begin[dp[k].from];
        if (dp[k].skip) {
            found[n - 1].skip += begin[k] - from;
        } else {
            found[n++] = Packet{0, from, begin[k] - from, dp[k].kind};
        }
    }
    found[n - 1].skip += is - ends;
    for (int k = n - 1; k >= 0; --k) line.push_back(found[k]);
    return dp[j].cost;
}

// The shortest packets of a changed line. The search runs only over the
// stretches that change: pixels before the first change are one column skip
// (the search from the line's start could do nothing else there while the
// skip fits in a byte), pixels after the last need no packet (word packets
// may end one past it), and the line falls apart into islands at every gap
// of unchanged pixels that no packet gains by crossing: a literal across it
// costs more than a new packet's header (gaps of 3 or more, 5 for words),
// and no run crosses it (its pixels and their neighbours are not one run, or
// for words one repeated pair), while the skip over it fits in a byte. Each
// island is searched on its own and its packets put back in place.
Cost line_packets(Scratch& s, const std::uint8_t* before, const std::uint8_t* after, int width, bool words) {
    const int first = next_change(before, after, 0, width);
    s.line.clear();
    if (first == width) {
        s.packets.clear();
        return 0;
    }
    const int last = last_change(before, after, width);
    const int gap_min = words ? 5 : 3;
    const int gap_max = words ? 253 : 255;
    // Whether a run could cross the unchanged pixels [k, g) (k - 1 and g change).
    const auto run_crosses = [&](int k, int g) {
        if (words) {
            for (int j = k - 1; j <= g - 2; ++j) {
                if (after[j] != after[j + 2]) return false;
            }
            return true;
        }
        for (int j = k - 1; j < g; ++j) {
            if (after[j] != after[j + 1]) return false;
        }
        return true;
    };
    Cost total = 0;
    int ends = 0;  // where the packets so far end
    for (int is = first;;) {
        // The island [is, ie): changed pixels and the gaps not worth a cut.
        int next = -1;
        int k = is;
        for (;;) {
            // Inside [first, last] changed(x) is a difference of the pictures.
            k = next_same(before, after, k, last + 1);
            if (k > last) break;
            const int g = next_change(before, after, k, last + 1);
            if (g - k >= gap_min && g - k <= gap_max && !run_crosses(k, g)) {
                next = g;
                break;
            }
            k = g;
        }
        const int ie = k;
        const bool from_start = is == first && first > 255;  // the search makes the long skip
        if (!words && !from_start && ie - is <= 127 && no_pair(after + is, ie - is)) {
            // One literal is the only shortest: a run would cover one of its
            // pixels for the 3 bytes a packet of one literal pixel costs, and
            // each gap inside (2 pixels at most) saves no more than the
            // header of the packet after it.
            total += (2 + ie - is) * BYTE + PACKET;
            s.line.push_back(Packet{is - ends, is, ie - is, Kind::literal});
            ends = ie;
            if (next < 0) break;
            is = next;
            continue;
        }
        if (!words && !from_start && ie - is <= 127) {
            total += small_island(before, after, is, ie, ends, s.line);
            ends = ie;
            if (next < 0) break;
            is = next;
            continue;
        }
        // The general search over [origin, end), its packets put in place.
        const auto search = [&](int origin, int end) {
            const Cost c = words ? search_delta(s, before + origin, after + origin, end - origin)
                                 : search_lc(s, before + origin, after + origin, end - origin);
            if (c >= INF) return false;
            total += c;
            for (Packet& p : s.packets) p.start += origin;
            s.packets.front().skip += origin - ends;
            ends = s.packets.back().start + s.packets.back().length;
            s.line.insert(s.line.end(), s.packets.begin(), s.packets.end());
            return true;
        };
        if (!words && !from_start && next_same(before, after, is, ie) == ie) {
            // A long island that changes throughout. In it, a stretch of 6 to
            // 128 equal pixels is a run packet of its own in every shortest
            // encoding (3 bytes, and at most 2 for the header of the literal
            // after it, against 6 or more as literal bytes), so the island
            // falls apart there into parts searched on their own.
            int part = is;
            const auto flush = [&](int to) {
                if (to == part) return true;
                if (to - part <= 127) {
                    total += small_island(before, after, part, to, ends, s.line);
                    ends = to;
                    return true;
                }
                return search(part, to);
            };
            for (int x = is; x < ie;) {
                int e = x + 1;
                while (e < ie && after[e] == after[x]) ++e;
                if (e - x >= 6 && e - x <= 128) {
                    if (!flush(x)) return INF;
                    s.line.push_back(Packet{x - ends, x, e - x, Kind::run});
                    total += 3 * BYTE + PACKET;
                    ends = e;
                    part = e;
                }
                x = e;
            }
            if (!flush(ie)) return INF;
        } else {
            const int origin = from_start ? 0 : words ? std::max(is - 1, 0) : is;
            if (!search(origin, words ? std::min(width, ie + 1) : ie)) return INF;
        }
        if (next < 0) break;
        is = next;
    }
    s.packets.swap(s.line);
    return total;
}

}  // namespace

namespace {

// A lower bound of one FLI_LC line's size: within a run of equal pixels of
// the new picture, k changed ones cost at least k bytes as literals and 3 as
// a run; and the count byte.
std::size_t lc_line_floor(const std::uint8_t* b, const std::uint8_t* a, int width) {
    std::size_t total = 1;
    unsigned in_run = 0;  // changed pixels so far in the current run of equal pixels
    for (int x = 0; x < width; ++x) {
        if (x > 0 && a[x] != a[x - 1]) in_run = 0;
        const unsigned c = b[x] != a[x] ? 1U : 0U;
        total += c & (in_run < 3 ? 1U : 0U);
        in_run += c;
    }
    return total;
}

// The lower bounds of lines first to last, each with those of the lines after
// it added (rest[y]: line y and on; rest[last + 1] = 0), for searches given up
// once the lines done and the bounds of the rest exceed their limit. False
// when `start` bytes and the bounds of every line exceed it already.
template <typename Floor>
bool line_floors(std::vector<std::size_t>& rest, int first, int last, int height, std::size_t start,
                 std::size_t limit, Floor floor_of) {
    rest.assign(static_cast<std::size_t>(height) + 1, 0);
    std::size_t total = start;
    for (int y = first; y <= last; ++y) {
        rest[y] = floor_of(y);
        total += rest[y];
        if (total > limit) return false;
    }
    for (int y = last; y >= first; --y) rest[y] += rest[y + 1];
    return true;
}

}  // namespace

bool lc_payload(const std::uint8_t* before, const std::uint8_t* after, int width, int height, Bytes& out,
                std::size_t limit) {
    out.clear();
    const auto w = static_cast<std::size_t>(width);
    int first = 0;
    while (first < height && rows_equal(before + first * w, after + first * w, width)) ++first;
    if (first == height) return true;
    int last = height - 1;
    while (rows_equal(before + last * w, after + last * w, width)) --last;
    put16(out, static_cast<unsigned>(first));
    put16(out, static_cast<unsigned>(last - first + 1));
    Scratch& s = scratch();
    // With a limit, the lower bounds of the lines not yet searched: the
    // search is given up as soon as the lines done and those bounds exceed it.
    const bool bounded = limit != std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t>& rest = s.rest;
    if (bounded && !line_floors(rest, first, last, height, 4, limit,
                                [&](int y) { return lc_line_floor(before + y * w, after + y * w, width); }))
        return false;
    for (int y = first; y <= last; ++y) {
        if (bounded && out.size() + rest[y] > limit) return false;
        const std::uint8_t* b = before + y * w;
        const std::uint8_t* a = after + y * w;
        if (rows_equal(b, a, width)) {
            out.push_back(0);
            continue;
        }
        if (line_packets(s, b, a, width, false) >= INF || s.packets.size() > 255) return false;
        out.push_back(static_cast<std::uint8_t>(s.packets.size()));
        for (const Packet& p : s.packets) {
            out.push_back(static_cast<std::uint8_t>(p.skip));
            if (p.kind == Kind::literal) {
                out.push_back(static_cast<std::uint8_t>(p.length));
                out.insert(out.end(), a + p.start, a + p.start + p.length);
            } else {
                out.push_back(static_cast<std::uint8_t>(-p.length));
                out.push_back(a[p.start]);
            }
        }
    }
    return true;
}

bool delta_flc_payload(const std::uint8_t* before, const std::uint8_t* after, int width, int height,
                       Bytes& out) {
    out.clear();
    const auto w = static_cast<std::size_t>(width);
    put16(out, 0);
    unsigned coded = 0;
    int skipped = 0;  // unchanged lines since the last one coded
    Scratch& s = scratch();
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* b = before + y * w;
        const std::uint8_t* a = after + y * w;
        if (rows_equal(b, a, width)) {
            ++skipped;
            continue;
        }
        // The last pixel of an odd width is reached by a word packet from
        // the pixel before it, never by the last-pixel opcode, which FFmpeg
        // drops; in a picture 1 pixel wide nothing else reaches it (the
        // search finds no way to the line's end), and the change is left to
        // the other chunks.
        if (line_packets(s, b, a, width, true) >= INF) return false;
        for (; skipped > 0; skipped -= std::min(skipped, 16384))
            put16(out, 0x10000U - static_cast<unsigned>(std::min(skipped, 16384)));
        put16(out, static_cast<unsigned>(s.packets.size()));
        for (const Packet& p : s.packets) {
            out.push_back(static_cast<std::uint8_t>(p.skip));
            const int words = p.length / 2;
            if (p.kind == Kind::literal) {
                out.push_back(static_cast<std::uint8_t>(words));
                out.insert(out.end(), a + p.start, a + p.start + p.length);
            } else {
                out.push_back(static_cast<std::uint8_t>(-words));
                out.push_back(a[p.start]);
                out.push_back(a[p.start + 1]);
            }
        }
        ++coded;
    }
    if (coded == 0) {
        out.clear();
        return true;
    }
    set16(out, 0, coded);
    return true;
}

namespace {

// A lower bound of one FLI_BRUN line's size: each run of equal pixels costs
// at least its length when it is part of a literal and 2 bytes as runs: at
// least 1 byte for a single pixel, 2 for longer ones; and the count byte.
std::size_t brun_line_floor(const std::uint8_t* line, int width) {
    // Runs start where a pixel differs from the one before; a run of one
    // pixel also ends where the next differs. Written without branches, so
    // that the compiler does it many pixels at a time.
    std::size_t starts = 0;
    std::size_t singles = 0;
    int x = 1;
    for (; x + 9 <= width; x += 8) {
        const std::uint64_t here = load8(line + x);
        const std::uint64_t in = nonzero_bytes(here ^ load8(line + x - 1));
        const std::uint64_t out = nonzero_bytes(load8(line + x + 1) ^ here);
        starts += marked_bytes(in);
        singles += marked_bytes(in & out);
    }
    for (; x + 1 < width; ++x) {
        const unsigned in = line[x] != line[x - 1] ? 1U : 0U;
        const unsigned out = line[x + 1] != line[x] ? 1U : 0U;
        starts += in;
        singles += in & out;
    }
    std::size_t runs = 1;
    if (width == 1) {
        singles = 1;
    } else {
        const bool second = line[1] != line[0];
        const bool last = line[width - 1] != line[width - 2];
        runs += starts + (width > 2 && last ? 1 : 0);
        if (width == 2) runs = second ? 2 : 1;
        singles += second ? 1 : 0;                         // the first pixel alone
        singles += last && (width > 2 || second) ? 1 : 0;  // the last pixel alone
    }
    return 1 + 2 * runs - singles;
}

}  // namespace

std::size_t brun_floor(const std::uint8_t* picture, int width, int height, std::size_t enough) {
    std::size_t total = 0;
    const auto w = static_cast<std::size_t>(width);
    for (int y = 0; y < height && total < enough; ++y) total += brun_line_floor(picture + y * w, width);
    return total;
}

std::size_t lc_floor(const std::uint8_t* before, const std::uint8_t* after, int width, int height) {
    // Every line of the band, the chunk its 4 header bytes.
    const auto w = static_cast<std::size_t>(width);
    int first = 0;
    while (first < height && rows_equal(before + first * w, after + first * w, width)) ++first;
    if (first == height) return 0;
    int last = height - 1;
    while (rows_equal(before + last * w, after + last * w, width)) --last;
    std::size_t total = 4;
    for (int y = first; y <= last; ++y) total += lc_line_floor(before + y * w, after + y * w, width);
    return total;
}

namespace {

// lc_floor from a black picture (counting stops at enough), the same figure
// many pixels at a time: a
// pixel changes where it is not 0, and a run of equal pixels changes whole,
// so the pixels counted are those not 0 among the first three of their run.
std::size_t lc_floor_from_black(const std::uint8_t* after, int width, int height, std::size_t enough) {
    const auto w = static_cast<std::size_t>(width);
    const auto blank = [&](int y) {
        const std::uint8_t* a = after + y * w;
        return std::all_of(a, a + w, [](std::uint8_t v) { return v == 0; });
    };
    int first = 0;
    while (first < height && blank(first)) ++first;
    if (first == height) return 0;
    int last = height - 1;
    while (blank(last)) --last;
    std::size_t total = 4;
    for (int y = first; y <= last; ++y) {
        const std::uint8_t* a = after + y * w;
        std::size_t n = 1;
        int x = 0;
        for (; x < std::min(width, 3); ++x) n += a[x] != 0 ? 1U : 0U;
        // Eight pixels at a time: the high bit of each byte where it counts.
        for (; x + 8 <= width; x += 8) {
            const std::uint64_t v0 = load8(a + x);
            const std::uint64_t v1 = load8(a + x - 1);
            const std::uint64_t v2 = load8(a + x - 2);
            const std::uint64_t v3 = load8(a + x - 3);
            const std::uint64_t counted =
                nonzero_bytes(v0) &
                (nonzero_bytes(v0 ^ v1) | nonzero_bytes(v1 ^ v2) | nonzero_bytes(v2 ^ v3));
            n += marked_bytes(counted);
        }
        for (; x < width; ++x) {
            const bool deep = a[x] == a[x - 1] && a[x - 1] == a[x - 2] && a[x - 2] == a[x - 3];
            n += a[x] != 0 && !deep ? 1U : 0U;
        }
        total += n;
        if (total >= enough) break;
    }
    return total;
}

}  // namespace

bool brun_payload(const std::uint8_t* picture, int width, int height, Bytes& out, std::size_t limit) {
    out.clear();
    const auto w = static_cast<std::size_t>(width);
    Scratch& s = scratch();
    // With a limit, the lower bounds of the lines not yet searched: the
    // search is given up as soon as the lines done and those bounds exceed it.
    const bool bounded = limit != std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t>& rest = s.rest;
    if (bounded && !line_floors(rest, 0, height - 1, height, 0, limit,
                                [&](int y) { return brun_line_floor(picture + y * w, width); }))
        return false;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* line = picture + y * w;
        search_brun(s, line, width);
        if (s.packets.size() > 255) {
            // Too many packets for the count byte (only on wide pictures):
            // literals alone, 128 a packet.
            s.packets.clear();
            for (int x = 0; x < width; x += 128) {
                s.packets.push_back(Packet{0, x, std::min(128, width - x), Kind::literal});
            }
        }
        out.push_back(static_cast<std::uint8_t>(s.packets.size()));
        for (const Packet& p : s.packets) {
            if (p.kind == Kind::run) {
                out.push_back(static_cast<std::uint8_t>(p.length));
                out.push_back(line[p.start]);
            } else {
                out.push_back(static_cast<std::uint8_t>(-p.length));
                out.insert(out.end(), line + p.start, line + p.start + p.length);
            }
        }
        if (out.size() + (bounded ? rest[y + 1] : 0) > limit) return false;
    }
    return true;
}

Bytes color_delta(const std::uint8_t* before, const std::uint8_t* after) {
    Bytes out;
    put16(out, 0);
    unsigned packets = 0;
    int next = 0;  // the index after the last packet
    for (int i = 0; i < 256;) {
        if (std::memcmp(before + 3 * i, after + 3 * i, 3) == 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 256 && std::memcmp(before + 3 * j, after + 3 * j, 3) != 0) ++j;
        // An unchanged entry between two changed ones costs 3 bytes inside a
        // packet and 2 as a new packet's skip and count: packets end at once.
        out.push_back(static_cast<std::uint8_t>(i - next));
        out.push_back(static_cast<std::uint8_t>(j - i));  // 256 is written as 0
        out.insert(out.end(), after + 3 * i, after + 3 * j);
        ++packets;
        next = j;
        i = j;
    }
    if (packets == 0) return {};
    set16(out, 0, packets);
    return out;
}

Bytes color_full(const std::uint8_t* palette) {
    // One packet: skip 0, count 0 (all 256 entries), then the 768 values.
    Bytes out(4 + 768, 0);
    out[0] = 1;
    std::memcpy(out.data() + 4, palette, 768);
    return out;
}

namespace {

void add_chunk(Bytes& body, std::uint16_t type, const Bytes& payload) {
    put32(body, static_cast<std::uint32_t>(payload.size() + 6));
    put16(body, type);
    body.insert(body.end(), payload.begin(), payload.end());
}

// Pillow reads a record only while 10 bytes at least are left at each
// chunk: a record that ends in a shorter chunk (FLI_BLACK, or the byte run
// of a picture of a few pixels) is refused whole, where FFmpeg and the
// player read it. Such a chunk goes before the palette chunk, which commutes
// with every pixel chunk; in a record without one it is padded to 10 bytes
// (the decoders read no payload of FLI_BLACK, and a byte run stops at its
// last line), the smallest shape that every reader takes. The ring frame
// keeps its size: Pillow stops at the header's frame count, before it.
constexpr std::size_t SHORTEST_LAST_CHUNK = 10;

// One way to draw the picture: its chunks (without the palette), the size
// of the last, the bytes it adds to the record (padding included) and how
// much it is preferred among equally small ones (lower first).
struct Choice {
    Bytes body;
    int chunks = 0;
    std::size_t last = 0;
    std::size_t size = 0;
    int rank = 0;
    int* count = nullptr;
    bool chosen = false;
};

void consider(Choice& best, Choice&& c, bool padded) {
    c.size = c.body.size();
    if (c.chunks > 0 && c.last < SHORTEST_LAST_CHUNK && padded) c.size += SHORTEST_LAST_CHUNK - c.last;
    if (!best.chosen || c.size < best.size || (c.size == best.size && c.rank < best.rank)) {
        best = std::move(c);
        best.chosen = true;
    }
}

// The size of the last of the whole chunks that chunks holds.
std::size_t last_chunk_size(const Bytes& chunks) {
    std::size_t at = 0;
    std::size_t last = 0;
    while (at + 4 <= chunks.size()) {
        last = static_cast<std::size_t>(chunks[at]) | static_cast<std::size_t>(chunks[at + 1]) << 8 |
               static_cast<std::size_t>(chunks[at + 2]) << 16 |
               static_cast<std::size_t>(chunks[at + 3]) << 24;
        if (last == 0) break;
        at += last;
    }
    return last;
}

// Pixels that differ, eight at a time: the bytes of a ^ b that are not 0.
std::size_t changed_pixels(const Bytes& a, const Bytes& b) {
    constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
    std::size_t n = 0;
    std::size_t i = 0;
    for (; i + 8 <= a.size(); i += 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        const std::uint64_t v = x ^ y;
        // The high bit of each byte set where the byte is not 0.
        const std::uint64_t nonzero = ((v & LOW7) + LOW7) | v;
        n += static_cast<std::size_t>((((nonzero & ~LOW7) >> 7) * 0x0101010101010101ULL) >> 56);
    }
    for (; i < a.size(); ++i) n += a[i] != b[i] ? 1U : 0U;
    return n;
}

bool all_zero(const Bytes& pixels) {
    return std::all_of(pixels.begin(), pixels.end(), [](std::uint8_t v) { return v == 0; });
}

}  // namespace

Bytes encode_record(const Settings& settings, const Picture* before, const Picture& after, Counts* counts,
                    bool ring_frame) {
    Counts local;
    Counts& n = counts != nullptr ? *counts : local;
    const int w = settings.width;
    const int h = settings.height;
    const bool flc = settings.format == Format::flc;
    Bytes body;
    int chunks = 0;

    const Bytes colors = before == nullptr ? color_full(after.palette.data())
                                           : color_delta(before->palette.data(), after.palette.data());
    if (!colors.empty()) {
        add_chunk(body, flc ? COLOR_256 : FLI_COLOR, colors);
        ++chunks;
        ++n.palette;
    }

    Choice best;
    Bytes payload;
    const bool palette_chunk = !colors.empty();
    // Whether a short last chunk would be padded.
    const bool padded = !palette_chunk && !ring_frame;
    const auto single = [&](std::uint16_t type, const Bytes& p, int rank, int* count) {
        Choice c;
        add_chunk(c.body, type, p);
        c.chunks = 1;
        c.last = c.body.size();
        c.rank = rank;
        c.count = count;
        consider(best, std::move(c), padded);
    };
    const auto black_then = [&](std::uint16_t type, const Bytes& p, int rank) {
        Choice c;
        add_chunk(c.body, FLI_BLACK, {});
        add_chunk(c.body, type, p);
        c.chunks = 2;
        c.last = p.size() + 6;
        c.rank = rank;
        c.count = &n.black_delta;
        consider(best, std::move(c), padded);
    };
    bool brun_searched = false;
    const bool zero = all_zero(after.pixels);
    if (zero && (before == nullptr || !all_zero(before->pixels))) single(FLI_BLACK, {}, 1, &n.black);
    if (before != nullptr) {
        if (before->pixels == after.pixels) {
            Choice c;
            c.count = &n.empty;
            consider(best, std::move(c), padded);
        } else {
            if (flc && delta_flc_payload(before->pixels.data(), after.pixels.data(), w, h, payload))
                single(DELTA_FLC, payload, 2, &n.delta_flc);
            // On a picture that changes nearly everywhere the byte run is
            // searched first, and the line delta only while a lower bound
            // says it may still be strictly smaller.
            std::size_t lc_low = 0;
            if (!best.chosen && changed_pixels(before->pixels, after.pixels) * 2 > after.pixels.size())
                lc_low = 6 + lc_floor(before->pixels.data(), after.pixels.data(), w, h);
            if (lc_low > 0 && 6 + brun_floor(after.pixels.data(), w, h, lc_low) < lc_low) {
                brun_payload(after.pixels.data(), w, h, payload);
                single(FLI_BRUN, payload, 6, &n.brun);
                brun_searched = true;
            }
            if ((!best.chosen || lc_low < best.size) &&
                lc_payload(before->pixels.data(), after.pixels.data(), w, h, payload,
                           best.chosen ? best.size - 6 : std::numeric_limits<std::size_t>::max()))
                single(FLI_LC, payload, 3, &n.lc);
        }
    } else if (!zero) {
        const Bytes black(after.pixels.size(), 0);
        if (flc && delta_flc_payload(black.data(), after.pixels.data(), w, h, payload))
            black_then(DELTA_FLC, payload, 4);
        if (lc_payload(black.data(), after.pixels.data(), w, h, payload)) black_then(FLI_LC, payload, 5);
    }
    // A byte run is searched only when it may be strictly smaller than the
    // best so far, and given up once it is not.
    if (!brun_searched && (!best.chosen || best.size > 6)) {
        const std::size_t limit = best.chosen ? best.size - 7 : std::numeric_limits<std::size_t>::max();
        if (brun_payload(after.pixels.data(), w, h, payload, limit)) single(FLI_BRUN, payload, 6, &n.brun);
    }
    // A later picture that is mostly black: clearing the screen first and
    // drawing the rest from black may be smaller than any change from the
    // picture before. Searched only when a lower bound says it may be
    // strictly smaller.
    if (before != nullptr && !zero && best.chosen && best.size > 12) {
        thread_local Bytes black;
        if (black.size() != after.pixels.size()) black.assign(after.pixels.size(), 0);
        if (12 + lc_floor_from_black(after.pixels.data(), w, h, best.size - 12) < best.size &&
            lc_payload(black.data(), after.pixels.data(), w, h, payload))
            black_then(FLI_LC, payload, 5);
    }
    // FFmpeg skips an FLC's FLI_COPY whose width is not a multiple of 4 (it
    // wants rows padded to 4): there the byte run takes its place, larger
    // by a count byte a line and a packet header every 128 pixels at most.
    const auto copy_size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) + 6;
    if (best.size >= copy_size && (!flc || w % 4 == 0)) single(FLI_COPY, after.pixels, 7, &n.copy);

    if (best.count != nullptr) ++*best.count;
    const bool short_last = best.chunks > 0 && best.last < SHORTEST_LAST_CHUNK;
    if (short_last && palette_chunk) {
        // The pixel chunks first, the palette chunk last.
        body.clear();
        body.insert(body.end(), best.body.begin(), best.body.end());
        add_chunk(body, flc ? COLOR_256 : FLI_COLOR, colors);
    } else {
        body.insert(body.end(), best.body.begin(), best.body.end());
        if (short_last && !ring_frame) {
            const std::size_t at = body.size() - best.last;
            set32(body, at, static_cast<std::uint32_t>(SHORTEST_LAST_CHUNK));
            body.resize(at + SHORTEST_LAST_CHUNK, 0);
        }
    }
    chunks += best.chunks;

    // The chunks kept go first, as a postage stamp stands first in record 1;
    // the record still ends in its own chunks, under the rules above. An FLI
    // record holds them only within the player's size and chunk count.
    const bool keep =
        after.kept_count > 0 && (flc || (body.size() + after.kept_chunks.size() + 16 <= FRAME_SIZE_MAX &&
                                         chunks + after.kept_count <= 0x7FFF));
    if (after.kept_count > 0) (keep ? n.kept : n.kept_left_out) += after.kept_count;
    if (keep) chunks += after.kept_count;
    // A record of kept chunks alone whose last is shorter than 10 bytes ends
    // in an FLI_LC of no lines instead (10 bytes that change nothing).
    if (keep && body.empty() && !ring_frame && last_chunk_size(after.kept_chunks) < SHORTEST_LAST_CHUNK) {
        add_chunk(body, FLI_LC, Bytes(4, 0));
        ++chunks;
    }

    Bytes record;
    const Bytes& kept = keep ? after.kept_chunks : Bytes{};
    record.reserve(kept.size() + body.size() + 16);
    put32(record, static_cast<std::uint32_t>(kept.size() + body.size() + 16));
    put16(record, FRAME_MAGIC);
    put16(record, static_cast<unsigned>(chunks));
    put16(record, after.delay);
    record.resize(16, 0);
    record.insert(record.end(), kept.begin(), kept.end());
    record.insert(record.end(), body.begin(), body.end());
    return record;
}

std::int64_t max_pictures(Format format) { return format == Format::fli ? 32767 : 65535; }

namespace {

void add_counts(Counts& to, const Counts& c) {
    to.empty += c.empty;
    to.lc += c.lc;
    to.delta_flc += c.delta_flc;
    to.brun += c.brun;
    to.black += c.black;
    to.black_delta += c.black_delta;
    to.copy += c.copy;
    to.palette += c.palette;
    to.kept += c.kept;
    to.kept_left_out += c.kept_left_out;
}

// The pictures a record may be encoded from at once: a few a worker, fewer
// when the pictures are large.
std::size_t window_for(const Settings& s) {
    const std::size_t bytes = static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height);
    const std::size_t budget = std::size_t{96} << 20;
    const std::size_t want = static_cast<std::size_t>(std::clamp(s.jobs, 1, 64)) * 16 + 2;
    return std::clamp(budget / std::max<std::size_t>(bytes, 1), std::size_t{3}, want);
}

// Record number i from the slots (under the lock: the slots are found, the
// encoding itself runs without it).
void encode_slot(Encoder& e, std::int64_t i, std::unique_lock<std::mutex>& lock) {
    const auto at = static_cast<std::size_t>(i - e.pictures);
    Slot& after = e.slots[at];
    const Picture* before = at > 0 ? &e.slots[at - 1].picture : nullptr;
    lock.unlock();
    Bytes record;
    Counts counts;
    bool ok = true;
    try {
        record = encode_record(e.settings, before, after.picture, &counts);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    lock.lock();
    after.record = std::move(record);
    after.counts = counts;
    after.done = true;
    if (!ok) e.failed = true;
    e.record_done.notify_all();
}

void worker(Encoder& e) {
    std::unique_lock lock(e.mutex);
    for (;;) {
        e.work_ready.wait(lock, [&] { return e.closing || e.handed < e.added; });
        if (e.handed >= e.added) return;  // closing, and nothing left to do
        encode_slot(e, e.handed++, lock);
    }
}

bool sound_first(const Bytes& blocks) {
    return blocks.size() >= SOUND_HEADER_SIZE && (blocks[4] | blocks[5] << 8) == SOUND_MAGIC;
}

// Appends the records done at the front, in order. A picture goes once the
// next record, which starts from it, is done too (the last one stays until
// the end, for the ring frame); with all set, every record left.
void take_done(Encoder& e, std::unique_lock<std::mutex>& lock, bool all) {
    while (!e.slots.empty() && e.slots.front().done && (all || (e.slots.size() > 1 && e.slots[1].done))) {
        Slot& s = e.slots.front();
        const Bytes& blocks = s.picture.blocks_before;
        e.file.insert(e.file.end(), blocks.begin(), blocks.end());
        // A file with sound starts its records at the block before the
        // first frame, as the games' files do; a prefix record is passed.
        if (e.pictures == 0 && !sound_first(blocks))
            e.first_frame = static_cast<std::uint32_t>(e.taken + e.file.size());
        if (e.pictures == 1) e.second_frame = static_cast<std::uint32_t>(e.taken + e.file.size());
        e.file.insert(e.file.end(), s.record.begin(), s.record.end());
        add_counts(e.counts, s.counts);
        if (e.pictures == 0) {
            e.first.pixels = s.picture.pixels;
            e.first.palette = s.picture.palette;
        }
        ++e.pictures;
        s.picture.blocks_before = Bytes{};
        s.picture.kept_chunks = Bytes{};
        if (all && e.slots.size() == 1) return;  // the last picture, for the ring frame
        e.spare.push_back(std::move(s.picture.pixels));
        e.slots.pop_front();
    }
    (void)lock;
}

// One more worker, up to the jobs asked. When the system gives no more
// threads, the ones it gave do the work, and without any the caller does.
void add_worker(Encoder& e) {
    if (e.threads.size() >= e.max_threads) return;
    try {
        e.threads.emplace_back(worker, std::ref(e));
    } catch (const std::system_error&) {
        e.max_threads = e.threads.size();
    }
}

void stop_workers(Encoder& e) {
    {
        const std::lock_guard lock(e.mutex);
        e.closing = true;
    }
    e.work_ready.notify_all();
    for (std::thread& t : e.threads) t.join();
    e.threads.clear();
}

}  // namespace

Encoder::~Encoder() { stop_workers(*this); }

void encoder_begin(Encoder& e, const Settings& settings) {
    stop_workers(e);
    e.settings = settings;
    e.file.assign(128, 0);
    e.first = Picture{};
    e.ring = Picture{};
    e.ring_given = false;
    e.tail.clear();
    e.slots.clear();
    e.pictures = 0;
    e.taken = 0;
    e.header.clear();
    e.added = 0;
    e.handed = 0;
    e.closing = false;
    e.failed = false;
    e.second_frame = 0;
    e.first_frame = 128;
    e.counts = Counts{};
    e.window = window_for(settings);
    // One worker to begin with; more as records wait for one (add_worker).
    const int jobs = std::clamp(settings.jobs, 1, 64);
    // The caller's thread, which reads the pictures, is one of the jobs.
    e.max_threads = static_cast<std::size_t>(jobs - 1);
    add_worker(e);
}

Picture encoder_picture(Encoder& e) {
    Picture p;
    if (!e.spare.empty()) {
        p.pixels = std::move(e.spare.back());
        e.spare.pop_back();
    }
    p.pixels.resize(static_cast<std::size_t>(e.settings.width) * static_cast<std::size_t>(e.settings.height));
    return p;
}

void encoder_add(Encoder& e, Picture picture) {
    std::unique_lock lock(e.mutex);
    e.slots.push_back(Slot{std::move(picture), {}, {}, false});
    ++e.added;
    if (e.threads.empty()) {
        encode_slot(e, e.handed++, lock);
    } else {
        e.work_ready.notify_one();
        // Workers are added only while records wait for them: where reading
        // the pictures is the slower part, more threads would only take the
        // cores the reading needs.
        if (e.added - e.handed > 2 * static_cast<std::int64_t>(e.threads.size())) add_worker(e);
    }
    take_done(e, lock, false);
    // Not too many pictures held: wait for the oldest records.
    while (e.slots.size() >= e.window) {
        e.record_done.wait(lock, [&] { return e.slots.front().done && e.slots[1].done; });
        take_done(e, lock, false);
    }
}

std::int64_t encoder_pictures(const Encoder& e) { return e.added; }

void encoder_ring(Encoder& e, Picture picture) {
    e.ring = std::move(picture);
    e.ring_given = true;
}

void encoder_tail(Encoder& e, Bytes blocks) { e.tail = std::move(blocks); }

Bytes encoder_finish(Encoder& e) {
    {
        std::unique_lock lock(e.mutex);
        e.record_done.wait(lock, [&] {
            return std::all_of(e.slots.begin(), e.slots.end(), [](const Slot& s) { return s.done; });
        });
        take_done(e, lock, true);
    }
    stop_workers(e);
    if (e.pictures == 0 || e.failed) return {};
    const Picture& last = e.slots.back().picture;
    // The ring frame turns the last picture back into the first (or into
    // the picture given for it). A file of one picture without it has no
    // second record: its offset stays 0.
    if (e.settings.ring) {
        const Picture& to = e.ring_given ? e.ring : e.first;
        e.file.insert(e.file.end(), to.blocks_before.begin(), to.blocks_before.end());
        if (e.pictures == 1) e.second_frame = static_cast<std::uint32_t>(e.taken + e.file.size());
        const Bytes ring = encode_record(e.settings, &last, to, &e.counts, true);
        e.file.insert(e.file.end(), ring.begin(), ring.end());
    }
    e.file.insert(e.file.end(), e.tail.begin(), e.tail.end());
    Bytes f(128, 0);
    const bool flc = e.settings.format == Format::flc;
    set32(f, 0, static_cast<std::uint32_t>(e.taken + e.file.size()));
    set16(f, 4, flc ? FLC_MAGIC : FLI_MAGIC);
    set16(f, 6, static_cast<unsigned>(e.pictures));
    set16(f, 8, static_cast<unsigned>(e.settings.width));
    set16(f, 10, static_cast<unsigned>(e.settings.height));
    set16(f, 12, 8);
    if (flc) {
        set16(f, 14, 3);  // the file was closed properly after writing
        set32(f, 16, e.settings.speed);
        set16(f, 38, 1);  // square pixels
        set16(f, 40, 1);
        set32(f, 80, e.first_frame);
        set32(f, 84, e.second_frame);
        std::copy(e.settings.header_words.begin(), e.settings.header_words.end(), f.begin() + 88);
    } else {
        set16(f, 16, e.settings.speed & 0xFFFFU);
    }
    if (e.taken > 0) {
        e.header = std::move(f);
    } else {
        std::copy(f.begin(), f.end(), e.file.begin());
    }
    return std::move(e.file);
}

Bytes encoder_take(Encoder& e) {
    const std::lock_guard lock(e.mutex);
    Bytes out;
    out.swap(e.file);
    e.taken += out.size();
    return out;
}

}  // namespace tw::enc

namespace tw::enc {

namespace {

// A record that draws a picture whole as a byte run, its colours after it
// (the whole palette when before is null, else the entries that differ):
// how a unit animation starts each direction.
Bytes key_record(const Settings& s, const Picture* before, const Picture& p) {
    Bytes run;
    brun_payload(p.pixels.data(), s.width, s.height, run);
    Bytes body;
    add_chunk(body, FLI_BRUN, run);
    int chunks = 1;
    const Bytes colors = before == nullptr ? color_full(p.palette.data())
                                           : color_delta(before->palette.data(), p.palette.data());
    if (!colors.empty()) {
        add_chunk(body, COLOR_256, colors);
        ++chunks;
    } else if (body.size() < SHORTEST_LAST_CHUNK) {
        set32(body, 0, static_cast<std::uint32_t>(SHORTEST_LAST_CHUNK));
        body.resize(SHORTEST_LAST_CHUNK, 0);
    }
    Bytes record;
    put32(record, static_cast<std::uint32_t>(body.size() + 16));
    put16(record, FRAME_MAGIC);
    put16(record, static_cast<unsigned>(chunks));
    record.resize(16, 0);
    record.insert(record.end(), body.begin(), body.end());
    return record;
}

}  // namespace

Bytes encode_unit(const Settings& settings, const std::vector<Picture>& pictures, int directions,
                  const std::array<std::uint8_t, 40>* words) {
    if (directions < 1 || pictures.empty() || pictures.size() % static_cast<std::size_t>(directions) != 0)
        return {};
    const std::size_t each = pictures.size() / static_cast<std::size_t>(directions);
    if (pictures.size() > 65535 || each > 65535) return {};
    Bytes file(128, 0);
    std::uint32_t second_frame = 0;
    const Picture* screen = nullptr;  // what the record before left
    for (std::size_t d = 0; d < static_cast<std::size_t>(directions); ++d) {
        const Picture* first = &pictures[d * each];
        for (std::size_t j = 0; j < each; ++j) {
            const Picture& p = pictures[d * each + j];
            const Bytes record =
                j == 0 ? key_record(settings, screen, p) : encode_record(settings, screen, p);
            if (d == 0 && j == 1) second_frame = static_cast<std::uint32_t>(file.size());
            file.insert(file.end(), record.begin(), record.end());
            screen = &p;
        }
        // The direction's ring frame: back to its first picture.
        if (d == 0 && each == 1) second_frame = static_cast<std::uint32_t>(file.size());
        const Bytes ring = encode_record(settings, screen, *first, nullptr, true);
        file.insert(file.end(), ring.begin(), ring.end());
        screen = first;
    }
    set32(file, 0, static_cast<std::uint32_t>(file.size()));
    set16(file, 4, FLC_MAGIC);
    set16(file, 6, static_cast<unsigned>(pictures.size()));
    set16(file, 8, static_cast<unsigned>(settings.width));
    set16(file, 10, static_cast<unsigned>(settings.height));
    set16(file, 12, 8);
    set16(file, 14, 3);
    set32(file, 16, settings.speed);
    set16(file, 38, 1);
    set16(file, 40, 1);
    set32(file, 80, 128);
    set32(file, 84, second_frame);
    // The 40 bytes after: kept where given, the numbers that follow from the
    // pictures written over them.
    if (words != nullptr)
        std::copy(words->begin(), words->end(),
                  file.begin() + static_cast<std::ptrdiff_t>(UNIT_WORDS_OFFSET));
    set16(file, UNIT_WORDS_OFFSET, UNIT_TAG);
    set16(file, UNIT_DIRECTIONS_AT, static_cast<unsigned>(directions));
    set16(file, UNIT_PICTURES_AT, static_cast<unsigned>(each));
    if (words == nullptr) {
        set16(file, UNIT_ANCHOR_X_AT, UNIT_ANCHOR_X);
        set16(file, UNIT_ANCHOR_Y_AT, UNIT_ANCHOR_Y);
    }
    set16(file, UNIT_240_AT, UNIT_240);
    set16(file, UNIT_240_AT + 2, UNIT_240);
    set16(file, UNIT_DURATION_AT,
          static_cast<unsigned>(std::min<std::uint64_t>(0xFFFF, std::uint64_t{each} * settings.speed)));
    return file;
}

}  // namespace tw::enc
