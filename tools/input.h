// "-" as an input, and inputs that are streams (a named pipe): copied once,
// since a pipe cannot seek and every command reads an animation more than
// once over.
//
// The copy is a file of its own that is in no folder: unnamed in the
// temporary folder ($TMPDIR, else /tmp, else /var/tmp), or named there and
// removed at once (in memory only where no such folder takes a file), so
// that what it holds is on disk, in no process's memory, and is gone when the
// command ends, however it ends.
//
// A stream is judged as it comes: once its first 128 bytes are in, a header
// that is no FLIC header, or an FLC header that is refused, ends the reading
// (the bytes are handed on and the file refused as any other). Then its
// record headers are tested as they come, as a reader tests them: at the
// first that no reader passes (damage, or the end of the records after the
// ring frame) the copy goes on for 1 MiB more (less where the header's
// records could end sooner) and ends there, the rest never read. And the bytes kept never exceed what the
// header's frame count and the largest record the format allows can address; a stream that goes on past that
// is refused. Endless input never grows without bound.
#pragma once

#include <cstdint>
#include <string>

#include "shared/scan.h"

namespace tw::tool {

// The most bytes an animation whose header starts with these 128 bytes can
// hold: the header, the records before the first frame (FLC), and the
// pictures and the ring frame at the largest size a record may have.
std::uint64_t addressable_bytes(const std::uint8_t* header);

// Nanoseconds of CLOCK_MONOTONIC, for the deadlines below.
std::int64_t monotonic_ns();

// How the reading of a stream given a deadline ended: cut by the deadline or
// not, and then the file offset from which a record may be cut short by it
// rather than by the stream (none when the reading had reached the end of
// the records already).
struct StreamCopy {
    bool cut = false;
    std::uint64_t cut_at = ~std::uint64_t{0};
};

// A name the file services can open for what came on standard input, or an
// empty string with the reason in *why. The first call reads standard input
// to its end (or, given a deadline in monotonic_ns, until then, *cut telling
// how it ended); later calls give the same copy.
std::string standard_input_copy(std::string* why, std::int64_t deadline = 0, StreamCopy* cut = nullptr);

// The name to open for an operand: the copy of standard input for "-", a copy
// of a named pipe's stream for one, the operand itself otherwise. Empty with
// *why when the input cannot be read: standard input or the pipe failed or
// ran past what its header addresses, a named pipe without a writer (never
// waited for), or a device, which is no animation file. A deadline and cut as
// for standard_input_copy.
std::string input_name(const std::string& operand, std::string* why, std::int64_t deadline = 0,
                       StreamCopy* cut = nullptr);

// scan_open of the file an operand names, "-" through the copy of standard
// input; the scan's path is the operand. A standard input that cannot be read
// refuses the file. A deadline and cut as for standard_input_copy.
bool open_input(Scan& scan, const std::string& operand, std::int64_t deadline = 0, StreamCopy* cut = nullptr);

}  // namespace tw::tool
