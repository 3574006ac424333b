// What the tool writes is a user's data: no input is destroyed, no file is
// replaced unasked, no partial file is left under a final name, a report that
// could not be written is an error, and "-" is standard input.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tool_support.h"

namespace tw::tooltest {
namespace {

namespace fs = std::filesystem;
using fliw::Bytes;

Bytes animation() {
    std::vector<fliw::Picture> p;
    for (int i = 0; i < 6; ++i) p.push_back(picture(i / 3, i));
    return fliw::animation(p, fliw::AnimationOptions{});
}

// A long animation of every chunk type, made by tarnwick-mklong.
std::string long_animation(int records) {
    const std::string path = temp_dir() + "/long.fli";
    const Result r = run({TARNWICK_MKLONG_BIN, path, std::to_string(records)});
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

// ---- Never destroy an input -------------------------------------------------

struct SameFileCase {
    const char* name;
    // Makes the files in dir; gives the arguments after the command.
    std::function<std::vector<std::string>(const std::string& dir)> setup;
    std::string input;  // the input file, relative to dir, that must survive
    std::string message;
};

std::vector<SameFileCase> same_file_cases() {
    return {
        {"gif_onto_itself",
         [](const std::string& d) {
             return std::vector<std::string>{"gif", d + "/x.fli", d + "/x.fli"};
         },
         "x.fli", "is the animation itself"},
        {"gif_onto_itself_forced",
         [](const std::string& d) {
             return std::vector<std::string>{"gif", "--force", d + "/x.fli", d + "/x.fli"};
         },
         "x.fli", "is the animation itself"},
        {"gif_through_a_symlink",
         [](const std::string& d) {
             fs::create_symlink(d + "/x.fli", d + "/link.gif");
             return std::vector<std::string>{"gif", "-f", d + "/x.fli", d + "/link.gif"};
         },
         "x.fli", "is the animation itself"},
        {"gif_onto_a_hard_link",
         [](const std::string& d) {
             fs::create_hard_link(d + "/x.fli", d + "/hard.gif");
             return std::vector<std::string>{"gif", "-f", d + "/x.fli", d + "/hard.gif"};
         },
         "x.fli", "is the animation itself"},
        {"frames_folder_holding_the_input",
         [](const std::string& d) {
             fs::rename(d + "/x.fli", d + "/frame-0001.png");
             return std::vector<std::string>{"frames", d + "/frame-0001.png", d};
         },
         "frame-0001.png", "in the folder the frames go to"},
        {"frames_folder_holding_the_input_forced",
         [](const std::string& d) {
             fs::rename(d + "/x.fli", d + "/frame-0003.png");
             return std::vector<std::string>{"frames", "--force", d + "/frame-0003.png", d};
         },
         "frame-0003.png", "in the folder the frames go to"},
    };
}

TEST(ToolOutputs, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
    const Bytes fli = animation();
    for (const SameFileCase& c : same_file_cases()) {
        SCOPED_TRACE(c.name);
        const std::string dir = temp_dir();
        fliw::write_file(dir + "/x.fli", fli);
        const std::vector<std::string> args = c.setup(dir);
        const std::vector<std::string> before = listing(dir);
        const Result r = tool(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        const std::string kept = read_file(dir + "/" + c.input);
        EXPECT_TRUE(kept == std::string(fli.begin(), fli.end())) << "the animation was changed";
        EXPECT_EQ(listing(dir), before);
    }
}

// ---- Never replace silently -------------------------------------------------

TEST(ToolOutputs, AnExistingGifIsKeptUnlessForced) {
    const std::string dir = temp_dir();
    const std::string in = write_temp("a.fli", animation());
    const std::string out = dir + "/a.gif";
    fliw::write_file(out, Bytes{'o', 'l', 'd'});
    Result r = tool({"gif", in, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(out), "old");
    for (const char* force : {"--force", "-f"}) {
        fliw::write_file(out, Bytes{'o', 'l', 'd'});
        r = tool({"gif", force, in, out});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(out).substr(0, 6), "GIF89a");
        EXPECT_EQ(listing(dir), std::vector<std::string>{"a.gif"});
    }
}

TEST(ToolOutputs, AFolderWithFramesIsKeptUnlessForcedAndThenHoldsExactlyThisExport) {
    const std::string in = write_temp("a.fli", animation());
    const std::string dir = temp_dir();
    // An earlier, longer export (more digits too) and a file of the user's own.
    for (const char* name : {"frame-0001.png", "frame-0007.png", "frame-00012.png"}) {
        fliw::write_file(dir + "/" + name, Bytes{'o', 'l', 'd'});
    }
    fliw::write_file(dir + "/notes.txt", Bytes{'m', 'i', 'n', 'e'});
    Result r = tool({"frames", in, dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir + "/frame-0001.png"), "old");
    EXPECT_EQ(listing(dir).size(), 4U);

    r = tool({"frames", "--force", in, dir});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> want = {"frame-0001.png", "frame-0002.png", "frame-0003.png",
                                           "frame-0004.png", "frame-0005.png", "frame-0006.png",
                                           "notes.txt"};
    EXPECT_EQ(listing(dir), want);
    EXPECT_TRUE(read_png(dir + "/frame-0001.png").ok);
    EXPECT_EQ(read_file(dir + "/notes.txt"), "mine");
}

// An export that does not finish whole keeps the earlier frames it did not
// replace: only a whole export makes the folder hold exactly its frames.
TEST(ToolOutputs, ForcedFramesFromABadAnimationKeepTheEarlierFrames) {
    const Bytes whole = animation();
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    const struct {
        const char* name;
        Bytes bytes;  // empty: no file at all
    } cases[] = {
        {"missing", {}},
        {"refused", Bytes(2000, 'x')},
        {"damaged", cut},
    };
    const std::string longer = write_temp("longer.fli", whole);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = temp_dir();
        ASSERT_EQ(tool({"frames", longer, dir}).status, 0);
        const std::vector<std::string> before = listing(dir);
        ASSERT_EQ(before.size(), 6U);
        const std::string in = temp_dir() + "/in.fli";
        if (!c.bytes.empty()) fliw::write_file(in, c.bytes);
        const Result r = tool({"frames", "--force", in, dir});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(listing(dir), before) << r.err;
        for (const std::string& name : before) EXPECT_TRUE(read_png(dir + "/" + name).ok) << name;
    }
}

// A folder made for frames that never came is not left behind; one that
// holds the frames before the damage stays.
TEST(ToolOutputs, AFailedExportLeavesNoNewEmptyFolder) {
    const Bytes whole = animation();
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    const struct {
        const char* name;
        Bytes bytes;  // empty: no file at all
        bool folder_stays;
    } cases[] = {
        {"missing", {}, false},
        {"refused", Bytes(2000, 'x'), false},
        {"damaged", cut, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = temp_dir() + "/in.fli";
        if (!c.bytes.empty()) fliw::write_file(in, c.bytes);
        const std::string dir = temp_dir() + "/new";
        const Result r = tool({"frames", in, dir});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(fs::exists(dir), c.folder_stays);
        if (c.folder_stays) {
            EXPECT_FALSE(listing(dir).empty());
        }
    }
}

// The PNGs made on several cores are the bytes made on one.
TEST(ToolOutputs, FramesOnManyCoresAreTheBytesOfOne) {
    std::vector<fliw::Picture> p;
    for (int i = 0; i < 40; ++i) p.push_back(picture(i / 10, i));
    const std::string in = write_temp("forty.fli", fliw::animation(p, fliw::AnimationOptions{}));
    const std::string one = temp_dir();
    ASSERT_EQ(tool({"frames", "--ring", "-j", "1", in, one}).status, 0);
    const std::vector<std::string> names = listing(one);
    ASSERT_EQ(names.size(), 41U);
    for (const char* jobs : {"2", "7", "64"}) {
        SCOPED_TRACE(jobs);
        const std::string many = temp_dir();
        const Result r = tool({"frames", "--ring", "--jobs", jobs, in, many});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(listing(many), names);
        for (const std::string& n : names)
            EXPECT_EQ(read_file(many + "/" + n), read_file(one + "/" + n)) << n;
    }
}

// However many workers are asked for, the PNGs waiting for their names and
// those being made fit the temporary files the tool can hold at once.
TEST(ToolOutputs, FramesOnVeryManyWorkersOfALongFileAreAllWritten) {
    const std::string in = long_animation(3000);
    const std::string dir = temp_dir();
    const Result r = tool({"frames", "-j", "1000", in, dir});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing(dir).size(), 3000U);
}

// The peak memory, in KiB, of tarnwick-tool run with these arguments, its
// output thrown away; -1 when it did not end with status 0.
long peak_kib(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {tool_bin()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> c_args;
    for (std::string& a : argv) c_args.push_back(a.data());
    c_args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(c_args[0], c_args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

// 100 pictures of 2048 x 2048 (4 MiB each), made once.
const std::string& large_flc() {
    static const std::string in = [] {
        std::string path = temp_dir() + "/large.flc";
        if (run({TARNWICK_MKLONG_BIN, "--flc=2048x2048", path, "100"}).status != 0) path.clear();
        return path;
    }();
    return in;
}

// Each picture's pixels go once its PNG is made, and the pictures on their way
// to the workers are bounded by their bytes; the GIF coder holds the first
// pictures for its colour table and codes frames on many threads within a
// bound too. Peak memory stays below 200 MiB: the pictures do not stay in
// memory together.
TEST(ToolOutputs, ExportsOfLargePicturesDoNotHoldThemAll) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
#endif
    ASSERT_FALSE(large_flc().empty());
    for (const bool gif : {false, true}) {
        for (const char* jobs : {"1", "4", "64"}) {
            SCOPED_TRACE(std::string(gif ? "gif -j " : "frames -j ") + jobs);
            const std::string out = temp_dir() + (gif ? "/large.gif" : "/frames");
            const long kib = peak_kib({gif ? "gif" : "frames", "-j", jobs, large_flc(), out});
            ASSERT_GT(kib, 0);
            EXPECT_LT(kib, 200L * 1024) << "pictures held: about " << kib / 4096;
            if (gif) {
                EXPECT_EQ(read_file(out).substr(0, 6), "GIF89a");
            } else {
                EXPECT_EQ(listing(out).size(), 100U);
            }
        }
    }
}

// ---- Whole files or none ----------------------------------------------------

struct FailedWriteCase {
    const char* name;
    std::vector<std::string> args;  // "IN" and "OUT" stand for the paths
    std::string earlier;            // an earlier output under the final name, "" for none
    std::string earlier_name;
};

TEST(ToolOutputs, AWriteThatFailsLeavesNoPartialFileAndTheEarlierOneAsItWas) {
    const std::string in = write_temp("a.fli", animation());
    const FailedWriteCase cases[] = {
        {"gif_new", {"gif", "IN", "OUT/a.gif"}, "", ""},
        {"gif_replacing", {"gif", "-f", "IN", "OUT/a.gif"}, "earlier gif", "a.gif"},
        {"frames_new", {"frames", "IN", "OUT"}, "", ""},
        {"frames_replacing", {"frames", "-f", "IN", "OUT"}, "earlier png", "frame-0001.png"},
        {"frames_one_core", {"frames", "-j", "1", "-f", "IN", "OUT"}, "earlier png", "frame-0001.png"},
    };
    for (const FailedWriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = temp_dir();
        if (!c.earlier.empty())
            fliw::write_file(dir + "/" + c.earlier_name, Bytes(c.earlier.begin(), c.earlier.end()));
        std::vector<std::string> args;
        for (const std::string& a : c.args) {
            if (a == "IN") {
                args.push_back(in);
            } else if (a.rfind("OUT", 0) == 0) {
                args.push_back(dir + a.substr(3));
            } else {
                args.push_back(a);
            }
        }
        // As on a full disk: every file the tool writes stops at 600 bytes.
        RunOptions options;
        options.file_size_limit = 600;
        const Result r = tool(args, options);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
        if (c.earlier.empty()) {
            EXPECT_TRUE(listing(dir).empty()) << listing(dir).front();
        } else {
            EXPECT_EQ(listing(dir), std::vector<std::string>{c.earlier_name});
            EXPECT_EQ(read_file(dir + "/" + c.earlier_name), c.earlier);
        }
    }
}

TEST(ToolOutputs, ASignalDuringAnExportRemovesTheTemporaryFileAndKeepsTheEarlierOne) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        const std::string dir = temp_dir();
        const std::string out = dir + "/a.gif";
        fliw::write_file(out, Bytes{'o', 'l', 'd'});
        // The animation comes through a pipe that stays open: the export is
        // under way, its temporary file made, when the signal comes.
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[0], 0);
            ::close(fds[1]);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(tool_bin().c_str(), tool_bin().c_str(), "gif", "--force", "-", out.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[0]);
        const Bytes fli = animation();
        ASSERT_EQ(::write(fds[1], fli.data(), 1000), 1000);
        // Its output is open: an unnamed file in the folder (or, where the
        // file system has none, a temporary one beside a.gif).
        bool temporary = false;
        for (int i = 0; i < 500 && !temporary; ++i) {
            temporary = listing(dir).size() == 2 || has_file_open_in(pid, dir);
            if (!temporary) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(temporary) << "no temporary file beside a.gif";
        ::kill(pid, sig);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(fds[1]);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(listing(dir), std::vector<std::string>{"a.gif"});
        EXPECT_EQ(read_file(out), "old");
    }
}

// A signal while frames of a long file are being made on many cores: the
// workers and the renaming thread stop with the rest, no temporary file is
// left, no error is made up, and every frame of the earlier export is whole.
TEST(ToolOutputs, ASignalDuringFramesOnManyCoresLeavesNoTemporaryFile) {
    const std::string in = long_animation(3000);
    const std::string dir = temp_dir();
    ASSERT_EQ(tool({"frames", in, dir}).status, 0);
    const std::vector<std::string> names = listing(dir);
    ASSERT_EQ(names.size(), 3000U);
    std::vector<std::string> earlier;
    for (const std::string& n : names) earlier.push_back(read_file(dir + "/" + n));
    // Each signal lands at a stage told by the pictures already made in the
    // staging folder, not by a time, so that a fast machine cannot finish
    // the export first: the run is stopped (SIGSTOP) as soon as the stage is
    // seen, given the signal, and let go, so the signal is taken there.
    const struct {
        int signal;
        int made;  // pictures in the staging folder; 0: the folder alone
    } cases[] = {{SIGTERM, 0}, {SIGTERM, 20}, {SIGTERM, 400}, {SIGINT, 100}, {SIGHUP, 100}};
    const auto staged = [&dir]() {
        // -1 while there is no staging folder; entries vanish under the walk.
        int count = -1;
        std::error_code ec;
        for (fs::directory_iterator e(dir, ec), end; !ec && e != end; e.increment(ec)) {
            if (e->path().filename().string()[0] != '.') continue;
            count = 0;
            for (fs::recursive_directory_iterator f(e->path(), ec), fend; !ec && f != fend; f.increment(ec)) {
                if (f->path().extension() == ".png") ++count;
            }
            ec.clear();
        }
        return count;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.signal) + " at " + std::to_string(c.made) + " pictures made");
        const std::string err_path = temp_dir() + "/err";
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(err, 2);
            ::execl(tool_bin().c_str(), tool_bin().c_str(), "frames", "--force", "-j", "8", in.c_str(),
                    dir.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        bool ended = false;
        while (staged() < c.made) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                break;
            }
        }
        ASSERT_FALSE(ended) << "the export ended before the stage was seen: " << status;
        ::kill(pid, SIGSTOP);
        ::kill(pid, c.signal);
        ::kill(pid, SIGCONT);
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        EXPECT_EQ(read_file(err_path), "");
        ASSERT_EQ(listing(dir), names);
        for (std::size_t i = 0; i < names.size(); ++i) {
            ASSERT_EQ(read_file(dir + "/" + names[i]), earlier[i]) << names[i];
        }
    }
}

// ---- Reports that cannot be written are errors ------------------------------

TEST(ToolOutputs, AReportThatCannotBeWrittenIsAnError) {
    const std::string in = write_temp("a.fli", animation());
    const std::vector<std::vector<std::string>> commands = {
        {"info", in},        {"info", "--json", in}, {"check", in},     {"check", "-j", "2", in, in},
        {"--help"},          {"--version"},          {"help"},          {"info", "--help"},
        {"check", "--help"}, {"frames", "--help"},   {"gif", "--help"}, {"raw", "--help"},
        {"raw", in},         {"gif", in, "-"},
    };
    RunOptions full;
    full.stdout_path = "/dev/full";
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args.front() + " " + args.back());
        const Result ok = tool(args);
        ASSERT_EQ(ok.status, 0) << ok.err;
        const Result r = tool(args, full);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("standard output: cannot write: No space left on device"), std::string::npos)
            << r.err;
    }
}

// ---- The progress line of check ----------------------------------------------

// What check writes to a terminal as its standard error, its report going
// to a file; the line is due at once (TARNWICK_PROGRESS_DELAY), however fast
// the machine.
std::string check_on_a_terminal(const std::vector<std::string>& args, const std::string& report) {
    return stderr_on_a_terminal(args, report, {{"TARNWICK_PROGRESS_DELAY", "0"}});
}

TEST(ToolOutputs, CheckShowsItsProgressOnATerminalUnlessQuiet) {
    std::vector<fliw::Picture> p = {picture(0, 0), picture(0, 1)};
    const std::string in = write_temp("small.fli", fliw::animation(p, fliw::AnimationOptions{}));
    std::string names;
    for (int i = 0; i < 300; ++i) names += in + "\n";
    const std::string list = write_temp("list.txt", Bytes(names.begin(), names.end()));
    const std::string report = temp_dir() + "/report";
    const std::string shown = check_on_a_terminal({"check", "-j", "1", "--files-from", list}, report);
    EXPECT_NE(shown.find("files, 0 damaged, "), std::string::npos) << shown.substr(0, 300);
    EXPECT_NE(shown.find("/300 files"), std::string::npos) << shown.substr(0, 300);
    ASSERT_GE(shown.size(), 4U) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << "the line is cleared at the end";
    EXPECT_NE(read_file(report).find("300 ok, 0 damaged, 0 refused\n"), std::string::npos);
    EXPECT_EQ(check_on_a_terminal({"check", "-q", "-j", "1", "--files-from", list}, report), "");
}

// check -j shares the files out to threads of the one process: while it
// runs there are several threads and never a child process, and the report is
// the one of one core.
TEST(ToolOutputs, CheckOnManyCoresRunsOnThreadsAndMakesNoProcess) {
    std::vector<fliw::Picture> p = {picture(0, 0), picture(0, 1)};
    const std::string in = write_temp("small.fli", fliw::animation(p, fliw::AnimationOptions{}));
    std::string names;
    for (int i = 0; i < 20000; ++i) names += in + "\n";
    const std::string list = write_temp("list.txt", Bytes(names.begin(), names.end()));
    const Result one = tool({"check", "-j", "1", "--files-from", list});
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string out_path = temp_dir() + "/out";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(null, 2);
        // The leak check of a sanitizer build stops the process at its end
        // with a task of its own, seen as a child: not check's.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string options = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
        ::setenv("ASAN_OPTIONS", options.c_str(), 1);
        ::execl(tool_bin().c_str(), tool_bin().c_str(), "check", "-j", "4", "--files-from", list.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Every thread's children, as long as the run lasts.
    std::size_t most_threads = 0;
    std::string children;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        std::size_t threads = 0;
        if (DIR* d = ::opendir(tasks.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                if (e->d_name[0] == '.') continue;
                ++threads;
                children += read_file(tasks + "/" + e->d_name + "/children");
            }
            ::closedir(d);
        }
        most_threads = std::max(most_threads, threads);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(children, "") << "check made a process";
    EXPECT_GE(most_threads, 3U) << "the cleanup thread, the reporting thread and workers";
    EXPECT_TRUE(read_file(out_path) == one.out) << "the report differs from one core's";
}

// ---- "-" is standard input ----------------------------------------------------

TEST(ToolOutputs, DashReadsTheAnimationFromStandardInputForEveryCommand) {
    const std::string in = write_temp("a.fli", animation());
    RunOptions from_file;
    from_file.stdin_path = in;
    // A pipe cannot seek: the same through one.
    const std::string fifo = temp_dir() + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;  // a piece of standard output
    };
    const Case cases[] = {
        {"info", {"info", "-"}, "frames:    6 pictures"},
        {"info_json", {"info", "--json", "-"}, "\"file\":\"-\""},
        {"check", {"check", "-"}, "-: ok\n1 ok, 0 damaged, 0 refused\n"},
        {"check_twice", {"check", "-", "-"}, "-: ok\n-: ok\n2 ok"},
        {"check_parallel", {"check", "-j", "3", "-", in, "-"}, "-: ok\n" + in + ": ok\n-: ok\n3 ok"},
        {"raw", {"raw", "-"}, ""},
        {"gif", {"gif", "-", "-"}, "GIF89a"},
    };
    for (const bool through_pipe : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (through_pipe ? " (pipe)" : ""));
            Result r;
            if (through_pipe) {
                std::thread feeder([&] {
                    const int fd = ::open(fifo.c_str(), O_WRONLY);
                    const Bytes fli = animation();
                    ASSERT_EQ(::write(fd, fli.data(), fli.size()), static_cast<ssize_t>(fli.size()));
                    ::close(fd);
                });
                RunOptions options;
                options.stdin_path = fifo;
                r = tool(c.args, options);
                feeder.join();
            } else {
                r = tool(c.args, from_file);
            }
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out.substr(0, 200);
            if (std::string(c.name) == "raw") {
                EXPECT_EQ(r.out.size(), 6U * 192000U);
            }
        }
    }
    const std::string dir = temp_dir() + "/png";
    const Result frames = tool({"frames", "-", dir}, from_file);
    EXPECT_EQ(frames.status, 0) << frames.err;
    EXPECT_EQ(listing(dir).size(), 6U);
    const std::string gif = temp_dir() + "/a.gif";
    EXPECT_EQ(tool({"gif", "-", gif}, from_file).status, 0);
    EXPECT_EQ(read_file(gif).substr(0, 6), "GIF89a");
}

TEST(ToolOutputs, DashIsNoFramesFolderAndStandardInputServesOneThing) {
    const std::string in = write_temp("a.fli", animation());
    RunOptions from_file;
    from_file.stdin_path = in;
    Result r = tool({"frames", in, "-"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("'-' is no folder"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists("-"));
    r = tool({"check", "--files-from", "-", "-"}, from_file);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("standard input"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tw::tooltest
