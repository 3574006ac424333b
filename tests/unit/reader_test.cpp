/*
 * Feeds hand-built FLI files, most of them broken in one exact way, to the code that opens an
 * animation, and checks two levels of it. open_animation prints a message and either returns or
 * ends the process with code 255, while read_header and fetch_record report the same file through
 * a status. Cases that end the process run in a child: its standard output goes to a file, its
 * read requests come back on standard error, and the parent compares both. Later tests pin down
 * the stored position, the second close and how file names appear in messages.
 */
#include "driver/animation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/session.h"
#include "fli/writer.h"
#include "platform/files.h"
#include "platform/video_keys.h"
#include "support/fake_machine.h"
#include "support/fixtures.h"
#include "support/hostile_names.h"

namespace tw {
namespace {

using fliw::Bytes;

// What open_animation does with a file: refused prints a message and returns 0, opened returns 1
// with the first frame shown, and stops ends the process with code 255.
enum class Outcome { refused, opened, stops };

// One row of the failure table, used for both levels. record_status is compared only when
// header_status is ok, and a row whose file does not exist is not tried at the lower level at all,
// so its two statuses are unused.
struct ReaderCase {
    const char* what;
    bool exists;
    Bytes file;
    Outcome outcome;
    std::string message;  // with NAME for the file name
    // Byte counts asked for, in order. Both levels must produce this same list, so it also shows
    // how early a bad file is given up: a damaged record ends after {128, 16}, before any of its
    // body is requested.
    std::vector<std::uint16_t> reads;
    HeaderStatus header_status;  // what the lower level reports for the same file
    RecordStatus record_status;
    std::int32_t second_frame_pos;  // when opened
};

Bytes good_header() { return fliw::header(fliw::HeaderFields{1, 5}); }

// Only the magic differs from good_header, so a row that passes another magic fails for that
// reason alone.
Bytes with_header(const Bytes& rest, std::uint16_t magic = FLI_MAGIC) {
    fliw::HeaderFields fields{1, 5};
    fields.magic = magic;
    Bytes bytes = fliw::header(fields);
    fliw::append(bytes, rest);
    return bytes;
}

Bytes cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// The size field is written as given and does not follow from the body, so a record can claim more
// or less than it holds: size 1000 with a body of 500 promises 984 bytes behind its 16-byte header
// and runs out.
Bytes record_of_size(std::int32_t size, std::size_t body) {
    return fliw::frame_raw(size, FRAME_MAGIC, 0, Bytes(body, 0));
}

// Replaces the first NAME only; a text without one, such as the empty message of an opened file,
// comes back unchanged.
std::string replace_name(std::string text, const std::string& name) {
    const auto at = text.find("NAME");
    if (at != std::string::npos) text.replace(at, 4, name);
    return text;
}

// Written to standard error by a stopped child, so the parent can match it.
void report_reads() {
    // Runs as an exit handler, so it reports the requests made up to the moment of the stop.
    std::fputs("reads:", stderr);
    for (std::uint16_t count : fake().read_requests) std::fprintf(stderr, " %u", count);
    std::fputs(" end\n", stderr);
}

// The closing " end" matters because the pattern may match anywhere in the child's output: without
// it, an expected "reads: 128" would also accept "reads: 128 16".
std::string reads_pattern(const std::vector<std::uint16_t>& reads) {
    std::string pattern = "reads:";
    for (std::uint16_t count : reads) {
        pattern += ' ';
        pattern += std::to_string(count);
    }
    return pattern + " end";
}

const std::string SHORT = "Couldn't read all of NAME\n\n";
const std::string DAMAGED = " Not a FLI Animation. NAME appears to be damaged\n";

// The rows close in on the accepted sizes from both sides: 15 is damaged and 16 is accepted,
// 65,057 is accepted and 65,058 is damaged even though its bytes are all there. The largest record
// is read in two pieces, 49152 + 15889 = 65041, which is 65057 less the 16 header bytes. The
// second frame then starts at 128 + 65057, or at 128 + 16 = 144 for a record without chunks.
TEST(Reader, FailureTableRowByRow) {
    using H = HeaderStatus;
    using R = RecordStatus;
    // clang-format off
    const std::vector<ReaderCase> cases = {
        {"missing name", false, {}, Outcome::refused, "Couldn't find NAME\n", {}, H::short_read, R::ok, 0},
        {"100-byte file", true, cut(good_header(), 100), Outcome::stops, SHORT, {128}, H::short_read, R::ok, 0},
        {"header and no frame", true, good_header(), Outcome::stops, SHORT, {128, 16}, H::ok, R::short_read, 0},
        {"wrong header magic", true, with_header(fliw::frame({}), 0xAF12), Outcome::refused,
         "NAME doesn't seem to be a FLi file, Sorry\n", {128}, H::not_fli, R::ok, 0},
        {"short frame header", true, with_header(cut(fliw::frame({}), 10)), Outcome::stops, SHORT, {128, 16},
         H::ok, R::short_read, 0},
        {"wrong frame magic", true, with_header(fliw::frame_raw(1000, 0xF1FB, 0, Bytes(984, 0))), Outcome::stops,
         DAMAGED, {128, 16}, H::ok, R::damaged, 0},
        {"wrong frame magic, file ends behind it", true, with_header(fliw::frame_raw(1000, 0x1234, 0, {})),
         Outcome::stops, DAMAGED, {128, 16}, H::ok, R::damaged, 0},
        {"size 15", true, with_header(record_of_size(15, 200)), Outcome::stops, DAMAGED, {128, 16}, H::ok,
         R::damaged, 0},
        {"size 0", true, with_header(record_of_size(0, 200)), Outcome::stops, DAMAGED, {128, 16}, H::ok,
         R::damaged, 0},
        {"size -1", true, with_header(record_of_size(-1, 200)), Outcome::stops, DAMAGED, {128, 16}, H::ok,
         R::damaged, 0},
        {"lowest size", true, with_header(record_of_size(INT32_MIN, 200)), Outcome::stops, DAMAGED, {128, 16},
         H::ok, R::damaged, 0},
        {"size 65,058 held in full", true, with_header(record_of_size(65058, 65042)), Outcome::stops, DAMAGED,
         {128, 16}, H::ok, R::damaged, 0},
        {"size 65,057 held in full", true,
         with_header(fliw::frame_raw(65057, FRAME_MAGIC, 1, fliw::chunk(0x7777, Bytes(65035, 1)))),
         Outcome::opened, "", {128, 16, 49152, 15889}, H::ok, R::ok, 128 + 65057},
        {"size past the end of the file", true, with_header(record_of_size(1000, 500)), Outcome::stops, SHORT,
         {128, 16, 984}, H::ok, R::short_read, 0},
        {"size 16, no chunks", true, with_header(record_of_size(16, 0)), Outcome::opened, "", {128, 16}, H::ok,
         R::ok, 144},
    };
    // clang-format on
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::player_reset();
        // Each row gets its own file name, so no row can find the file of an earlier one; the
        // missing name depends on that.
        const std::string leaf = "reader-" + std::to_string(++row) + ".fli";
        const std::string name = c.exists ? test::write_fixture(leaf, c.file) : test::temp_path(leaf);
        const std::string expected = replace_name(c.message, name);

        if (c.outcome == Outcome::stops) {
            const std::string out = test::temp_path(leaf + ".out");
            // The stop must happen in a child, or it would end the test program. If open_animation
            // returned instead, _Exit(0) would skip the exit handler, and both the exit code and
            // the reads pattern would fail to match.
            EXPECT_EXIT(
                {
                    test::stdout_into(out);
                    std::atexit(report_reads);
                    FliHeader header{};
                    open_animation(name.c_str(), &header, &screen, frame_buffer);
                    std::_Exit(0);
                },
                ::testing::ExitedWithCode(255), reads_pattern(c.reads));
            EXPECT_EQ(test::read_bytes(out), expected);
        } else {
            FliHeader header{};
            test::capture_stdout_begin();
            const std::uint16_t result = open_animation(name.c_str(), &header, &screen, frame_buffer);
            EXPECT_EQ(test::capture_stdout_end(), expected);
            EXPECT_EQ(fake().read_requests, c.reads);
            if (c.outcome == Outcome::opened) {
                EXPECT_EQ(result, 1);
                // 0 stands for no open file, so an opened animation must hold another value, and
                // one the fake machine lists as open.
                EXPECT_NE(header_handle(header), 0);
                EXPECT_EQ(fake().open_handles.count(header_handle(header)), 1U);
                EXPECT_EQ(header_second_frame_pos(header), c.second_frame_pos);
                EXPECT_EQ(fake().retrace_reads, 1) << "the first frame is shown";
                close_animation(&header);
            } else {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(fake().retrace_reads, 0) << "no frame is shown";
            }
            // Holds for both outcomes: an opened file was closed just above, and a refused one
            // must have been closed by open_animation itself.
            EXPECT_TRUE(fake().open_handles.empty());
        }

        // The lower level reports the same file by result, without a stop.
        if (!c.exists) continue;
        // Starts the record of reads afresh, so the list compared below comes from the lower level
        // alone.
        test::player_reset();
        const std::uint16_t handle = file_open(name.c_str(), 0);
        ASSERT_NE(handle, 0);
        FliHeader header{};
        const HeaderStatus header_status = read_header(handle, &header);
        EXPECT_EQ(header_status, c.header_status);
        // A record can be fetched only from behind a good header; after a bad one, the reads must
        // end at the header request.
        if (header_status == HeaderStatus::ok) {
            std::int32_t size = 0;
            EXPECT_EQ(fetch_record(handle, frame_buffer, &size), c.record_status);
        }
        EXPECT_EQ(fake().read_requests, c.reads);
        EXPECT_EQ(fake().retrace_reads, 0) << "the lower level shows nothing";
        file_close(handle);
    }
}

// Failing to learn where the second frame starts does not fail the open, since the first frame is
// already readable. The -1 is kept in the header in place of a position.
TEST(Reader, APositionThatCannotBeLearnedIsStoredAsMinusOne) {
    test::player_reset();
    const std::string name = test::write_fixture("no-position.fli", with_header(record_of_size(16, 0)));
    fake().fail_seeks = true;
    FliHeader header{};
    EXPECT_EQ(open_animation(name.c_str(), &header, &screen, frame_buffer), 1);
    EXPECT_EQ(header_second_frame_pos(header), -1);
    close_animation(&header);
}

// Closing sets the stored handle to 0, and a close that finds 0 there does nothing. Without that,
// the second call would close a handle that may by then belong to another file.
TEST(Reader, CloseAnimationTwiceClosesOnce) {
    test::player_reset();
    const std::string name = test::write_fixture("close-twice.fli", with_header(record_of_size(16, 0)));
    FliHeader header{};
    ASSERT_EQ(open_animation(name.c_str(), &header, &screen, frame_buffer), 1);
    close_animation(&header);
    EXPECT_EQ(header_handle(header), 0);
    EXPECT_EQ(fake().closes, 1);
    EXPECT_TRUE(fake().open_handles.empty());
    close_animation(&header);
    EXPECT_EQ(fake().closes, 1);
}

// The file name is data: whatever it holds is printed as it stands.
TEST(Reader, NamesHoldingFormatDirectivesArePrintedLiterally) {
    // Were a name used as a format string, %s and %p would fetch arguments nobody passed and %n
    // would write to memory. Both returning messages are tried here, and one that stops the
    // process in a child below.
    test::player_reset();
    const std::string missing = test::temp_path("%s%n%p-missing.fli");
    const std::string not_fli = test::write_fixture("%s%n%p-not.fli", with_header({}, 0x1234));
    FliHeader header{};
    test::capture_stdout_begin();
    EXPECT_EQ(open_animation(missing.c_str(), &header, &screen, frame_buffer), 0);
    EXPECT_EQ(open_animation(not_fli.c_str(), &header, &screen, frame_buffer), 0);
    EXPECT_EQ(test::capture_stdout_end(),
              "Couldn't find " + missing + "\n" + not_fli + " doesn't seem to be a FLi file, Sorry\n");
    const std::string out = test::temp_path("format.out");
    EXPECT_EXIT(
        {
            test::stdout_into(out);
            stop_on_damaged_frame("%s%n%x");
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_EQ(test::read_bytes(out), " Not a FLI Animation. %s%n%x appears to be damaged\n");
}

// A name is printed with its control characters escaped, so that it cannot
// drive the terminal or forge a line; a plain name stays byte for byte.
TEST(Reader, NamesWithControlCharactersAreShownEscapedInEveryMessage) {
    for (const test::HostileName& h : test::hostile_names()) {
        SCOPED_TRACE(h.what);
        test::player_reset();
        const std::string missing = test::temp_path("missing-" + h.name);
        const std::string not_fli = test::write_fixture("not-" + h.name, with_header({}, 0x1234));
        // The folder is expected unescaped, as it stands, and only the leaf in its shown form.
        // Searching for the last slash works as long as the hostile name has no slash of its own.
        const std::string folder = missing.substr(0, missing.rfind('/') + 1);
        FliHeader header{};
        test::capture_stdout_begin();
        EXPECT_EQ(open_animation(missing.c_str(), &header, &screen, frame_buffer), 0);
        EXPECT_EQ(open_animation(not_fli.c_str(), &header, &screen, frame_buffer), 0);
        EXPECT_EQ(test::capture_stdout_end(), "Couldn't find " + folder + "missing-" + h.shown + "\n" +
                                                  folder + "not-" + h.shown +
                                                  " doesn't seem to be a FLi file, Sorry\n");
        const std::string out = test::temp_path("escaped.out");
        EXPECT_EXIT(
            {
                test::stdout_into(out);
                stop_on_damaged_frame(h.name.c_str());
            },
            ::testing::ExitedWithCode(255), "");
        EXPECT_EQ(test::read_bytes(out), " Not a FLI Animation. " + h.shown + " appears to be damaged\n");
        EXPECT_EXIT(
            {
                test::stdout_into(out);
                stop_on_short_read(h.name.c_str());
            },
            ::testing::ExitedWithCode(255), "");
        EXPECT_EQ(test::read_bytes(out), "Couldn't read all of " + h.shown + "\n\n");
    }
}

// The stop messages go through a 200-byte buffer, terminator included. A name
// that fits is shown whole; a longer one as "..." and as much of its end as
// fits, starting on a whole UTF-8 character, the rest of the text kept whole.
TEST(Reader, StopMessagesKeepToTheirBuffer) {
    // The lengths sit on both sides of the limit. 199 characters are usable: the damaged message
    // takes 22 before and 22 after the name, leaving 155, and the short-read message takes 21 and
    // 1, leaving 177. One more character, 156 or 178, forces the shortened form.
    struct LongNameCase {
        bool damaged;
        std::string name;
        bool whole;
    };
    // Two bytes per character, so a cut can fall inside one. For the short-read message the tail
    // has 199 - 22 - 3 = 174 bytes; with the "b" at the end, byte 174 from the back is the second
    // half of a character and is dropped, leaving 173.
    std::string accented;
    for (int i = 0; i < 300; ++i) accented += "\xC3\xA9";  // é
    // clang-format off
    const std::vector<LongNameCase> cases = {
        {true, std::string(155, 'd'), true},   {false, std::string(155, 's'), true},
        {true, std::string(156, 'd'), false},  {false, std::string(177, 's'), true},
        {false, std::string(178, 's'), false}, {true, std::string(5000, 'L'), false},
        {true, "a" + accented, false},         {false, accented + "b", false},
    };
    // clang-format on
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(++row));
        const std::string before = c.damaged ? " Not a FLI Animation. " : "Couldn't read all of ";
        const std::string after = c.damaged ? " appears to be damaged" : "\n";
        const std::string out = test::temp_path("long-" + std::to_string(row) + ".out");
        const char* name = c.name.c_str();
        const bool damaged = c.damaged;
        // The first stop does not return, so the second call is reached only when damaged is
        // false.
        EXPECT_EXIT(
            {
                test::stdout_into(out);
                if (damaged) stop_on_damaged_frame(name);
                stop_on_short_read(name);
            },
            ::testing::ExitedWithCode(255), "");
        const std::string printed = test::read_bytes(out);
        // Makes sure the text is long enough for the substr calls below, which would throw on a
        // position past the end.
        ASSERT_GE(printed.size(), before.size() + after.size() + 1);
        ASSERT_EQ(printed.back(), '\n');
        // The last newline is added when the message is printed and does not count against the
        // buffer. The newline in the short-read text is part of the message, which is why that
        // output ends in two.
        const std::string text = printed.substr(0, printed.size() - 1);  // what the buffer held
        if (c.whole) {
            EXPECT_EQ(text, before + c.name + after);
            continue;
        }
        EXPECT_LE(text.size(), MESSAGE_BUFFER_SIZE - 1);
        // With a 200-byte buffer the text has 196 to 199 characters: up to three trailing bytes of
        // a cut UTF-8 character may be left out.
        EXPECT_GE(text.size(), MESSAGE_BUFFER_SIZE - 4) << "the buffer is used, less at most a cut character";
        ASSERT_EQ(text.substr(0, before.size() + 3), before + "...");
        ASSERT_EQ(text.substr(text.size() - after.size()), after);
        const std::string tail =
            text.substr(before.size() + 3, text.size() - before.size() - 3 - after.size());
        // tail[0] is read below, so an empty tail has to end the test here.
        ASSERT_FALSE(tail.empty());
        EXPECT_EQ(c.name.substr(c.name.size() - tail.size()), tail) << "the end of the name";
        // In UTF-8 a byte of the form 10xxxxxx continues a character. 0xA9 & 0xC0 is 0x80, a
        // continuation, while 0xC3 & 0xC0 is 0xC0, a start.
        EXPECT_NE(static_cast<unsigned char>(tail[0]) & 0xC0, 0x80) << "starts on a whole character";
    }
}

}  // namespace
}  // namespace tw
