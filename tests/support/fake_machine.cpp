/*
 * Answers the machine_* calls from one FakeMachine held in memory: a test sets it up through
 * fake(), runs the code under test, then looks at what was recorded. File calls are passed on to
 * the posix_file_* functions, with their failures injected before the real call. Within these
 * functions the clock moves only in a scripted-out status read. Since the state is shared by the
 * whole process, fake_reset has to run between tests that must not see each other's records.
 */
#include "support/fake_machine.h"

#include <cstring>

#include "platform/host/posix_files.h"
#include "platform/machine.h"

namespace tw {

std::uint8_t video_memory[VIDEO_MEMORY_SIZE] = {};

namespace {
FakeMachine machine;
}

FakeMachine& fake() { return machine; }

void fake_reset() {
    // Closed before the assignment below empties the set, or the real files behind these handles
    // would stay open. The assignment also drops the hooks.
    for (std::uint16_t h : machine.open_handles) posix_file_close(h);
    machine = FakeMachine{};
    std::memset(video_memory, 0, sizeof video_memory);
}

void machine_port_write(std::uint16_t port, std::uint8_t value) {
    machine.ports.push_back({port, value, true});
    if (port == PORT_DAC_WRITE_INDEX) dac_write_index(machine.dac, value);
    if (port == PORT_DAC_DATA) dac_write_data(machine.dac, value);
    // Last, so the hook sees this write both recorded and taken up by the DAC.
    if (machine.on_port_write) machine.on_port_write();
}

std::uint8_t machine_port_read(std::uint16_t port) {
    std::uint8_t value = 0xFF;
    if (port == PORT_INPUT_STATUS) {
        ++machine.retrace_reads;
        // Runs before the script is looked at, so a hook can push the very value this read
        // returns.
        if (machine.on_status_read) machine.on_status_read();
        if (!machine.status_script.empty()) {
            value = machine.status_script.front();
            machine.status_script.pop_front();
        } else {
            // On to the next multiple, a full period when already on one: from 1,000,000,000 with
            // 14,268,000 the division gives 70, so the clock goes to 71 x 14,268,000 =
            // 1,013,028,000.
            machine.now_ns = (machine.now_ns / machine.refresh_ns + 1) * machine.refresh_ns;
            value = STATUS_VERTICAL_RETRACE;
        }
    }
    machine.ports.push_back({port, value, false});
    return value;
}

void machine_set_video_mode(std::uint8_t mode) {
    machine.mode_sets.push_back(mode);
    // The request is recorded but the old mode stays, which a caller notices by reading the mode
    // back.
    if (mode == VIDEO_MODE_13H && !machine.mode_13h_available) return;
    machine.video_mode = mode;
}

std::uint8_t machine_get_video_mode() { return machine.video_mode; }

bool machine_key_waiting() {
    ++machine.key_polls;
    // The poll is already counted here, and a key the hook queues is reported by this same poll.
    if (machine.on_key_poll) machine.on_key_poll();
    return !machine.keys.empty();
}

std::uint16_t machine_read_key() {
    if (machine.keys.empty()) return 0;
    const std::uint16_t key = machine.keys.front();
    machine.keys.pop_front();
    return key;
}

std::uint16_t machine_file_open(const char* name) {
    machine.opened.emplace_back(name);
    const std::uint16_t handle = posix_file_open(name);
    // Handle 0 means the open failed, so there is nothing for fake_reset to close.
    if (handle != 0) machine.open_handles.insert(handle);
    return handle;
}

int machine_file_open_error() { return posix_file_open_error(); }

void machine_file_close(std::uint16_t handle) {
    ++machine.closes;
    machine.open_handles.erase(handle);
    posix_file_close(handle);
}

std::int32_t machine_file_read(std::uint16_t handle, void* buffer, std::uint16_t count) {
    machine.read_requests.push_back(count);
    // The size after the push is this call's 1-based number: 3 fails the third read, and 0 matches
    // none. The real file is not read, so its position stays.
    if (machine.fail_read_call == static_cast<int>(machine.read_requests.size())) return -1;
    return posix_file_read(handle, buffer, count);
}

std::int64_t machine_file_seek(std::uint16_t handle, std::int32_t offset, std::uint8_t origin) {
    // Recorded even when the seek is then made to fail.
    if (origin == 0) machine.seeks.push_back(offset);
    if (machine.fail_seeks) return -1;
    return posix_file_seek(handle, offset, origin);
}

std::int64_t machine_file_size(std::uint16_t handle) { return posix_file_size(handle); }

std::uint64_t machine_now_ns() { return machine.now_ns; }

void machine_note_message(MessageKind kind, const char* text) {
    machine.messages.push_back({kind, text});
    if (machine.on_message) machine.on_message(machine.messages.back());
}

void machine_note_animation(const char* name) { machine.animations.emplace_back(name); }

}  // namespace tw
