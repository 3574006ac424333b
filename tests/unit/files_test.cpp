/*
 * Drives open, transfer, seek and close on real files, FIFOs and pipes, with the fake machine
 * noting the requests and making chosen reads or seeks fail. A handle of 0 means a refused open,
 * and tests that need a file check for it before they go on. Most tests start from
 * test::player_reset, so that counts and injected failures of an earlier test do not leak in.
 * Tests that close standard input or die by a signal do so in a child process, which leaves the
 * test program itself unharmed.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/signals.h"
#include "support/fake_machine.h"
#include "support/fixtures.h"

namespace tw {
namespace {

// The values run from 0 to 250 and repeat only after 251 bytes. As 49152 is not a multiple of 251,
// a second piece stored at the wrong place or read from the wrong offset does not match.
fliw::Bytes pattern(std::size_t size) {
    fliw::Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 % 251);
    return bytes;
}

// The field fail_read_call counts from 1, with 0 for no failure. The list calls holds the size
// asked for in each read, which may be more than the file can give.
struct TransferCase {
    const char* what;
    std::size_t file_size;
    std::int32_t count;
    int fail_read_call;
    std::vector<std::uint16_t> calls;
    std::int32_t total;
};

// A piece asks for what is left of the count, but for 49152 at most. For 100,000 bytes from a file
// of 60,000, the first piece is full, the second asks for 49152 of the remaining 50848 and gets
// 10848, and that short piece ends the transfer at 60,000. From 150,000 bytes both large pieces
// are full, and a third asks for the last 1696. A failure keeps the total of the pieces before it,
// so one on the second piece gives 49152.
TEST(FileTransfer, ReadsInPiecesAndStopsAtAShortPieceOrAFailure) {
    const std::vector<TransferCase> cases = {
        {"count 0", 100, 0, 0, {}, 0},
        {"negative count", 100, -1, 0, {}, 0},
        {"lowest count", 100, INT32_MIN, 0, {}, 0},
        {"one piece in full", 100, 100, 0, {100}, 100},
        {"one piece, file ends", 100, 200, 0, {200}, 100},
        {"exactly one largest piece", 60000, 49152, 0, {49152}, 49152},
        {"one byte more", 60000, 49153, 0, {49152, 1}, 49153},
        {"100,000 from 60,000", 60000, 100000, 0, {49152, 49152}, 60000},
        {"three pieces", 150000, 100000, 0, {49152, 49152, 1696}, 100000},
        {"at the end of the file", 0, 10, 0, {10}, 0},
        {"failure on the first piece", 60000, 100000, 1, {49152}, 0},
        {"failure on the second piece", 60000, 100000, 2, {49152, 49152}, 49152},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::player_reset();
        const fliw::Bytes content = pattern(c.file_size);
        const std::uint16_t handle = file_open(test::write_fixture("transfer.bin", content).c_str(), 0);
        ASSERT_NE(handle, 0);
        fake().fail_read_call = c.fail_read_call;
        // Longer than the largest total in the table, 100,000, so there is an untouched byte
        // behind the data to look at in every case.
        fliw::Bytes buffer(150000, 0xAA);
        EXPECT_EQ(file_transfer(handle, buffer.data(), c.count, DOS_READ), c.total);
        EXPECT_EQ(fake().read_requests, c.calls);
        // Each piece lands behind the one before; nothing past the total is touched.
        const auto total = static_cast<std::size_t>(c.total);
        EXPECT_TRUE(
            std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(total), content.begin()));
        EXPECT_EQ(buffer[total], 0xAA);
        file_close(handle);
    }
}

TEST(FileTransfer, AnyFunctionButReadMovesNothing) {
    test::player_reset();
    const std::uint16_t handle = file_open(test::write_fixture("write.bin", pattern(100)).c_str(), 0);
    ASSERT_NE(handle, 0);
    fliw::Bytes buffer(100, 0xAA);
    EXPECT_EQ(file_transfer(handle, buffer.data(), 100, 0x40), 0);
    EXPECT_TRUE(fake().read_requests.empty());
    EXPECT_EQ(buffer, fliw::Bytes(100, 0xAA));
    // The file still has its 100 bytes, so the call neither cut it nor added to it.
    EXPECT_EQ(test::read_bytes(test::temp_path("write.bin")).size(), 100U);
    file_close(handle);
}

TEST(FileOpen, RefusesWhatIsNoReadableFileAndCreatesNothing) {
    test::player_reset();
    const std::string missing = test::temp_path("missing.fli");
    const std::string folder = test::temp_path("folder.fli");
    // The system lets a folder be opened for reading, so a successful open alone does not show
    // that there is a file to read.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string present = test::write_fixture("present.fli", pattern(10));
    EXPECT_EQ(file_open(missing.c_str(), 0), 0);
    EXPECT_NE(access(missing.c_str(), F_OK), 0) << "an open must never create the file";
    EXPECT_EQ(file_open(folder.c_str(), 0), 0);
    EXPECT_EQ(file_open("", 0), 0);
    EXPECT_EQ(file_open(present.c_str(), 1), 0) << "only read access is given";
    // A refused open must not leave a handle behind either.
    EXPECT_TRUE(fake().open_handles.empty());
}

// An open gets the lowest free descriptor, which is 0 once standard input is closed. Passed on as
// it is, that would look like a refused open.
TEST(FileOpen, NeverGivesHandleZeroWithStandardInputClosed) {
    const std::string path = test::write_fixture("stdin-closed.fli", pattern(10));
    // The child tells its result by exit code: 0 if a byte could be read, 1 for handle zero, 2 for
    // a handle that does not read.
    EXPECT_EXIT(
        {
            ::close(0);
            const std::uint16_t handle = file_open(path.c_str(), 0);
            char byte = 0;
            const bool readable = handle != 0 && file_transfer(handle, &byte, 1, DOS_READ) == 1;
            std::_Exit(handle == 0 ? 1 : readable ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// A FIFO is read once its writer has come, and reads block as usual then: the
// open itself never waits, so a signal cannot be lost in it.
TEST(FileOpen, AFifoIsReadOnceItsWriterComes) {
    test::player_reset();
    const std::string fifo = test::temp_path("later.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        // The delay lets the open below start while the FIFO has no writer yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Waits in its turn until the player's side has the FIFO open for reading.
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        const fliw::Bytes data = pattern(10);
        EXPECT_EQ(::write(fd, data.data(), 5), 5);
        // Splits the data, so that a read can come back with 5 of the 10 bytes. The transfer must
        // go on to the rest and not take this for the end of the file.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(::write(fd, data.data() + 5, 5), 5);
        ::close(fd);
    });
    const std::uint16_t handle = file_open(fifo.c_str(), 0);
    ASSERT_NE(handle, 0);
    // The handle is passed to fcntl directly, which works because it is the descriptor's own
    // number.
    EXPECT_EQ(::fcntl(handle, F_GETFL) & O_NONBLOCK, 0) << "reads must block as on any file";
    fliw::Bytes buffer(10, 0);
    EXPECT_EQ(file_transfer(handle, buffer.data(), 10, DOS_READ), 10) << "the read waits for the rest";
    EXPECT_EQ(buffer, pattern(10));
    file_close(handle);
    writer.join();
}

// A signal that came just before the open of a FIFO that no program writes
// (after the last look for one) still ends the player: the wait for a writer
// takes it.
TEST(FileOpen, ASignalJustBeforeTheOpenOfAFifoWithNoWriterEndsThePlayer) {
    const std::string fifo = test::temp_path("silent.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        // Only death by the signal itself passes. If file_open came back, the child would exit
        // with 0 and the check would fail.
        EXPECT_EXIT(
            {
                ::alarm(5);  // a wedged open ends by SIGALRM instead
                host_signals_install(nullptr);
                ::raise(sig);  // taken now: only noted, nothing looks for it yet
                file_open(fifo.c_str(), 0);
                std::_Exit(0);
            },
            ::testing::KilledBySignal(sig), "");
    }
}

TEST(FileClose, IfOpenClosesNothingForHandleZero) {
    test::player_reset();
    file_close_if_open(0);
    EXPECT_EQ(fake().closes, 0);
    const std::uint16_t handle = file_open(test::write_fixture("close.bin", pattern(10)).c_str(), 0);
    file_close_if_open(handle);
    EXPECT_EQ(fake().closes, 1);
    EXPECT_TRUE(fake().open_handles.empty());
}

// Each case starts at position 10 of a 100-byte file. So 5 from the current position gives 15, and
// -20 from the end gives 80. An unknown origin or a target before the start gives -1, as does a
// seek that the machine fails.
TEST(FileSeek, GivesThePositionFromTheStartOrMinusOne) {
    struct SeekCase {
        const char* what;
        std::int32_t offset;
        std::uint8_t origin;
        bool fail;
        std::int32_t result;
    };
    const std::vector<SeekCase> cases = {
        {"from the start", 40, 0, false, 40},     {"from the current position", 5, 1, false, 15},
        {"current position", 0, 1, false, 10},    {"from the end", -20, 2, false, 80},
        {"before the start", -1, 0, false, -1},   {"unknown origin", 0, 3, false, -1},
        {"the machine fails it", 0, 0, true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::player_reset();
        const std::uint16_t handle = file_open(test::write_fixture("seek.bin", pattern(100)).c_str(), 0);
        std::uint8_t buffer[10];
        ASSERT_EQ(file_transfer(handle, buffer, 10, DOS_READ), 10);
        // Set after the setup read, so that the failure meets only the seek under test.
        fake().fail_seeks = c.fail;
        EXPECT_EQ(file_seek(handle, c.offset, c.origin), c.result);
        file_close(handle);
    }
}

// A read that a signal interrupts is taken up again. The signal comes from a
// fast repeating timer; the data is written only after the handler has run at
// least three times while the test was inside the read, so the read is
// interrupted at least once before any byte can arrive.
std::atomic<int> signals_in_read{0};
// Signals that arrive before or after the transfer are not counted, since they prove nothing about
// an interrupted read.
std::atomic<bool> inside_read{false};
// Global because a signal handler gets no context; it is the handler's only way to wake the
// writer.
int ack_pipe[2];

// Keeps to atomics and write, as a handler may interrupt any code and must not call functions that
// allocate or lock. One byte is sent for each counted signal.
void count_signal(int) {
    if (!inside_read.load()) return;
    signals_in_read.fetch_add(1);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(ack_pipe[1], &byte, 1);
}

TEST(FileTransfer, AReadInterruptedByASignalIsRetried) {
    test::player_reset();
    int data_pipe[2];
    ASSERT_EQ(pipe(data_pipe), 0);
    ASSERT_EQ(pipe(ack_pipe), 0);
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);  // the writer never takes the signal
    std::thread writer([&] {
        char byte = 0;
        // Leaves the loop after three bytes, or at end of file once the test has closed its end.
        // In the second case no data is written, and closing the data pipe lets a waiting read
        // end.
        int acks = 0;
        while (acks < 3 && ::read(ack_pipe[0], &byte, 1) == 1) ++acks;
        const fliw::Bytes data = pattern(300);
        if (acks == 3) {
            EXPECT_EQ(::write(data_pipe[1], data.data(), data.size()), 300);
        }
        ::close(data_pipe[1]);
    });
    // The writer inherited the blocked mask when it was created, so unblocking here makes this
    // thread the one that takes SIGALRM.
    pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr);
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the read comes back with EINTR
    sigaction(SIGALRM, &action, &previous);
    // The unit is microseconds: first after 1 ms, then every 1 ms.
    const itimerval every_ms{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every_ms, nullptr);

    fliw::Bytes buffer(300, 0);
    inside_read = true;
    const std::int32_t total =
        file_transfer(static_cast<std::uint16_t>(data_pipe[0]), buffer.data(), 300, DOS_READ);
    // Must come before the close below, as the handler would otherwise write to a descriptor that
    // is closed.
    inside_read = false;
    ::close(ack_pipe[1]);  // a writer still waiting gives up

    const itimerval off{};
    // A zero timer is disarmed. This comes before the old handler is put back, because the default
    // action of a late SIGALRM would end the test program.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    writer.join();
    EXPECT_EQ(total, 300);
    EXPECT_EQ(buffer, pattern(300));
    EXPECT_GE(signals_in_read.load(), 3);
    // Only the two read ends are left: the writer closed one write end and the test closed the
    // other.
    for (int fd : {data_pipe[0], ack_pipe[0]}) ::close(fd);
}

}  // namespace
}  // namespace tw
