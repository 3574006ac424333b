/*
 * Prepares what a player test needs and turns what it did back into values to compare. Fixture
 * files and captured output share one temporary directory, made on first use. player_reset comes
 * before a test's own setup, since it clears the fake machine along with its hooks and read log.
 * numbered_records_file and records_read are a pair: the first encodes a record's number in its
 * size, and the second recovers it from the logged read sizes.
 */
#include "support/fixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/names.h"
#include "driver/session.h"
#include "fli/format.h"
#include "platform/video_keys.h"
#include "playback/clock.h"
#include "support/fake_machine.h"

namespace tw::test {
namespace {

std::string temp_dir;
pid_t temp_dir_owner = 0;
std::uint8_t test_frame_buffer[FRAME_BUFFER_SIZE];
int saved_stdout = -1;

void remove_temp_dir() {
    // A forked child inherits the exit handler, and without the pid check it would delete the
    // directory under its parent.
    if (getpid() == temp_dir_owner) std::filesystem::remove_all(temp_dir);
}

}  // namespace

std::string temp_path(const std::string& leaf) {
    if (temp_dir.empty()) {
        char pattern[] = "/tmp/tarnwick-test-XXXXXX";
        // mkdtemp replaces the X's in pattern itself, so pattern holds the real path afterwards.
        if (mkdtemp(pattern) == nullptr) std::abort();
        temp_dir = pattern;
        temp_dir_owner = getpid();
        std::atexit(remove_temp_dir);
    }
    return temp_dir + "/" + leaf;
}

std::string write_fixture(const std::string& leaf, const fliw::Bytes& bytes) {
    const std::string path = temp_path(leaf);
    if (!fliw::write_file(path, bytes)) std::abort();
    return path;
}

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void player_reset() {
    fake_reset();
    // Nodes and names are released with free, so code that builds this list must allocate both
    // with malloc or its kin.
    while (name_list != nullptr) {
        NameNode* next = name_list->next;
        std::free(name_list->name);
        std::free(name_list);
        name_list = next;
    }
    // The tests' own buffer is static and must not reach free; a buffer left by the player is
    // released here.
    if (frame_buffer != nullptr && frame_buffer != test_frame_buffer) std::free(frame_buffer);
    frame_buffer = test_frame_buffer;
    saved_video_mode = 0;
    timer_hooked = 0;
    hook_timer_interrupt();  // count 0, not running: the clock as at program start
    std::memset(color_map, 0, sizeof color_map);
}

fliw::Bytes numbered_records_file(std::int16_t frames, std::int16_t speed, int count) {
    // Only the number of records follows count. The header still states frames, so a file can hold
    // fewer or more records than it announces.
    if (count < 1) count = frames + 1;
    std::vector<fliw::Bytes> records;
    for (int k = 1; k <= count; ++k) {
        records.push_back(fliw::frame({fliw::chunk(0x7777, fliw::Bytes(static_cast<std::size_t>(k), 0xEE))}));
    }
    fliw::HeaderFields fields;
    fields.frames = frames;
    fields.speed = speed;
    return fliw::file(fields, records);
}

std::vector<int> records_read(std::size_t from) {
    const auto& reads = fake().read_requests;
    std::vector<int> records;
    for (std::size_t i = from; i + 1 < reads.size(); i += 2) {
        if (reads[i] != FRAME_HEADER_SIZE) return {-1};  // not the pattern of whole records
        // The second read of a pair asks for 6 + k bytes, so reads of 16, 7, 16, 8 give records 1
        // and 2.
        records.push_back(reads[i + 1] - 6);
    }
    // A read left without a partner, such as a header read with no body read after it, shows as a
    // final -1.
    if ((reads.size() - from) % 2 != 0) records.push_back(-1);
    return records;
}

void capture_stdout_begin() {
    // Text buffered earlier must go to the old output before the descriptor changes. The single
    // saved_stdout means captures cannot be nested.
    std::fflush(stdout);
    saved_stdout = dup(STDOUT_FILENO);
    const int fd = ::open(temp_path("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    ::close(fd);
}

std::string capture_stdout_end() {
    // Pushes the last captured text into the file before the real output is put back.
    std::fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);
    ::close(saved_stdout);
    return read_bytes(temp_path("stdout.txt"));
}

void stdout_into(const std::string& path) {
    std::fflush(stdout);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    ::close(fd);
}

void esc_at_key_poll(int poll) {
    // Replaces any earlier key poll hook. The count is raised before the hook runs, so poll 1 is
    // the first, and that same poll already reports the key.
    fake().on_key_poll = [poll] {
        if (fake().key_polls == poll || fake().key_polls > 10000) fake().keys.push_back(KEY_ESC);
    };
}

}  // namespace tw::test
