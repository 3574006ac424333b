/*
 * Runs real sample animations through the reader twice: once with the status-returning functions,
 * decoding each record, and once through open_animation and read_frame as a player would. Both
 * walk the file to its last byte, so a record skipped or left over is noticed. When a sample is
 * absent the test is skipped.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/animation.h"
#include "driver/session.h"
#include "fli/decoder.h"
#include "platform/files.h"
#include "platform/video_keys.h"
#include "support/fake_machine.h"
#include "support/fixtures.h"

namespace tw {
namespace {

struct Sample {
    const char* leaf;
    // One more than the frame count in the header: 385 records go with a header that says 384.
    int records;  // the pictures and the ring frame
};

const std::vector<Sample> SAMPLES = {{"a.fli", 385}, {"intro.fli", 52}};

// The sample's path and size, or an empty path when it is not there.
std::string sample_path(const Sample& sample, std::int32_t* size) {
    const std::string path = std::string(TARNWICK_SAMPLES) + "/" + sample.leaf;
    struct stat st {};
    // Whatever makes stat fail counts as absent, and size is then left as it was.
    if (stat(path.c_str(), &st) != 0) return "";
    *size = static_cast<std::int32_t>(st.st_size);
    return path;
}

TEST(Samples, EveryRecordReadsAndDecodesThroughTheLowerLevel) {
    for (const auto& sample : SAMPLES) {
        SCOPED_TRACE(sample.leaf);
        std::int32_t file_size = 0;
        const std::string path = sample_path(sample, &file_size);
        // The skip leaves the whole test, so samples later in the list are not tried either.
        if (path.empty()) GTEST_SKIP() << "no sample animations in " << TARNWICK_SAMPLES;
        test::player_reset();
        const std::uint16_t handle = file_open(path.c_str(), 0);
        ASSERT_NE(handle, 0);
        FliHeader header{};
        ASSERT_EQ(read_header(handle, &header), HeaderStatus::ok);
        EXPECT_EQ(header_frames(header) + 1, sample.records);
        int records = 0;
        // Moving by 0 from the current position changes nothing and gives that position, so the
        // loop ends once the file is used up.
        while (file_seek(handle, 0, 1) < file_size) {
            std::int32_t size = 0;
            ASSERT_EQ(fetch_record(handle, frame_buffer, &size), RecordStatus::ok)
                << "record " << records + 1;
            // Each record is decoded onto the screen the earlier ones left, since a record may
            // hold only changes.
            decode_frame(&screen, frame_buffer, static_cast<std::uint32_t>(size), 1);
            ++records;
        }
        EXPECT_EQ(records, sample.records);
        file_close(handle);
    }
}

TEST(Samples, ThePlayerReadsEveryRecordWithoutAStop) {
    for (const auto& sample : SAMPLES) {
        SCOPED_TRACE(sample.leaf);
        std::int32_t file_size = 0;
        const std::string path = sample_path(sample, &file_size);
        if (path.empty()) GTEST_SKIP() << "no sample animations in " << TARNWICK_SAMPLES;
        test::player_reset();
        // open_animation has already read the first record.
        const int later_records = sample.records - 1;
        // A bad record would stop the process, so the playing happens in a child. Its exit code
        // tells the failure: 1 the open, 2 a frame, 3 bytes left unread or a position past the
        // end.
        EXPECT_EXIT(
            {
                FliHeader header{};
                if (open_animation(path.c_str(), &header, &screen, frame_buffer) != 1) std::_Exit(1);
                const std::uint16_t handle = header_handle(header);
                for (int i = 0; i < later_records; ++i) {
                    if (read_frame(path.c_str(), handle, &screen, frame_buffer, 1) != 1) std::_Exit(2);
                }
                std::_Exit(file_seek(handle, 0, 1) == file_size ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace tw
