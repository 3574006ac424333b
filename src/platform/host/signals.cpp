#include "platform/host/signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>

namespace tw {
namespace {

volatile sig_atomic_t pending_signal = 0;
void (*restore_display)() = nullptr;
pthread_t main_thread;
bool installed = false;

constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

void note_signal(int number) {
    pending_signal = number;
    // Only the main thread's blocking calls matter: a signal that reached
    // another thread (one of SDL's) is passed on to interrupt them.
    if (!pthread_equal(pthread_self(), main_thread)) pthread_kill(main_thread, number);
}

// The ending signals that note_signal catches go back to their default
// action; those another handler or SIG_IGN holds are left alone.
void default_handlers() {
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    for (const int s : ENDING_SIGNALS) {
        struct sigaction old {};
        sigaction(s, nullptr, &old);
        if (old.sa_handler == note_signal) sigaction(s, &plain, nullptr);
    }
}

}  // namespace

void host_signals_install(void (*restore)()) {
    restore_display = restore;
    main_thread = pthread_self();
    for (const int s : ENDING_SIGNALS) {
        struct sigaction old {};
        sigaction(s, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction act {};
        act.sa_handler = note_signal;
        sigemptyset(&act.sa_mask);
        act.sa_flags = 0;  // no SA_RESTART: a blocking call returns EINTR
        sigaction(s, &act, nullptr);
    }
    installed = true;
}

void host_end_if_signalled() {
    if (!installed || pending_signal == 0) return;
    const int number = pending_signal;
    // Once: a second signal during the restore ends the process at once.
    default_handlers();
    if (restore_display != nullptr) restore_display();
    std::fflush(stdout);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(number);
}

void host_wait_readable(int fd) {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int s : ENDING_SIGNALS) sigaddset(&ending, s);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    for (;;) {
        if (pending_signal != 0) {
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            host_end_if_signalled();
        }
        pollfd p{fd, POLLIN, 0};
        // The signals come in only while ppoll sleeps, and end it with EINTR.
        const int n = ::ppoll(&p, 1, nullptr, &before);
        if (n > 0 || (n < 0 && errno != EINTR)) break;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    host_end_if_signalled();
}

void host_signals_release() {
    host_end_if_signalled();
    default_handlers();
}

}  // namespace tw
