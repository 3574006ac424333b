// A scripted machine for the tests: records every port access, keeps the DAC,
// the video mode and a key queue, serves real files with counted and
// injectable failures, and has a clock that only moves when the test (or a
// retrace wait) moves it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/vga_dac.h"

namespace tw {

struct PortAccess {
    std::uint16_t port;
    std::uint8_t value;
    bool write;
    bool operator==(const PortAccess&) const = default;
};

// A line handed to machine_note_message.
struct NotedMessage {
    MessageKind kind;
    std::string text;
    bool operator==(const NotedMessage&) const = default;
};

struct FakeMachine {
    std::vector<PortAccess> ports;
    VgaDac dac{};
    std::function<void()> on_port_write;  // runs after each port write is recorded and applied

    // Reads of 3DAh: values from status_script first; once it is empty, each
    // read moves the clock on to the next retrace (every refresh_ns) and
    // reports the retrace bit.
    std::deque<std::uint8_t> status_script;
    std::uint64_t refresh_ns = 14268000;  // about 70.086 Hz
    int retrace_reads = 0;
    std::function<void()> on_status_read;  // runs before each 3DAh read is answered

    std::uint8_t video_mode = 0x03;
    bool mode_13h_available = true;
    std::vector<std::uint8_t> mode_sets;

    std::deque<std::uint16_t> keys;
    int key_polls = 0;                  // calls of machine_key_waiting
    std::function<void()> on_key_poll;  // runs before each key poll is answered

    std::uint64_t now_ns = 1000000000;

    std::vector<std::string> opened;           // every name asked for, found or not
    std::vector<std::uint16_t> read_requests;  // count asked by each file read
    int fail_read_call = 0;                    // 1-based read call that fails; 0 none
    bool fail_seeks = false;
    std::vector<std::int32_t> seeks;  // offsets of origin-0 seeks
    std::set<std::uint16_t> open_handles;
    int closes = 0;

    std::vector<NotedMessage> messages;
    std::function<void(const NotedMessage&)> on_message;  // runs after each one is recorded

    std::vector<std::string> animations;  // every name handed to machine_note_animation
};

FakeMachine& fake();
// Everything back to the state at program start, video memory included.
void fake_reset();

}  // namespace tw
