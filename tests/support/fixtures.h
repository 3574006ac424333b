// Helpers for the tests that run the player's logic on the fake machine:
// fixture files in a temporary directory of the test process, the player's
// state put back to program start, and standard output captured to bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fli/writer.h"

namespace tw::test {

// A path in this process's own temporary directory, which is removed when
// the process that made it ends (not when a forked death-test child does).
std::string temp_path(const std::string& leaf);
// Writes bytes to temp_path(leaf) and gives the path.
std::string write_fixture(const std::string& leaf, const fliw::Bytes& bytes);
std::string read_bytes(const std::string& path);

// The fake machine, name_list, the screen services' state, the tick clock,
// video memory and color_map back to how a fresh process finds them;
// frame_buffer points at a buffer of the tests' own.
void player_reset();

// A file of frame records that tell themselves apart by size: record k
// (1-based; records frames + 1 is the ring frame) holds one chunk of an
// unknown type with k payload bytes, so the decoder skips it and the record
// is 16 + 6 + k bytes long. records below 1 stands for frames + 1.
fliw::Bytes numbered_records_file(std::int16_t frames, std::int16_t speed, int records = 0);
// The record numbers that the reads in fake().read_requests fetched from such
// a file, from read index `from` on (each record: a 16-byte read, then 6 + k).
std::vector<int> records_read(std::size_t from = 0);

// Esc waits at the key poll numbered poll (counted by the fake machine), and
// at every poll past 10,000 should a show run away.
void esc_at_key_poll(int poll);

// Standard output, flushed, into a file until the end call gives its bytes.
void capture_stdout_begin();
std::string capture_stdout_end();
// In a death-test child: standard output goes to path from here on.
void stdout_into(const std::string& path);

}  // namespace tw::test
