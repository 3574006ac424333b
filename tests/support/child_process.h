// Running programs from the tests: a child with its standard output in a pipe
// or a file, waited for with a time limit, killed if it outlives the test; the
// environment handed on without some variables; and an Xvfb of its own on a
// display number the server picks itself (-displayfd), so that tests that need
// a display run in parallel and where there is none.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tw::testing {

double now_s();
void pause_ms(int ms);

struct Child {
    pid_t pid = -1;
    int out = -1;            // read end of the child's standard output (a pipe), or -1
    std::string output;      // what it printed into the pipe so far
    int status = -1;         // exit status once it ended (128 + signal when signalled)
    bool signalled = false;  // it was ended by a signal
    int signal = 0;
};

struct ChildIo {
    std::string stdout_path;  // empty: standard output into a pipe (Child::out)
    std::string stderr_path;  // empty: standard error left as the test's
    bool stdin_null = false;  // standard input from /dev/null instead of the test's
    int keep_fd = -1;         // a descriptor left open in the child, or -1
};

// Starts argv[0] (a path) with the given environment. Every other descriptor
// is closed in the child, and the child is killed if the test process dies.
Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const ChildIo& io = {});
// Reads what the child printed into its pipe, waiting up to `seconds` for more.
void drain(Child& c, double seconds);
// Whether the child printed `text` within `seconds`.
bool output_contains(Child& c, const std::string& text, double seconds);
// Whether the child still runs; once it has ended, its status is in c.
bool running(Child& c);
// The exit status, or -1 when the child is still running after `seconds`.
// The pipe is read to its end once the child has ended.
int wait_exit(Child& c, double seconds);
// Kills the child if it still runs and closes its pipe.
void end_child(Child& c);

// This process's environment without the variables named.
std::vector<std::string> environment_without(const std::vector<std::string>& names);

// An X server of its own.
struct Xvfb {
    Child process;
    std::string name;  // ":N", empty when it did not start
};

// Starts Xvfb with one screen of the given geometry ("640x480x24"), its
// standard error discarded when quiet; waits up to 10 s for its display number.
Xvfb start_xvfb(const std::string& geometry, bool quiet);
// Asks the server to end, then kills it if it has not after 5 s.
void stop_xvfb(Xvfb& x);

}  // namespace tw::testing
