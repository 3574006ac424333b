// The tool's promises at their edges: outputs of every kind, standard input
// and output that are the files themselves, runs killed half-way, streams
// that never end, hostile names, lists of odd names, option forms, chunk
// counts no writer makes, offsets past 2 GiB, and progress on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "../support/hostile_names.h"
#include "tool_support.h"

namespace tw::tooltest {
namespace {

namespace fs = std::filesystem;
using fliw::Bytes;
using Clock = std::chrono::steady_clock;

// The first argument of picture() changes at each third picture and the second at each one: six
// pictures give (0,0), (0,1), (0,2), (1,3), (1,4), (1,5). A call with 2 therefore stays within the
// first group of three.
Bytes animation(int pictures = 6) {
    std::vector<fliw::Picture> p;
    for (int i = 0; i < pictures; ++i) p.push_back(picture(i / 3, i));
    return fliw::animation(p, fliw::AnimationOptions{});
}

// The names of a folder that start with a dot: temporaries.
std::vector<std::string> hidden(const std::string& dir) {
    std::vector<std::string> names;
    for (const std::string& n : listing(dir)) {
        if (n[0] == '.') names.push_back(n);
    }
    return names;
}

// Gives the bytes as a string, so that they can be compared with what read_file() returns; bytes
// of value 0 are kept, because the range constructor does not stop at them.
std::string bytes_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A run of tarnwick-tool with its standard streams as a test wants them.
struct Spawn {
    std::vector<std::string> args;  // after the program's name
    // Borrowed: start() duplicates it onto descriptor 0 of the child and leaves the parent's copy
    // open, so the test that opened it has to close it.
    int in = -1;                    // descriptor for standard input; -1: /dev/null
    // When this is set, Ran::out stays empty and the test reads the file itself.
    std::string out_path;           // standard output; empty: captured
    // Used with out_path alone; a captured run has its output file created anew. A test whose
    // output is also its input must replace these flags, because O_TRUNC would empty the file
    // before the tool starts.
    int out_flags = O_WRONLY | O_CREAT | O_TRUNC;
    std::vector<std::pair<std::string, std::string>> env;
    // In bytes, for any file the child writes, its captured output included; 0 sets no limit.
    long file_size_limit = 0;
    int seconds = 60;  // then it is killed and counts as hung
};
struct Ran {
    // The exit code, or -1 when the run was killed at its deadline or ended by a signal. A test
    // that expects 1 thus cannot mistake a crash for a refusal.
    int status = -1;
    bool hung = false;
    std::string out;
    std::string err;
};

// Starts the tool and returns at once; the caller must reap the process, through finish() or its
// own waitpid(). Everything after the fork happens in the child alone, so the streams, environment
// and limits set here do not touch the test program.
pid_t start(const Spawn& s, const std::string& out, const std::string& err) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = s.in >= 0 ? s.in : ::open("/dev/null", O_RDONLY);
        const int o =
            ::open(out.c_str(), s.out_path.empty() ? O_WRONLY | O_CREAT | O_TRUNC : s.out_flags, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        // The run's own variables come first and overwrite inherited ones. ASAN_OPTIONS is then
        // set without overwriting, so a value from the run or from outside wins. Its exit code of
        // 86 keeps a sanitizer report apart from the 1 and 2 that the tests expect of a refusal.
        for (const auto& [name, value] : s.env) ::setenv(name.c_str(), value.c_str(), 1);
        ::setenv("ASAN_OPTIONS", "exitcode=86", 0);
        // A write past RLIMIT_FSIZE raises SIGXFSZ, which would end the process. With the signal
        // ignored the write fails with EFBIG instead, so the tool has to report an ordinary write
        // error. Both the limit and the ignored signal survive execv().
        if (s.file_size_limit > 0) {
            const rlimit limit{static_cast<rlim_t>(s.file_size_limit),
                               static_cast<rlim_t>(s.file_size_limit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_IGN);
        }
        // execv() wants pointers to char that are not const, and a null pointer at the end. The
        // pointers lead into s.args, which the child holds its own copy of until the program is
        // replaced.
        std::vector<char*> argv{const_cast<char*>(TARNWICK_TOOL_BIN)};
        for (const std::string& a : s.args) argv.push_back(const_cast<char*>(a.c_str()));
        // If execv() returns, it has failed: the child leaves with 127 through _exit(), which
        // neither runs the test program's exit handlers nor flushes the stream buffers copied by
        // the fork.
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Polls every 5 ms, because waitpid() has no time limit of its own. Past the deadline the process
// is killed and reaped, so that no run outlives its test. The output files are read after the
// process has ended, when they are complete.
Ran finish(pid_t pid, int seconds, const std::string& out, const std::string& err, bool captured) {
    Ran r;
    int status = 0;
    // The steady clock is not moved by changes of the system time, so the deadline is a true
    // duration.
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            r.hung = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A run killed here gets -1 by way of hung, one ended by another signal by way of WIFEXITED;
    // just an ordinary exit gives its code.
    r.status = !r.hung && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (captured) r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

// Runs the tool to its end. Standard error, and standard output if captured, go to a folder of
// this call's own: the tests compare the listing of their folder name by name, and an extra file
// there would fail them.
Ran spawn(const Spawn& s) {
    const std::string dir = temp_dir();
    const std::string out = s.out_path.empty() ? dir + "/out" : s.out_path;
    return finish(start(s, out, dir + "/err"), s.seconds, out, dir + "/err", s.out_path.empty());
}

// A pipe whose first bytes are an animation's start and that stays open: a
// command reading it is under way and would wait for ever.
struct OpenPipe {
    // -1 marks an end that is not open; close_pipe() skips it, so a pipe that a case never opened
    // can be passed to it.
    int read_end = -1;
    int write_end = -1;
};
OpenPipe open_pipe(const Bytes& start_bytes) {
    int fds[2];
    // Not inherited by other runs: the end comes when the test closes it.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // Nobody reads yet, so the bytes must fit into the pipe's own buffer or this write would
    // block. The callers pass 1000 bytes, well below a Linux pipe's capacity.
    EXPECT_EQ(::write(fds[1], start_bytes.data(), start_bytes.size()),
              static_cast<ssize_t>(start_bytes.size()));
    return {fds[0], fds[1]};
}
// Closing the write end is what gives a reader its end of file. Both ends are set back to -1
// afterwards, so a second call does nothing.
void close_pipe(OpenPipe& p) {
    if (p.read_end >= 0) ::close(p.read_end);
    if (p.write_end >= 0) ::close(p.write_end);
    p = {};
}

// n must not be larger than b: the end iterator is computed without a check.
Bytes first_bytes(const Bytes& b, std::size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

// A folder that everybody may write to and that is sticky, as /tmp.
std::string shared_folder() {
    const std::string dir = temp_dir() + "/shared";
    // The mode is set by a separate chmod(), since the one a folder is created with is reduced by
    // the umask, which would usually take away the write permission for others.
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 01777);
    return dir;
}

// ---- Outputs of every kind ---------------------------------------------------

struct OutputKind {
    // Shown when a case fails, but also read by the test: a name containing "standard output"
    // sends the run's output to a file. Rewording a name can therefore change what its case does.
    const char* name;
    // Makes what stands under the output's name in dir; gives the output's path.
    std::function<std::string(const std::string& dir)> setup;
    // Adds -f to the command.
    bool force;
    bool endless_input;  // the animation on a pipe that never ends: the outcome must come before the work
    int status;
    std::string message;  // a piece of standard error ("" for none)
    // What must hold afterwards.
    std::function<void(const std::string& dir, const std::string& out, const Ran& r)> check;
};

// Looks at the six bytes of the signature; a shorter file gives a shorter string and so false.
bool is_gif(const std::string& path) { return read_file(path).substr(0, 6) == "GIF89a"; }

// lstat() describes a link itself, not what it leads to, which is how the checks tell a link that
// was kept from one that was replaced by a file. If the call fails the structure stays zero and
// none of the S_IS tests holds.
struct stat lstat_of(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// Each case sets up its own folder, runs gif once and then checks three things: the exit status, a
// piece of the message, and what now stands under the output's name and beside it.
TEST(ToolEdges, EveryKindOfOutputIsWrittenInPlaceReplacedOrRefusedAsItShouldBe) {
    const Bytes fli = animation();
    const std::string in = write_temp("kinds.fli", fli);
    // Builds a check that a file still holds the given text. The returned function captures by
    // value because the parameters here are gone by the time the loop calls it.
    const auto unchanged = [](const std::string& path, const std::string& text) {
        return [path, text](const std::string& d, const std::string&, const Ran&) {
            EXPECT_EQ(read_file(d + "/" + path), text);
        };
    };
    // With its ending the name has 304 characters; Linux file systems commonly allow 255 bytes for
    // one name.
    const std::string long_name(300, 'x');
    // In a shared folder, a link to a file of the user's, or a named pipe.
    const auto plant_link = [](const std::string& d) {
        // The target lies outside the shared folder and holds a known word, so a tool that wrote
        // through the link would be found out by its changed content.
        fliw::write_file(d + "/victim", Bytes{'m', 'i', 'n', 'e'});
        const std::string shared = shared_folder();
        fs::create_symlink(d + "/victim", shared + "/a.gif");
        return shared + "/a.gif";
    };
    // Nobody opens this pipe for reading. A tool that opened it to write would block, and the run
    // would count as hung.
    const auto plant_pipe = [](const std::string&) {
        const std::string out = shared_folder() + "/a.gif";
        ::mkfifo(out.c_str(), 0666);
        return out;
    };
    const std::vector<OutputKind> cases = {
        {"a new regular file", [](const std::string& d) { return d + "/a.gif"; }, false, false, 0, "",
         [](const std::string& d, const std::string& out, const Ran&) {
             EXPECT_TRUE(is_gif(out));
             // The exact listing shows more than that the GIF exists: no temporary file may be
             // left beside it.
             EXPECT_EQ(listing(d), std::vector<std::string>{"a.gif"});
         }},
        {"an existing file",
         [](const std::string& d) {
             fliw::write_file(d + "/a.gif", Bytes{'o', 'l', 'd'});
             return d + "/a.gif";
         },
         false, true, 1, "exists; give --force (-f) to replace it", unchanged("a.gif", "old")},
        {"an existing file, forced",
         [](const std::string& d) {
             fliw::write_file(d + "/a.gif", Bytes{'o', 'l', 'd'});
             return d + "/a.gif";
         },
         true, false, 0, "",
         [](const std::string& d, const std::string& out, const Ran&) {
             EXPECT_TRUE(is_gif(out));
             EXPECT_EQ(listing(d), std::vector<std::string>{"a.gif"});
         }},
        {"/dev/null, forced", [](const std::string&) { return std::string("/dev/null"); }, true, false, 0, "",
         [](const std::string&, const std::string&, const Ran&) {
             // Had the output been put in place by a rename, the name would now be a regular file
             // instead of a character device.
             EXPECT_TRUE(S_ISCHR(lstat_of("/dev/null").st_mode));
         }},
        {"a name of standard output, forced",
         [](const std::string& d) {
             // The link resolves in the process that opens it, so it leads to the tool's own
             // standard output, not to the test's. Writing in place must follow it and leave the
             // link standing.
             fs::create_symlink("/proc/self/fd/1", d + "/stdout");
             return d + "/stdout";
         },
         true, false, 0, "",
         [](const std::string& d, const std::string&, const Ran& r) {
             EXPECT_TRUE(S_ISLNK(lstat_of(d + "/stdout").st_mode)) << "the link was replaced";
             EXPECT_EQ(r.out.substr(0, 6), "GIF89a");
         }},
        {"a symbolic link planted in a shared folder", plant_link, false, true, 1,
         "is a symbolic link in a folder that everybody may write to",
         [](const std::string& d, const std::string& out, const Ran&) {
             EXPECT_EQ(read_file(d + "/victim"), "mine");
             EXPECT_TRUE(S_ISLNK(lstat_of(out).st_mode));
         }},
        {"a symbolic link planted in a shared folder, forced", plant_link, true, false, 0, "",
         [](const std::string& d, const std::string& out, const Ran&) {
             // Forced, the name itself is replaced: the link's target keeps its word, and a
             // regular file with the GIF stands where the link was.
             EXPECT_EQ(read_file(d + "/victim"), "mine");
             EXPECT_TRUE(S_ISREG(lstat_of(out).st_mode));
             EXPECT_TRUE(is_gif(out));
         }},
        {"a named pipe planted in a shared folder", plant_pipe, false, true, 1,
         "is a named pipe or socket in a folder that everybody may write to",
         [](const std::string&, const std::string& out, const Ran&) {
             EXPECT_TRUE(S_ISFIFO(lstat_of(out).st_mode));
         }},
        {"a named pipe planted in a shared folder, forced", plant_pipe, true, false, 0, "",
         [](const std::string&, const std::string& out, const Ran&) {
             EXPECT_TRUE(S_ISREG(lstat_of(out).st_mode));
             EXPECT_TRUE(is_gif(out));
         }},
        {"a folder",
         [](const std::string& d) {
             // Forced as well, to show that --force does not extend to replacing a folder.
             fs::create_directory(d + "/a.gif");
             return d + "/a.gif";
         },
         true, true, 1, "cannot write: is a folder, not a file", nullptr},
        {"a missing folder", [](const std::string& d) { return d + "/none/a.gif"; }, false, true, 1,
         "cannot write: No such file or directory", nullptr},
        {"a name too long", [&](const std::string& d) { return d + "/" + long_name + ".gif"; }, false, true,
         1, "cannot write: File name too long",
         [](const std::string& d, const std::string&, const Ran&) { EXPECT_TRUE(listing(d).empty()); }},
    };
    for (const OutputKind& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = temp_dir();
        const std::string out = c.setup(dir);
        Spawn s;
        s.args = {"gif"};
        if (c.force) s.args.push_back("-f");
        OpenPipe pipe;
        // The pipe holds the first 1000 bytes and its write end stays open here, so a tool that
        // read its whole input before looking at the output would wait until the 20 seconds are
        // over. An exit with the right message within that time proves the order.
        if (c.endless_input) {
            pipe = open_pipe(first_bytes(fli, 1000));
            s.in = pipe.read_end;
            s.args.push_back("-");
            s.seconds = 20;
        } else {
            s.args.push_back(in);
        }
        s.args.push_back(out);
        if (std::string(c.name).find("standard output") != std::string::npos)
            s.out_path = dir + "/stdout.gif";
        Ran r = spawn(s);
        close_pipe(pipe);
        // spawn() captures nothing when out_path is set, so the output is read here for the checks
        // that look at r.out.
        if (!s.out_path.empty()) r.out = read_file(s.out_path);
        EXPECT_FALSE(r.hung) << "it did not end";
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.message.empty()) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
        if (c.check) c.check(dir, out, r);
    }
}

// make and thumbnail write through the same outputs: plants in a shared
// folder refused or replaced (never followed), devices written in place, an
// output that cannot be made told before the input is read (the input here
// a pipe that never ends).
TEST(ToolEdges, MakeAndThumbnailTreatEveryKindOfOutputAsTheExportsDo) {
    const Bytes fli = animation();
    const std::string in = write_temp("kinds-made.fli", fli);
    struct Command {
        const char* name;
        const char* file;   // the output's name
        const char* magic;  // its first bytes, from offset 4 for FLIC files
    };
    // An FLC file begins with its size in four bytes, followed by the magic 0xAF12, low byte
    // first: 12 AF at offset 4. A PNG has its signature at offset 0.
    const Command commands[] = {{"make", "a.flc", "\x12\xAF"}, {"thumbnail", "a.png", "\x89PNG"}};
    const auto made = [](const Command& c, const std::string& path) {
        const std::string b = read_file(path);
        const std::size_t at = std::string(c.name) == "make" ? 4 : 0;
        // The size is tested first because compare() throws when the offset lies past the end of
        // the string, as it would for an empty output file.
        return b.size() > at + 2 && b.compare(at, std::strlen(c.magic), c.magic) == 0;
    };
    for (const Command& c : commands) {
        for (const bool force : {false, true}) {
            for (const char* plant : {"link", "pipe"}) {
                SCOPED_TRACE(std::string(c.name) + " " + plant + (force ? " forced" : ""));
                const std::string dir = temp_dir();
                fliw::write_file(dir + "/victim", Bytes{'m', 'i', 'n', 'e'});
                // Made inside dir, not by shared_folder(), so that the victim lies next to the
                // shared folder and outside it.
                const std::string shared = dir + "/shared";
                fs::create_directory(shared);
                ::chmod(shared.c_str(), 01777);
                const std::string out = shared + "/" + c.file;
                if (std::string(plant) == "link") {
                    fs::create_symlink(dir + "/victim", out);
                } else {
                    ASSERT_EQ(::mkfifo(out.c_str(), 0666), 0);
                }
                Spawn s;
                s.args = {c.name};
                if (force) s.args.emplace_back("-f");
                s.args.insert(s.args.end(), {in, out});
                // Bounds the case of a planted pipe: opening it to write would wait for a reader
                // that never comes.
                s.seconds = 20;
                const Ran r = spawn(s);
                EXPECT_FALSE(r.hung);
                // Unforced, the plant must be refused with status 1; forced, it must give way to a
                // regular file of the command's own format. The victim keeps its content either
                // way.
                EXPECT_EQ(r.status, force ? 0 : 1) << r.err;
                EXPECT_EQ(read_file(dir + "/victim"), "mine");
                if (force) {
                    EXPECT_TRUE(S_ISREG(lstat_of(out).st_mode));
                    EXPECT_TRUE(made(c, out));
                } else {
                    EXPECT_NE(r.err.find("in a folder that everybody may write to"), std::string::npos)
                        << r.err;
                }
            }
        }
        SCOPED_TRACE(c.name);
        Spawn s;
        s.args = {c.name, "-f", in, "/dev/null"};
        // make tells its format from the ending of the output's name, and /dev/null has none, so
        // the format has to be given.
        if (std::string(c.name) == "make") s.args.insert(s.args.begin() + 1, "--format=flc");
        EXPECT_EQ(spawn(s).status, 0);
        EXPECT_TRUE(S_ISCHR(lstat_of("/dev/null").st_mode));
        const std::string dir = temp_dir();
        // The output's folder does not exist and the input never ends: the error can arrive in
        // time just when the output is tried before the input is read to its end.
        OpenPipe pipe = open_pipe(first_bytes(fli, 1000));
        s.in = pipe.read_end;
        s.args = {c.name, "-", dir + "/none/" + c.file};
        s.seconds = 20;
        const Ran r = spawn(s);
        close_pipe(pipe);
        EXPECT_FALSE(r.hung) << "the output was tried only after the input";
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("cannot write: No such file or directory"), std::string::npos) << r.err;
    }
}

// A named pipe as the output is written into, not replaced.
TEST(ToolEdges, ANamedPipeAsTheOutputIsWrittenIntoEvenWhenForced) {
    const std::string in = write_temp("pipe.fli", animation());
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force);
        const std::string fifo = temp_dir() + "/out.gif";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::string got;
        // Opening a named pipe for writing blocks until somebody opens it for reading, so the
        // reader must run beside the tool. It collects bytes until read() returns 0, which happens
        // when the tool has closed its end.
        std::thread reader([&] {
            const int fd = ::open(fifo.c_str(), O_RDONLY);
            char b[4096];
            for (ssize_t n; (n = ::read(fd, b, sizeof b)) > 0;) got.append(b, static_cast<std::size_t>(n));
            ::close(fd);
        });
        const Result r = force ? tool({"gif", "-f", in, fifo}) : tool({"gif", in, fifo});
        // got belongs to the reader thread until this join; looking at it earlier would be a data
        // race and might see part of the file.
        reader.join();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(got.substr(0, 6), "GIF89a");
        EXPECT_TRUE(S_ISFIFO(lstat_of(fifo).st_mode));
    }
}

// No permission to write in the folder: told at once, before the work.
TEST(ToolEdges, AFolderWithoutPermissionIsToldAtOnce) {
    // The permission bits do not hold root back, so the refusal this test waits for would not
    // come.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    const std::string dir = temp_dir() + "/locked";
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0555);
    // The two commands meet the locked folder differently: gif has to create a file in it, frames
    // is given the folder itself as its destination.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"gif", "-", dir + "/a.gif"},
                                                 std::vector<std::string>{"frames", "-", dir}}) {
        OpenPipe pipe = open_pipe(first_bytes(animation(), 1000));
        Spawn s;
        s.args = args;
        s.in = pipe.read_end;
        s.seconds = 20;
        const Ran r = spawn(s);
        close_pipe(pipe);
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    }
}

// ---- Standard input and output that are the files themselves -----------------

struct StreamCase {
    const char* name;
    std::vector<std::string> args;  // "D/" stands for the folder
    // Opened by the test and handed over as descriptor 0, so the tool sees no name for it and must
    // recognise the file by other means than its path.
    std::string in;                 // the file in D standard input reads, "" for none
    std::string out;                // the file in D standard output appends to, "" for none
    // With the listing, this is what the test is about: the message alone would not show that the
    // refusal came before the first write.
    std::string kept;               // the file that must stay as it was
    std::string message;
};

// Each case makes one file serve as input and output at once, by name or through a standard
// stream. The tool must answer with status 1, leave the file's bytes alone and add nothing to the
// folder.
TEST(ToolEdges, StandardInputOrOutputThatIsOneOfTheFilesIsRefusedBeforeAnythingIsWritten) {
    const Bytes fli = animation();
    const std::vector<StreamCase> cases = {
        {"gif from standard input onto it",
         {"gif", "-", "D/x.fli"},
         "x.fli",
         "",
         "x.fli",
         "is the animation itself"},
        {"gif from standard input onto it, forced",
         {"gif", "-f", "-", "D/x.fli"},
         "x.fli",
         "",
         "x.fli",
         "is the animation itself"},
        {"frames from standard input into its folder",
         {"frames", "-f", "-", "D/"},
         "frame-0001.png",
         "",
         "frame-0001.png",
         "in the folder the frames go to"},
        {"raw appended to its input", {"raw", "D/x.fli"}, "", "x.fli", "x.fli", "is also standard output"},
        {"raw of standard input appended to it",
         {"raw", "-"},
         "x.fli",
         "x.fli",
         "x.fli",
         "is also standard output"},
        {"gif to standard output appended to its input",
         {"gif", "D/x.fli", "-"},
         "",
         "x.fli",
         "x.fli",
         "is also standard output"},
        {"info appended to its file", {"info", "D/x.fli"}, "", "x.fli", "x.fli", "is also standard output"},
        {"check appended to one of its files",
         {"check", "D/y.fli", "D/x.fli"},
         "",
         "x.fli",
         "x.fli",
         "is also standard output"},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = temp_dir();
        // The three files hold the same animation, so whichever one a case keeps can be compared
        // with fli. frame-0001.png holds it too, because one case reads it as standard input while
        // its name is one that frames would write.
        fliw::write_file(dir + "/x.fli", fli);
        fliw::write_file(dir + "/y.fli", fli);
        fliw::write_file(dir + "/frame-0001.png", fli);
        Spawn s;
        for (const std::string& a : c.args)
            s.args.push_back(a.rfind("D/", 0) == 0 ? dir + "/" + a.substr(2) : a);
        int in = -1;
        // The descriptor is kept in a variable of its own so that it can be closed after the run;
        // spawn() does not close it.
        if (!c.in.empty()) in = s.in = ::open((dir + "/" + c.in).c_str(), O_RDONLY);
        if (!c.out.empty()) {
            s.out_path = dir + "/" + c.out;
            // As a shell's >> opens a file, but without O_CREAT, since it exists. Truncating would
            // destroy the input before the tool could refuse it.
            s.out_flags = O_WRONLY | O_APPEND;
        }
        s.seconds = 30;
        const Ran r = spawn(s);
        if (in >= 0) ::close(in);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(read_file(dir + "/" + c.kept) == bytes_text(fli)) << "the input was changed";
        EXPECT_EQ(listing(dir), (std::vector<std::string>{"frame-0001.png", "x.fli", "y.fli"}));
    }
}

// ---- Runs that are killed ------------------------------------------------------

// Whether the run has its output open in dir, or dir holds a hidden name.
bool under_way(pid_t pid, const std::string& dir) {
    // Covers both ways a run can hold its output: under a temporary name that starts with a dot,
    // or as an open file that has no name in the folder yet.
    return !hidden(dir).empty() || has_file_open_in(pid, dir);
}

// Three runs meet in one folder: one is killed half-way, one stays alive waiting for input, and a
// third runs to its end. The third has to clear away what the dead one left while keeping the
// temporary of the living one, which must still finish its GIF afterwards.
TEST(ToolEdges, AfterAKilledRunAndOneMoreRunNoTemporaryIsLeft) {
    const Bytes fli = animation();
    const std::string in = write_temp("killed.fli", fli);
    for (const bool named : {false, true}) {
        for (const std::string command : {"gif", "frames"}) {
            SCOPED_TRACE(command + (named ? " with named temporaries" : " with unnamed files"));
            const std::string dir = temp_dir();
            const std::string out = command == "gif" ? dir + "/a.gif" : dir;
            // frames starts from a folder that already holds an export, so that the killed run has
            // final names it could damage.
            if (command == "frames") {
                ASSERT_EQ(tool({"frames", in, dir}).status, 0);
            }
            const std::vector<std::string> before = listing(dir);
            Spawn s;
            s.args = {command, "-f", "-", out};
            if (named) s.env = {{"TARNWICK_NAMED_TEMPORARIES", "1"}};
            OpenPipe pipe = open_pipe(first_bytes(fli, 1000));
            s.in = pipe.read_end;
            // The run's standard streams go elsewhere. In dir they would count as files open there
            // and make under_way() true before the tool had opened its output.
            const std::string scratch = temp_dir();
            const pid_t pid = start(s, scratch + "/out", scratch + "/err");
            bool seen = false;
            // Waits up to 10 seconds, 2000 times 5 ms. Killing at a fixed moment could hit the run
            // before it had made any temporary, and the test would then prove nothing.
            for (int i = 0; i < 2000 && !seen; ++i) {
                seen = under_way(pid, dir);
                if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_TRUE(seen) << "the run never got under way";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            close_pipe(pipe);
            // Names without a dot must be as many as before the run: none for gif, the earlier
            // export's pictures for frames.
            EXPECT_EQ(listing(dir).size() - hidden(dir).size(), before.size()) << "a final name was touched";
            // A live run's temporaries are not taken for a dead one's.
            OpenPipe live_pipe = open_pipe(first_bytes(fli, 1000));
            Spawn live = s;
            live.in = live_pipe.read_end;
            // Named in both rounds, whatever the killed run used, because the test finds the live
            // run by its temporary's name.
            live.env = {{"TARNWICK_NAMED_TEMPORARIES", "1"}};
            live.args = {"gif", "-", dir + "/live.gif"};
            const std::string live_scratch = temp_dir();
            const pid_t live_pid = start(live, live_scratch + "/out", live_scratch + "/err");
            // The live run's process number as its temporaries' names hold it.
            std::string live_mark(1, '-');
            // The dashes on both sides keep one number from matching inside another: -123- is not
            // found in a name that holds -1234-.
            live_mark += std::to_string(live_pid);
            live_mark += '-';
            bool live_seen = false;
            for (int i = 0; i < 2000 && !live_seen; ++i) {
                for (const std::string& h : hidden(dir)) {
                    live_seen = live_seen || h.find(live_mark) != std::string::npos;
                }
                if (!live_seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_TRUE(live_seen) << "no temporary of the live run";
            // Runs while the live one still waits on its pipe, so the two kinds of temporary are
            // in the folder together and must be told apart.
            const Result again = tool({command, "-f", in, out});
            EXPECT_EQ(again.status, 0) << again.err;
            const std::vector<std::string> left = hidden(dir);
            ASSERT_EQ(left.size(), 1U) << (left.empty() ? "" : left.front());
            EXPECT_NE(left.front().find(live_mark), std::string::npos) << left.front();
            // Sends the rest of the animation behind the 1000 bytes already in the pipe. Closing
            // the pipe afterwards gives the end of file, and the live run can complete.
            ASSERT_EQ(::write(live_pipe.write_end, fli.data() + 1000, fli.size() - 1000),
                      static_cast<ssize_t>(fli.size() - 1000));
            close_pipe(live_pipe);
            // Standard output is not wanted here, so captured is false; the status and the
            // messages are enough.
            const Ran ended = finish(live_pid, 30, live_scratch + "/out", live_scratch + "/err", false);
            EXPECT_EQ(ended.status, 0) << ended.err;
            EXPECT_TRUE(hidden(dir).empty());
            EXPECT_TRUE(is_gif(dir + "/live.gif"));
        }
    }
}

// The name of a frames run's staging folder whose run is dead: this boot,
// this process number space, a process number that is gone ("" if /proc does
// not tell).
std::string dead_run_staging_name() {
    // The child exits at once and is reaped, so its number was real a moment ago and belongs to no
    // process now.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    std::string boot;
    // Takes the first eight characters of the boot id that are not dashes; the name built below
    // has to carry the same mark as the tool's own.
    for (const char c : read_file("/proc/sys/kernel/random/boot_id")) {
        if (boot.size() < 8 && c != '-') boot += c;
    }
    // readlink() adds no terminator: the array starts as zeros and one byte is held back, so the
    // text always ends.
    char ns[64]{};
    if (::readlink("/proc/self/ns/pid", ns, sizeof ns - 1) <= 0) return "";
    // Cuts the five characters "pid:[" and the closing bracket: "pid:[42]" has 8 characters, and
    // substr(5, 2) gives "42".
    const std::string space = std::string(ns).substr(5, std::string(ns).size() - 6);  // "pid:[N]"
    return ".frames.tarnwick-" + boot + "-" + space + "-" + std::to_string(gone) + "-12345.AbC123";
}

// A frames run killed while it swapped its pictures in leaves its list of the
// swap; the next run into the folder finishes it: the folder holds exactly
// the new export, not a mix. The pictures wait in the staging folder itself
// (one worker) or in its shards (several); one killed before its swap leaves
// no list, and what it wrote goes, shards and all.
TEST(ToolEdges, ASwapOfFramesCutShortByAKillIsFinishedByTheNextRun) {
    // The remains of a killed run are built by hand, since a real kill could not be timed to fall
    // between two renames. A gif run into the same folder then has to deal with them, which shows
    // that finishing a swap is not left to frames alone.
    const std::string staging_name = dead_run_staging_name();
    ASSERT_FALSE(staging_name.empty());
    const struct {
        const char* what;
        const char* shard;  // where frame-0002.png waits inside the staging folder
        bool listed;        // killed during the swap, not before it
    } cases[] = {
        {"in the staging folder", "", true},
        {"in a shard", "03/", true},
        {"in a shard, killed before the swap", "03/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = temp_dir();
        for (const char* name : {"frame-0001.png", "frame-0002.png", "frame-0003.png"})
            fliw::write_file(dir + "/" + name, Bytes{'o', 'l', 'd'});
        const std::string staging = dir + "/" + staging_name;
        fs::create_directory(staging);
        for (const char* shard : {"00", "03"}) fs::create_directory(staging + "/" + shard);
        // Stands in no line of the list, so it must not appear among the frames; it has to go with
        // the staging folder.
        fliw::write_file(staging + "/00/frame-0004.png", Bytes{'n', 'e', 'w'});
        const std::string shard = c.shard;
        fliw::write_file(staging + "/" + shard + "frame-0002.png", Bytes{'n', 'e', 'w'});
        if (c.listed) {
            // Killed after frame-0001.png was moved in: frame-0002.png is still
            // to move, frame-0003.png (of the earlier, longer export) to remove.
            fliw::write_file(dir + "/frame-0001.png", Bytes{'n', 'e', 'w'});
            // For the shard case the list reads: move 03/frame-0001.png, move 03/frame-0002.png,
            // remove frame-0003.png, end. The first source is already gone from the staging
            // folder, so the next run must take a missing source as a move that was done, not as
            // an error.
            const std::string list = "move " + shard + "frame-0001.png\nmove " + shard +
                                     "frame-0002.png\nremove frame-0003.png\nend\n";
            fliw::write_file(staging + "/.swap", Bytes(list.begin(), list.end()));
        }
        const Result r = tool({"gif", write_temp("swap.fli", animation(2)), dir + "/a.gif"});
        EXPECT_EQ(r.status, 0) << r.err;
        // With a list, the new pictures are in and the surplus old one is gone. Without one, the
        // swap had not begun, so the three old pictures must stay as they were. In both cases the
        // staging folder has vanished from the listing.
        if (c.listed) {
            EXPECT_EQ(listing(dir), (std::vector<std::string>{"a.gif", "frame-0001.png", "frame-0002.png"}));
            EXPECT_EQ(read_file(dir + "/frame-0001.png"), "new");
            EXPECT_EQ(read_file(dir + "/frame-0002.png"), "new");
        } else {
            EXPECT_EQ(listing(dir), (std::vector<std::string>{"a.gif", "frame-0001.png", "frame-0002.png",
                                                              "frame-0003.png"}));
            EXPECT_EQ(read_file(dir + "/frame-0002.png"), "old");
        }
    }
}

// A frames run into a folder that a dead run's swap still has to finish: the
// swap is finished before the folder's frames are looked at, so that the new
// export asks for --force over those frames and, given it, replaces them all:
// none of the dead run's frames is left beside the new ones.
TEST(ToolEdges, FramesIntoAFolderWithAnUnfinishedSwapSeeTheSwappedFrames) {
    // The dead run has three pictures still to move and the new animation has two. The difference
    // shows the order: frame-0003.png can be replaced or protected just when the swap is finished
    // before the folder is examined.
    const std::string staging_name = dead_run_staging_name();
    ASSERT_FALSE(staging_name.empty());
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "with --force" : "without --force");
        const std::string dir = temp_dir();
        const std::string staging = dir + "/" + staging_name;
        fs::create_directory(staging);
        fs::create_directory(staging + "/00");
        std::string list;
        for (const char* name : {"frame-0001.png", "frame-0002.png", "frame-0003.png"}) {
            fliw::write_file(staging + "/00/" + name, Bytes{'d', 'e', 'a', 'd'});
            list += std::string("move 00/") + name + "\n";
        }
        list += "end\n";
        fliw::write_file(staging + "/.swap", Bytes(list.begin(), list.end()));
        std::vector<std::string> args = {"frames", write_temp("swapped.fli", animation(2)), dir};
        if (force) args.insert(args.begin() + 1, "--force");
        const Result r = tool(args);
        if (force) {
            EXPECT_EQ(r.status, 0) << r.err;
            // frame-0003.png came in with the finished swap and must be removed again, because the
            // new export has two pictures.
            EXPECT_EQ(listing(dir), (std::vector<std::string>{"frame-0001.png", "frame-0002.png"}));
            EXPECT_TRUE(read_file(dir + "/frame-0001.png") != "dead") << "a frame of the dead run is left";
        } else {
            // The refusal concerns the new export alone. The dead run's swap is still completed,
            // so its three pictures stand in the folder under their final names.
            EXPECT_NE(r.status, 0);
            EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
            EXPECT_EQ(listing(dir),
                      (std::vector<std::string>{"frame-0001.png", "frame-0002.png", "frame-0003.png"}));
            EXPECT_TRUE(read_file(dir + "/frame-0001.png") == "dead") << "a frame was replaced unasked";
        }
    }
}

// ---- A failed frames export leaves the folder as it was ------------------------

TEST(ToolEdges, FramesThatFailHalfWayLeaveTheFolderExactlyAsItWas) {
    // The folder first gets eight pictures from an export without a limit. Their names and
    // contents are kept in memory, to be compared byte for byte after each failed run.
    const std::string dir = temp_dir();
    ASSERT_EQ(tool({"frames", write_temp("earlier.fli", animation(8)), dir}).status, 0);
    std::vector<std::string> earlier;
    const std::vector<std::string> names = listing(dir);
    for (const std::string& n : names) earlier.push_back(read_file(dir + "/" + n));
    // Small pictures first, then ones of noise whose PNGs pass the limit.
    std::vector<fliw::Picture> p(6);
    std::uint32_t seed = 1;
    for (int i = 3; i < 6; ++i) {
        for (auto& px : p[static_cast<std::size_t>(i)].pixels) {
            // A linear congruential generator with a fixed seed: the noise is the same in every
            // run. The unsigned arithmetic wraps by definition, and the pixel is taken from bit 16
            // up because the low bits of such a generator repeat after short periods.
            seed = seed * 1103515245 + 12345;
            px = static_cast<std::uint8_t>(seed >> 16);
        }
    }
    // The remainder keeps each component within 0 to 63, the range of a 6-bit palette.
    for (auto& pic : p) {
        for (std::size_t k = 0; k < pic.palette.size(); ++k)
            pic.palette[k] = static_cast<std::uint8_t>(k % 64);
    }
    const std::string in = write_temp("half.fli", fliw::animation(p, fliw::AnimationOptions{}));
    // With one job the pictures are made one by one, with four several may be under way when a
    // write fails; the folder must come out unchanged both times.
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        Spawn s;
        s.args = {"frames", "-f", "-j", jobs, in, dir};
        // Random indices hardly compress: 64,000 of them give a PNG far above 20,000 bytes, while
        // the first three pictures, of one colour, stay far below. The export so fails after some
        // pictures have been written.
        s.file_size_limit = 20000;
        const Ran r = spawn(s);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
        ASSERT_EQ(listing(dir), names);
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_TRUE(read_file(dir + "/" + names[i]) == earlier[i]) << names[i];
    }
}

// ---- Streams that never end ----------------------------------------------------

// Writes start, then unit over and over, into the pipe until its reader goes.
void endless(int fd, Bytes start, Bytes unit) {
    ::signal(SIGPIPE, SIG_IGN);
    if (::write(fd, start.data(), start.size()) < 0) return;
    Bytes more;
    while (more.size() < 65536) more.insert(more.end(), unit.begin(), unit.end());
    while (::write(fd, more.data(), more.size()) > 0) {
    }
}

// An FLC header: width x height at this depth, frames, records from 128.
Bytes flc_header(int width, int height, int depth, int frames) {
    Bytes h(128, 0);
    const auto put16 = [&](std::size_t at, int v) {
        h[at] = static_cast<std::uint8_t>(v);
        h[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    put16(4, 0xAF12);
    put16(6, frames);
    put16(8, width);
    put16(10, height);
    put16(12, depth);
    h[80] = 128;
    return h;
}

// However much comes, what a stream is judged by is kept to what a reader
// reads of it: the copy ends 1 MiB past the first record header no reader
// passes (told on standard error), and a stream whose records go on past all
// its header can address is refused. The file size limit stands for what
// the machine can spare: the old copy, up to all the header addresses, ran
// into it (a 8192 x 8192 x 24 FLC header addresses 4 GiB).
TEST(ToolEdges, StandardInputIsJudgedAsItStreamsAndNeverGrowsWithoutBound) {
    Bytes header = first_bytes(animation(), 128);
    header[6] = 2;  // two pictures: 128 + 3 records of at most 65,057 bytes
    header[7] = 0;
    Bytes many = header;
    many[6] = 0x00;  // 32,000 pictures: 2 GB addressed
    many[7] = 0x7D;
    const Bytes empty_frame = fliw::frame({});
    const Bytes whole = animation(2);
    const Bytes zero(1, 0);
    // Where the copy ends: 1 MiB past the first record header no reader
    // passes, or where the header's records could end, if that is nearer.
    const std::string mib_past_128 =
        "read as far as 1,048,720 bytes, past where its records end; what follows is not read";
    const std::string at_the_bound = "read as far as 195,299 bytes";
    const struct {
        const char* name;
        Bytes start;
        Bytes unit;  // then this for ever
        std::vector<std::string> args;
        int status;
        std::string message;
        std::string note;  // on standard error besides ("" for none)
    } cases[] = {
        {"zeros, info",
         {},
         zero,
         {"info", "-"},
         1,
         "refused: not an FLI file: header magic 0x0000, 0xAF11 expected",
         ""},
        {"zeros, check",
         {},
         zero,
         {"check", "-"},
         1,
         "refused: not an FLI file: header magic 0x0000, 0xAF11 expected",
         ""},
        {"a header then zeros, info",
         header,
         zero,
         {"info", "-"},
         1,
         "damaged: record 1 (picture 1 of 2) at offset 128: frame magic 0x0000, 0xF1FA expected",
         at_the_bound},
        {"a header then zeros, gif",
         header,
         zero,
         {"gif", "-", "-"},
         1,
         "damaged: record 1 (picture 1 of 2) at offset 128: frame magic 0x0000, 0xF1FA expected",
         at_the_bound},
        {"32,000 pictures then zeros, check",
         many,
         zero,
         {"check", "-"},
         1,
         "-: damaged: record 1 (picture 1 of 32000) at offset 128: frame magic 0x0000",
         mib_past_128},
        {"an FLC of 8192 x 8192 x 24 then zeros, info",
         flc_header(8192, 8192, 24, 2),
         zero,
         {"info", "-"},
         1,
         "damaged: record 1 (picture 1 of 2) at offset 128: record magic 0x0000, 0xF1FA expected",
         mib_past_128},
        {"a refused FLC header, info",
         flc_header(8193, 10, 8, 2),
         zero,
         {"info", "-"},
         1,
         "refused: picture size 8193 x 10 is outside",
         ""},
        {"a whole animation then zeros, check",
         whole,
         zero,
         {"check", "-"},
         0,
         "-: ok, warning: " + std::to_string(195299 - whole.size()) +
             " bytes after the ring frame at offset " + std::to_string(whole.size()),
         at_the_bound},
        {"records that pass every test, for ever",
         header,
         empty_frame,
         {"info", "-"},
         1,
         "runs past the 195,299 bytes",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        std::thread writer(endless, fds[1], c.start, c.unit);
        Spawn s;
        s.args = c.args;
        s.in = fds[0];
        s.seconds = 30;
        s.file_size_limit = 64 << 20;  // what it keeps, at most (else it fails, not the test machine)
        const Ran r = spawn(s);
        ::close(fds[0]);
        writer.join();
        ::close(fds[1]);
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out.substr(0, 300) << r.err;
        if (!c.note.empty()) {
            EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        }
        EXPECT_EQ(r.err.find("cannot keep"), std::string::npos) << r.err;
    }
}

// The copy of a stream is a file in the temporary folder that no name
// reaches, not memory: while the command waits for the rest of the stream,
// it holds a file of TMPDIR open, and none is left there.
TEST(ToolEdges, TheCopyOfAStreamIsAnUnnamedFileInTheTemporaryFolder) {
    const Bytes file = animation(3);
    for (const char* command : {"info", "check"}) {
        SCOPED_TRACE(command);
        const std::string tmp = temp_dir();
        OpenPipe p = open_pipe(first_bytes(file, 1000));
        Spawn s;
        s.args = {command, "-"};
        s.in = p.read_end;
        s.env = {{"TMPDIR", tmp}};
        const std::string dir = temp_dir();
        const pid_t pid = start(s, dir + "/out", dir + "/err");
        bool seen = false;
        for (int i = 0; i < 3000 && !seen; ++i) {
            seen = has_file_open_in(pid, tmp);
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(seen) << "the copy is not in TMPDIR";
        EXPECT_TRUE(listing(tmp).empty()) << "the copy has a name";
        ASSERT_EQ(::write(p.write_end, file.data() + 1000, file.size() - 1000),
                  static_cast<ssize_t>(file.size() - 1000));
        close_pipe(p);
        const Ran r = finish(pid, 30, dir + "/out", dir + "/err", true);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string(command) == "info" ? "status:    ok" : "-: ok\n"), std::string::npos)
            << r.out;
        EXPECT_TRUE(listing(tmp).empty());
    }
}

// ---- thumbnail's time limits ----------------------------------------------------

// The offset just past record n (from 1) of an FLI file.
std::size_t record_end(const Bytes& file, int n) {
    std::size_t at = 128;
    for (int i = 0; i < n; ++i) at += file[at] | (file[at + 1] << 8) | (file[at + 2] << 16);
    return at;
}

// A stream that stops coming for good after its first pictures (a slow
// writer) gives its thumbnail of what came by the 3 seconds; the record the
// reading stopped in is no damage.
TEST(ToolEdges, AThumbnailOfASlowStreamIsOfWhatCameInTime) {
    const Bytes file = animation(6);
    struct Case {
        const char* what;
        bool named_pipe;
        std::size_t sent;
    };
    const Case cases[] = {
        {"standard input, two whole pictures", false, record_end(file, 2)},
        {"standard input, inside the third picture", false, record_end(file, 2) + 40},
        {"a named pipe, two whole pictures and a record header", true, record_end(file, 2) + 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = temp_dir();
        const std::string png = dir + "/thumb.png";
        Spawn s;
        s.seconds = 30;
        OpenPipe p;
        int writer = -1;
        if (c.named_pipe) {
            const std::string fifo = dir + "/in.fli";
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // a writer that stays
            ASSERT_GE(writer, 0);
            ASSERT_EQ(::write(writer, file.data(), c.sent), static_cast<ssize_t>(c.sent));
            s.args = {"thumbnail", fifo, png};
        } else {
            p = open_pipe(first_bytes(file, c.sent));
            s.in = p.read_end;
            s.args = {"thumbnail", "-", png};
        }
        const Ran r = spawn(s);
        close_pipe(p);
        if (writer >= 0) ::close(writer);
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(png).substr(1, 3), "PNG");
        EXPECT_EQ(hidden(dir), std::vector<std::string>{});
    }
}

// The 10 seconds' limit ends the command with status 1 and a word, as the
// help says, not by a signal: here the thumbnail's reader never reads.
TEST(ToolEdges, AThumbnailPastItsTimeLimitEndsWithStatusOne) {
    std::vector<fliw::Picture> noise(2);
    std::uint32_t seed = 7;
    for (auto& pic : noise) {
        for (auto& px : pic.pixels) {
            seed = seed * 1103515245 + 12345;
            px = static_cast<std::uint8_t>(seed >> 16);
        }
        for (std::size_t k = 0; k < pic.palette.size(); ++k)
            pic.palette[k] = static_cast<std::uint8_t>(k * 7 % 64);
    }
    const std::string in = write_temp("noise.fli", fliw::animation(noise, fliw::AnimationOptions{}));
    const std::string dir = temp_dir();
    const std::string fifo = dir + "/thumb.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A reader that is there and never reads: the PNG (far more than a pipe
    // holds) cannot be written.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    Spawn s;
    s.args = {"thumbnail", "-s", "1024", in, fifo};
    s.seconds = 40;
    const Ran r = spawn(s);
    ::close(reader);
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "tarnwick-tool: " + in + ": no thumbnail: the command ends after 10 seconds\n");
    EXPECT_EQ(hidden(dir), std::vector<std::string>{});
}

// ---- Hostile names ---------------------------------------------------------------

TEST(ToolEdges, NamesWithControlCharactersAreShownEscapedInEveryMessage) {
    // Each command is led into an error, or a report, that shows the name. Where the whole output
    // is compared, a single raw control byte would fail the test.
    const Bytes fli = animation(2);
    for (const test::HostileName& h : test::hostile_names()) {
        SCOPED_TRACE(h.what);
        const std::string dir = temp_dir();
        const std::string good = dir + "/" + h.name;
        const std::string bad = dir + "/bad-" + h.name;
        fliw::write_file(good, fli);
        // The letter x is 0x78, so the two magic bytes read as 0x7878, the value in the message
        // expected below.
        fliw::write_file(bad, Bytes(300, 'x'));
        const std::string missing = dir + "/missing-" + h.name;
        Result r = tool({"check", good, bad, missing});
        EXPECT_EQ(r.out,
                  dir + "/" + h.shown + ": ok\n" + dir + "/bad-" + h.shown +
                      ": refused: not an FLI file: header magic 0x7878, 0xAF11 expected\n" + dir +
                      "/missing-" + h.shown +
                      ": refused: cannot open: No such file or directory\n1 ok, 0 damaged, 2 refused\n");
        r = tool({"info", good, bad});
        // The 2 counts the slash and the newline around the shown name, so the comparison covers
        // exactly the first line.
        EXPECT_EQ(r.out.substr(0, dir.size() + h.shown.size() + 2), dir + "/" + h.shown + "\n");
        EXPECT_NE(r.err.find("tarnwick-tool: " + dir + "/bad-" + h.shown + ": refused: "), std::string::npos)
            << r.err;
        r = tool({"gif", good, dir + "/none/" + h.name});
        EXPECT_EQ(r.err, "tarnwick-tool: " + dir + "/none/" + h.shown +
                             ": cannot write: No such file or directory\n");
        r = tool({"frames", bad, dir + "/f-" + h.name});
        EXPECT_NE(r.err.find("tarnwick-tool: " + dir + "/bad-" + h.shown + ": refused: "), std::string::npos)
            << r.err;
        r = tool({"make", good, dir + "/m-" + h.name + ".x"});
        EXPECT_EQ(r.err,
                  "tarnwick-tool make: cannot tell the format from '" + dir + "/m-" + h.shown +
                      ".x': name it .fli or .flc, or give --format\nTry 'tarnwick-tool make --help'.\n");
        r = tool({"make", bad, dir + "/m.flc"});
        EXPECT_NE(r.err.find("tarnwick-tool: " + dir + "/bad-" + h.shown + ": is not an animation"),
                  std::string::npos)
            << r.err;
        r = tool({"thumbnail", bad, dir + "/t.png"});
        EXPECT_NE(r.err.find("tarnwick-tool: " + dir + "/bad-" + h.shown + ": refused: "), std::string::npos)
            << r.err;
    }
}

// ---- Lists of names ------------------------------------------------------------

TEST(ToolEdges, ListsOfNamesAreReadWholeAndOddNamesInThemAreReportedWithoutBlocking) {
    const std::string dir = temp_dir();
    const std::string a = write_temp("list-a.fli", animation(2));
    const std::string b = write_temp("list b\nwith newline.fli", animation(2));
    // The zero bytes are appended as single characters. Inside a string literal they would end the
    // text at the first one.
    std::string nul = a + '\0' + b + '\0';
    const std::string nul_list = dir + "/names0";
    fliw::write_file(nul_list, Bytes(nul.begin(), nul.end()));
    for (const char* flag : {"-0", "--null"}) {
        const Result r = tool({"check", flag, "--files-from", nul_list});
        EXPECT_EQ(r.status, 0) << r.err;
        std::string shown_b = b;
        // The name holds one newline, and the report shows it as a backslash and an n, so that
        // each file keeps to one line.
        shown_b.replace(shown_b.find('\n'), 1, "\\n");
        EXPECT_EQ(r.out, a + ": ok\n" + shown_b + ": ok\n2 ok, 0 damaged, 0 refused\n");
    }
    // A folder or a missing file in place of the list is an error of the call, hence status 2 and
    // no report; an odd name inside a list is a refusal of that name, with status 1.
    for (const std::string& list : {dir, dir + "/missing-list"}) {
        SCOPED_TRACE(list);
        const Result r = tool({"check", "--files-from", list});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("cannot read the list of files: "), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Odd names among good ones: each is told, the rest checked, nothing waits.
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir + "/folder";
    fs::create_directory(folder);
    // The named pipe has no writer and opening it to read would normally block, so the tool has to
    // find out what a name is before it waits on it.
    const struct {
        std::string name;
        std::string line;
    } odd[] = {
        {folder, "refused: cannot open: is a directory"},
        {fifo, "refused: cannot open: is a named pipe with no writer"},
        {"/dev/null", "refused: cannot open: is a device, not a file"},
        {"/dev/tty", "refused: cannot open: is a device, not a file"},
        {dir + "/vanished", "refused: cannot open: No such file or directory"},
    };
    std::string names = a + "\n";
    // The good file stands first and again after each of the five odd names: 6 ok and 5 refused in
    // the last line.
    for (const auto& o : odd) names += o.name + "\n" + a + "\n";
    const std::string list = dir + "/names";
    fliw::write_file(list, Bytes(names.begin(), names.end()));
    // With three jobs the files may finish in any order, yet the report must follow the list. The
    // text expected below spans three neighbouring lines and so fails if they are swapped.
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        Spawn s;
        s.args = {"check", "-j", jobs, "--files-from", list};
        s.seconds = 30;
        const Ran r = spawn(s);
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(
            r.out.find(a + ": ok\n" + folder + ": refused: cannot open: is a directory\n" + a + ": ok\n"),
            std::string::npos)
            << r.out;
        for (const auto& o : odd) EXPECT_NE(r.out.find(o.name + ": " + o.line), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("6 ok, 0 damaged, 5 refused\n"), std::string::npos) << r.out;
    }
    // make, given one as its input, tells why at once and makes nothing.
    for (const auto& o : odd) {
        if (o.name == folder) continue;  // a folder is a folder of PNGs to make
        SCOPED_TRACE(o.name);
        Spawn s;
        s.args = {"make", o.name, dir + "/made.flc"};
        s.seconds = 30;
        const Ran r = spawn(s);
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.status, 1);
        // make gives the same reason without the word in front: from "refused: cannot open: is a
        // named pipe with no writer" the part from "cannot open: " on is kept.
        const std::string why = o.line.substr(o.line.find("cannot open: "));
        EXPECT_NE(r.err.find("tarnwick-tool: " + o.name + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir + "/made.flc"));
    }
}

// ---- Option forms ----------------------------------------------------------------

TEST(ToolEdges, OptionsTakeTheFormsGetoptUsersExpect) {
    const std::string a = write_temp("opts.fli", animation(2));
    const std::vector<std::vector<std::string>> forms = {
        {"check", "-j4", a},         {"check", "-j", "4", a}, {"check", "--jobs=4", a},
        {"check", "--jobs", "4", a}, {"check", "-qj4", a},    {"check", "-q", "-j4", a},
        {"check", "-j=4", a},
    };
    for (const std::vector<std::string>& f : forms) {
        SCOPED_TRACE(f[1]);
        const Result r = tool(f);
        EXPECT_EQ(r.status, 0) << r.err;
        // Quiet drops the line of the good file but keeps the last line with the counts.
        const bool quiet = f[1] == "-qj4" || f[1] == "-q";
        EXPECT_EQ(r.out, (quiet ? "" : a + ": ok\n") + "1 ok, 0 damaged, 0 refused\n");
    }
    for (const char* joined : {"-fqj2", "-qfj2", "-fq"}) {
        SCOPED_TRACE(joined);
        const std::string dir = temp_dir();
        // The first export fills the folder, so the second succeeds just when the f in the joined
        // letters is understood as --force.
        ASSERT_EQ(tool({"frames", a, dir}).status, 0);
        const Result r = tool({"frames", joined, a, dir});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(listing(dir).size(), 2U);
    }
    // make: the same forms, its file the same whichever is used.
    const std::string made = temp_dir() + "/made.flc";
    ASSERT_EQ(tool({"make", "--speed", "5", "-j", "2", a, made}).status, 0);
    // The file made with the separate forms is the measure for the rest. Each later run must
    // replace it, and so needs its force option, and must produce the same bytes.
    const std::string want = read_file(made);
    for (const std::vector<std::string>& f : std::vector<std::vector<std::string>>{
             {"-fj2", "--speed=5"}, {"-f", "-j2", "--speed", "5"}, {"--force", "--jobs=2", "--speed=5"}}) {
        SCOPED_TRACE(f[0]);
        std::vector<std::string> args = {"make"};
        args.insert(args.end(), f.begin(), f.end());
        args.insert(args.end(), {a, made});
        const Result r = tool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(made), want);
    }
    // Mistakes in the call itself end with status 2 and a message that names the option, unlike
    // files that cannot be used, which end with 1.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } wrong[] = {
        {{"check", "-qx", a}, "unknown option -x"},
        {{"check", "-x", a}, "unknown option -x"},
        {{"check", "-j"}, "option -j needs a value"},
        {{"check", "-j0", a}, "--jobs needs a number of at least 1"},
        {{"check", "-0", a}, "--null (-0) is for the names in a --files-from list: give the list too"},
        {{"check", "--null", a}, "--null (-0) is for the names in a --files-from list: give the list too"},
        {{"check", "-q0", a}, "--null (-0) is for the names in a --files-from list: give the list too"},
        {{"gif", "-fz", a, "-"}, "unknown option -z"},
        {{"make", "-j0", a, "x.flc"}, "--jobs needs a number of at least 1"},
    };
    for (const auto& w : wrong) {
        SCOPED_TRACE(w.args[1]);
        const Result r = tool(w.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(w.message), std::string::npos) << r.err;
    }
}

// ---- What the file holds -------------------------------------------------------

TEST(ToolEdges, AChunkCountFrom0x8000UpIsWarnedAboutEvenWhenQuiet) {
    Bytes fli = animation(2);
    // The file header has 128 bytes; in the record behind it the count follows the size in four
    // bytes and the magic in two.
    const std::size_t count_at = 128 + 6;  // the first record's chunk count
    // Values with the top bit set, which a signed 16-bit reading would turn negative: 0x8000 must
    // be reported as 32768, not as -32768.
    for (const std::uint16_t count : {0x8000, 0xFFFF, 0x8123}) {
        SCOPED_TRACE(count);
        // Stored low byte first: 0x8123 becomes 23 81.
        fli[count_at] = static_cast<std::uint8_t>(count & 0xFF);
        fli[count_at + 1] = static_cast<std::uint8_t>(count >> 8);
        const std::string in = write_temp("count.fli", fli);
        // "-v" merely stands for the run without -q and is not passed to the tool.
        for (const char* quiet : {"-v", "-q"}) {
            const Result r = std::string(quiet) == "-q" ? tool({"check", "-q", in}) : tool({"check", in});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find(in + ": ok, warning: record 1 at offset 128: chunk count says " +
                                 std::to_string(count) + ", more than its "),
                      std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find("none of its chunks is shown"), std::string::npos) << r.out;
        }
        // The same warning that leaves the status at 0 above makes a strict check fail.
        const Result strict = tool({"check", "--strict", in});
        EXPECT_EQ(strict.status, 1);
    }
}

// Takes a small FLC apart and puts its frames behind a gap of more than 2 GiB, with the header's
// size and offsets changed to match. The frames are the same bytes, so a difference in the result
// comes from the handling of large offsets.
TEST(ToolEdges, AnFlcWhoseFramesLiePast2GiBIsRead) {
    const std::string small = temp_dir() + "/small.flc";
    ASSERT_EQ(run({TARNWICK_MKLONG_BIN, "--flc=64x48", small, "5"}).status, 0);
    const std::string bytes = read_file(small);
    ASSERT_GT(bytes.size(), 128U);
    const auto u32 = [&](std::size_t at) {
        // Each char goes through uint8_t first: where char is signed, a byte from 0x80 up would
        // otherwise spread its sign over the higher bits.
        return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
               std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 |
               std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
    };
    // The header holds the offset of the first frame at 80 and of the second at 84. A zero there
    // means that none is given, and the frames begin right behind the 128 bytes of the header.
    const std::uint32_t first = u32(80) == 0 ? 128 : u32(80);
    const std::uint32_t second = u32(84);
    // 2,147,487,744: too large for a signed 32-bit number but within the unsigned field of the
    // header.
    const std::uint64_t moved = (std::uint64_t{1} << 31) + 4096;  // the first frame's new offset
    std::string header = bytes.substr(0, 128);
    // Writes the low four bytes of v, lowest first. The size and the offsets written here stay
    // below 4 GiB, so nothing is cut off.
    const auto put = [&](std::size_t at, std::uint64_t v) {
        for (int i = 0; i < 4; ++i)
            header[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    };
    const std::uint64_t size = moved + (bytes.size() - first);
    put(0, size);
    put(80, moved);
    // Keeps the distance between the two frames; an offset of zero is left alone, since it stands
    // for none given.
    if (second != 0) put(84, moved + (second - first));
    const std::string big = temp_dir() + "/big.flc";
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, header.data(), 128, 0), 128);
    // Sparse between the header and the frames: no 2 GiB written.
    const std::string records = bytes.substr(first);
    ASSERT_EQ(::pwrite(fd, records.data(), records.size(), static_cast<off_t>(moved)),
              static_cast<ssize_t>(records.size()));
    ::close(fd);
    const Result want = tool({"check", small});
    const Result r = tool({"check", big});
    // Removed before the results are judged, so that a failure does not leave a file of over 2 GiB
    // behind.
    fs::remove(big);
    EXPECT_EQ(want.status, 0) << want.out;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(big + ": ok"), std::string::npos) << r.out;
}

// ---- Progress on a terminal ------------------------------------------------------

// '-' with a terminal as standard input (a user trying the command out) is
// refused at once with what to do, never waited on for keys; every command
// that reads an animation says so. The run is bounded so that a wait fails
// the test rather than hangs it.
TEST(ToolEdges, StandardInputThatIsATerminalIsRefusedAtOnce) {
    const std::string out = temp_dir();
    const std::vector<std::vector<std::string>> commands = {
        {"info", "-"},
        {"check", "-"},
        {"gif", "-", out + "/a.gif"},
        {"frames", "-", out + "/frames"},
        {"thumbnail", "-", out + "/a.png"},
        {"make", "-", out + "/a.fli"},
        {"raw", "-"},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args.front());
        // timeout ends a command that waits for keys after 10 seconds. That is later than the 5
        // seconds allowed below, so a wait shows as a failed check and not as a test that hangs.
        std::vector<std::string> argv = {"/usr/bin/timeout", "10", tool_bin()};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto started = std::chrono::steady_clock::now();
        const std::string shown = on_a_terminal(argv, "");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "it waited";
        EXPECT_NE(shown.find("standard input is a terminal; pipe or redirect an animation into it"),
                  std::string::npos)
            << shown;
    }
    // Four of the commands were given outputs in this folder; the refusal must come before any of
    // them is created.
    EXPECT_TRUE(listing(out).empty()) << "nothing is written";
}

// The line waits a quarter of a second, which a fast machine may never reach:
// TARNWICK_PROGRESS_DELAY makes it due at once (or never), so that what is
// shown does not depend on the machine's speed.
TEST(ToolEdges, LongExportsShowTheirProgressOnATerminalUnlessQuiet) {
    std::vector<fliw::Picture> p;
    for (int i = 0; i < 30; ++i) p.push_back(picture(0, i));
    const std::string in = write_temp("long.fli", fliw::animation(p, fliw::AnimationOptions{}));
    const Environment at_once = {{"TARNWICK_PROGRESS_DELAY", "0"}};
    const Environment never = {{"TARNWICK_PROGRESS_DELAY", "3600000"}};
    struct Case {
        std::string command;
        std::string out;
    };
    const Case cases[] = {
        {"gif", temp_dir() + "/a.gif"},
        {"frames", temp_dir()},
        {"make", temp_dir() + "/a.fli"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::vector<std::string> args = {c.command, "-f", "-j", "1", in, c.out};
        const std::string shown = stderr_on_a_terminal(args, "", at_once);
        EXPECT_NE(shown.find("/30"), std::string::npos) << shown.substr(0, 300);
        EXPECT_EQ(shown.find("tarnwick-tool"), std::string::npos) << shown.substr(0, 300);
        ASSERT_GE(shown.size(), 4U);
        EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << "the line is cleared at the end";
        EXPECT_EQ(shown.rfind("\r\033[K", 0), 0U) << "each line is written over the last";
        // Before the delay: nothing.
        EXPECT_EQ(stderr_on_a_terminal(args, "", never), "");
        std::vector<std::string> quiet = args;
        quiet.insert(quiet.begin() + 1, "-q");
        EXPECT_EQ(stderr_on_a_terminal(quiet, "", at_once), "");
        // Off a terminal: nothing.
        RunOptions options;
        options.env = at_once;
        const Result r = tool(args, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
}  // namespace tw::tooltest
