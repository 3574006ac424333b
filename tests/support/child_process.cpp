/*
 * Forks and execs a program and follows it through one Child record that the caller keeps. The
 * functions that poll, read and wait all update this record: pid turns to -1 once the process is
 * reaped, and out turns to -1 once the pipe is closed, so repeated calls do no harm. Reading is
 * non-blocking and waiting is done in short slices against a deadline. The Xvfb helpers build on
 * the same calls, with a second pipe for the display number.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace tw::testing {

// Monotonic, so a change of the system's date cannot stretch or cut the deadlines computed from
// it.
double now_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void pause_ms(int ms) {
    // Split because tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

namespace {

// In the child: path opened onto fd, or the child ends with status 127.
void redirect(const std::string& path, int flags, int fd) {
    const int opened = open(path.c_str(), flags, 0600);
    if (opened < 0) _exit(127);
    dup2(opened, fd);
    close(opened);
}

}  // namespace

Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const ChildIo& io) {
    int pipe_fds[2] = {-1, -1};
    // A failed pipe gives the default Child, with pid and out both -1, which the other functions
    // accept as already ended.
    if (io.stdout_path.empty() && pipe(pipe_fds) != 0) return {};
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow from argv's strings, so nothing is copied; execve needs the closing null
    // pointer in both arrays.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Nothing outlives a harness that dies.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (io.stdin_null) redirect("/dev/null", O_RDONLY, STDIN_FILENO);
        if (io.stdout_path.empty()) {
            dup2(pipe_fds[1], STDOUT_FILENO);
            close(pipe_fds[0]);
            close(pipe_fds[1]);
        } else {
            redirect(io.stdout_path, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
        }
        if (!io.stderr_path.empty()) redirect(io.stderr_path, O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
        // Runs after the redirections, so only descriptors 0 to 2 and keep_fd are carried from
        // this range into the new program.
        for (int fd = 3; fd < 256; ++fd) {
            if (fd != io.keep_fd) close(fd);
        }
        execve(args[0], args.data(), envp.data());
        // Reached only when execve failed. _exit skips the exit handlers and stdio buffers
        // inherited from the test process.
        _exit(127);
    }
    Child child;
    if (io.stdout_path.empty()) {
        // While the parent held this write end open, read would never report the end of the
        // child's output.
        close(pipe_fds[1]);
        if (pid < 0) {
            close(pipe_fds[0]);
            return child;
        }
        // Lets drain read until the pipe is empty and return instead of blocking there.
        fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
        child.out = pipe_fds[0];
    }
    child.pid = pid;
    return child;
}

void drain(Child& c, double seconds) {
    if (c.out < 0) return;
    pollfd p{c.out, POLLIN, 0};
    // A timeout or an error leaves everything as it was. A closed write end also wakes poll, so
    // the end of file below is noticed.
    if (poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(c.out, buffer, sizeof buffer);
        if (n > 0) {
            c.output.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        // Zero is the end of file and closes the pipe; a negative result, such as an empty pipe,
        // keeps it open for a later call.
        if (n == 0) {
            close(c.out);
            c.out = -1;
        }
        return;
    }
}

bool output_contains(Child& c, const std::string& text, double seconds) {
    const double end = now_s() + seconds;
    // Searches all output gathered so far, so text split across two reads is still found. Once the
    // pipe has closed nothing more can come, and the wait stops early.
    while (c.output.find(text) == std::string::npos) {
        if (now_s() > end || c.out < 0) return c.output.find(text) != std::string::npos;
        drain(c, 0.05);
    }
    return true;
}

bool running(Child& c) {
    if (c.pid < 0) return false;
    int status = 0;
    // Reaps the child if it has ended. An exit code of 3 gives status 3, and SIGKILL (9) gives
    // 137.
    const pid_t r = waitpid(c.pid, &status, WNOHANG);
    if (r == 0) return true;
    if (r == c.pid) {
        c.signalled = WIFSIGNALED(status);
        c.signal = c.signalled ? WTERMSIG(status) : 0;
        c.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Forgotten once reaped, because the system may give the same pid to another process.
    c.pid = -1;
    return false;
}

int wait_exit(Child& c, double seconds) {
    const double end = now_s() + seconds;
    while (running(c)) {
        if (now_s() > end) return -1;
        // The pipe has to be emptied during the wait: a child blocked on a full pipe would never
        // exit.
        if (c.out >= 0) {
            drain(c, 0.02);
        } else {
            pause_ms(10);
        }
    }
    drain(c, 0.0);
    while (c.out >= 0) drain(c, 0.2);
    return c.status;
}

void end_child(Child& c) {
    if (running(c)) {
        kill(c.pid, SIGKILL);
        // Collects the killed process so that no zombie stays behind; status and signal in c are
        // not updated here.
        waitpid(c.pid, nullptr, 0);
        c.pid = -1;
    }
    if (c.out >= 0) close(c.out);
    c.out = -1;
}

std::vector<std::string> environment_without(const std::vector<std::string>& names) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool dropped = false;
        // The "=" makes the whole name match: HOME drops "HOME=/x" but keeps "HOMEDIR=/x".
        for (const auto& n : names) dropped = dropped || entry.rfind(n + "=", 0) == 0;
        if (!dropped) env.push_back(entry);
    }
    return env;
}

Xvfb start_xvfb(const std::string& geometry, bool quiet) {
    Xvfb x;
    int fds[2];
    if (pipe(fds) != 0) return x;
    ChildIo io;
    io.keep_fd = fds[1];
    if (quiet) io.stderr_path = "/dev/null";
    x.process = spawn(
        {"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", geometry, "-nolisten", "tcp"},
        environment_without({}), io);
    // With the parent's copy closed, a server that dies early ends the read loop below instead of
    // using up the 10 s.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const double end = now_s() + 10;
    while (x.process.pid > 0 && now_s() < end && number.find('\n') == std::string::npos) {
        if (poll(&p, 1, 100) <= 0) continue;
        char c = 0;
        if (read(fds[0], &c, 1) != 1) break;
        number += c;
    }
    close(fds[0]);
    // Without the newline the number may be incomplete, so name stays empty; x still holds the
    // process for stop_xvfb to end.
    if (number.find('\n') == std::string::npos) return x;
    number.pop_back();
    x.name = ":" + number;
    return x;
}

void stop_xvfb(Xvfb& x) {
    if (running(x.process)) kill(x.process.pid, SIGTERM);
    if (wait_exit(x.process, 5) < 0) end_child(x.process);
    end_child(x.process);
}

}  // namespace tw::testing
