// Outputs that never destroy an input, never replace a file unasked and never
// leave a partial file under its final name.
//
// A file output is written to a temporary file in the same folder and renamed
// into place only when it is complete and on disk (fsync first). On an error,
// and on SIGINT, SIGTERM or SIGHUP, every temporary file still open is
// removed, so the earlier file of that name, if any, is untouched.
// Outputs that are not regular files (standard output, a pipe, a terminal,
// /dev/null) are written in place as a stream.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tw::tool {

// The files an output must never be: device and inode of each input, links
// followed.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
};
struct Inputs {
    std::vector<FileId> ids;
};
// Adds the file at path (nothing for "-" or a name that cannot be looked up).
void add_input(Inputs& inputs, const std::string& path);
// Whether path (links followed) is one of the inputs.
bool is_input(const Inputs& inputs, const std::string& path);

// Removes the temporary files of unfinished outputs on SIGINT, SIGTERM and
// SIGHUP, then ends the process by the same signal. Called once, early, before
// any other thread is made: the signals are blocked in every thread and taken
// by a thread of their own.
void clean_up_on_signals();

// How many outputs may have a temporary file at once; output_open refuses
// one more.
constexpr int OUTPUT_SLOTS = 2048;

struct Output {
    std::string path;       // the final name
    std::string temp_path;  // the temporary file, empty when writing in place
    int fd = -1;
    int slot = -1;  // where the signal handler finds temp_path
};

// What stands under an output's final name.
enum class Target : std::uint8_t {
    absent,   // nothing: the output is new
    regular,  // a regular file, replaced only with --force
    stream,   // a device, pipe or socket: written in place
    folder,   // a folder or other thing that cannot be replaced
};
Target target_kind(const std::string& path);

// Opens an output for writing. force allows replacing an existing regular
// file. Gives false with the reason in *why (a complete sentence, without the
// name).
bool output_open(Output& out, const std::string& path, bool force, std::string* why);
// Flushes the file to disk (with to_disk) and closes it; a stream is only
// closed. The rename is left to output_commit. Gives false with the reason.
bool output_sync(Output& out, bool to_disk, std::string* why);
// Flushes every file of the file system that holds folder to disk: one call
// instead of one fsync a file, for many outputs closed with to_disk false.
bool sync_files_in(const std::string& folder, std::string* why);
// Makes the names renamed into folder durable (best effort).
void sync_folder(const std::string& folder);
// Flushes the file to disk (unless output_sync did) and renames it into place; without force an
// existing file that appeared meanwhile is not replaced. Gives false with the
// reason (the temporary file is removed then).
bool output_commit(Output& out, bool force, std::string* why);
// Closes and removes the temporary file; the final name is not touched.
void output_abandon(Output& out);

// Writes all of the bytes to fd, taking up short and interrupted writes.
bool write_all(int fd, const void* data, std::size_t size);

// Called after a command: a write or close of standard output that failed is
// reported on standard error and turns status 0 into 1.
int finish_standard_output(int status);
// For commands that report a failed standard output themselves (raw): the
// final check then says nothing more.
void standard_output_failure_reported();

}  // namespace tw::tool
