// Outputs that never destroy an input, never replace a file unasked and never
// leave a partial file under its final name.
//
// A file output is written to an unnamed file in the same folder (O_TMPFILE)
// and linked into place only when it is complete and on disk (fsync first).
// Where the file system has no unnamed files, a named temporary file is used,
// whose name tells the run that made it (boot, process and its start time):
// on an error, on SIGINT, SIGTERM or SIGHUP, and when a command's time limit
// comes (output_deadline), every temporary file still open is removed, and
// one left by a run that was killed is removed by the next run that writes
// into the same folder, once that run is provably dead.
// The earlier file of the final name, if any, is untouched until the end.
// Outputs that are not regular files (standard output, a pipe, a terminal,
// /dev/null, /dev/stdout and the other names of open descriptors) are written
// in place as a stream. In a folder that everybody may write to and that is
// sticky (/tmp), a symbolic link or a named pipe under the output's name is
// refused, not followed or opened: it may have been put there by another user.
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
// Adds the file at path; for "-" the file standard input is (nothing for a
// name that cannot be looked up).
void add_input(Inputs& inputs, const std::string& path);
// Whether path (links followed) is one of the inputs.
bool is_input(const Inputs& inputs, const std::string& path);
// Whether standard output is a regular file that is one of the inputs.
bool standard_output_is_input(const Inputs& inputs);
// For the commands that write to standard output: when it is one of the named
// files (or "-"), reports it and gives 1, else -1.
int refuse_standard_output_onto_input(const std::vector<std::string>& names);

// Removes the temporary files of unfinished outputs on SIGINT, SIGTERM,
// SIGHUP and SIGALRM, then ends the process by the same signal (or as
// output_deadline says). Called once, early, before
// any other thread is made: the signals are blocked in every thread and taken
// by a thread of their own.
void clean_up_on_signals();

// A limit on the whole command: after seconds the temporary files are
// removed as on a signal (SIGALRM, taken by the same thread), message is
// written to standard error and the process ends with status. Called after
// clean_up_on_signals; a rename into place or a cleanup under way is
// finished first. output_deadline_call_off calls it off (and waits while a
// rename is under way), once the output is in place.
void output_deadline(unsigned seconds, int status, const std::string& message);
void output_deadline_call_off();

// How many outputs may have a temporary file at once; output_open refuses
// one more.
constexpr int OUTPUT_SLOTS = 2048;

struct Output {
    std::string path;       // the final name
    std::string temp_path;  // the named temporary file, empty when writing in place or unnamed
    bool unnamed = false;   // an O_TMPFILE file, linked into place at the end
    int fd = -1;
    int slot = -1;  // where the signal handler finds temp_path
};

// What stands under an output's final name.
enum class Target : std::uint8_t {
    absent,   // nothing: the output is new
    regular,  // a regular file, replaced only with --force
    stream,   // a device, pipe or socket: written in place
    folder,   // a folder or other thing that cannot be replaced
    plant,    // a symbolic link or named pipe in a sticky folder all may write to
};
Target target_kind(const std::string& path);

// Opens an output for writing; "-" is standard output, written in place.
// force allows replacing an existing regular file. Gives false with the reason in *why (a complete sentence,
// without the name).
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

// The one output of a command that writes a file made of the animation FILE
// (gif, sound), opened before anything is read so that nothing is lost on a
// slip: an OUT of '-' is standard output, written in place; any other OUT is
// an output of output_open. Neither may be FILE, nor a terminal under any
// name; kind names what is written in the refusals ("GIF", "WAV"). Gives -1
// with output opened (output.fd stays -1 for standard output), else the exit
// status to end with, the reason told.
int open_single_output(const std::string& command, const std::string& file, const std::string& out,
                       bool force, const std::string& kind, Output& output);

// Removes, in folder, the temporary files and folders that runs of this
// program left when they were killed: only those whose name says they are
// ours and whose run is provably dead (same boot, and its process gone or
// another process under its number), owned by this user. output_open does it
// once for each folder it writes into.
void remove_dead_temporaries(const std::string& folder);

// A folder apart, inside folder, in which a whole set of outputs is built
// (frames) before they are moved into folder together. Its name tells the run
// that made it; a signal removes it with what it holds. Gives an empty string
// with the reason in *why when it cannot be made.
std::string staging_make(const std::string& folder, std::string* why);
// Makes the folder "NN" (k, two digits or more) inside staging, a shard of
// it: files made in different folders at once do not wait for each other's
// lock of the folder. Gives false with the reason.
bool staging_make_shard(const std::string& staging, int k, std::string* why);
// Moves every name of moved ("NAME" or "SHARD/NAME") from staging into
// folder as NAME (replacing the files of those names) and removes the names
// of removed from folder. A signal that comes meanwhile waits until it is
// done. Gives false with the reason (and the name it concerns in *which) when
// a step failed. staging is left to staging_remove, after
// staging_clear_shard, which may run for several shards at once.
bool staging_swap_in(const std::string& staging, const std::string& folder,
                     const std::vector<std::string>& moved, const std::vector<std::string>& removed,
                     std::string* which, std::string* why);
// Removes the regular files of shard k of staging (after a swap, the second
// names of the files moved in).
void staging_clear_shard(const std::string& staging, int k);
// Removes staging and what it holds (its shards with their files).
void staging_remove(const std::string& staging);

// Writes all of the bytes to fd, taking up short and interrupted writes.
bool write_all(int fd, const void* data, std::size_t size);

// Called after a command: a write or close of standard output that failed is
// reported on standard error and turns status 0 into 1.
int finish_standard_output(int status);
// For commands that report a failed standard output themselves (raw): the
// final check then says nothing more.
void standard_output_failure_reported();

}  // namespace tw::tool
