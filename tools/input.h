// "-" as an input, and inputs that are streams (a named pipe): read into
// memory once, since a pipe cannot seek and every command reads an animation
// more than once over.
//
// A stream is judged as it comes: once its first 128 bytes are in, a header
// that is no FLIC header ends the reading (the bytes are handed on and the
// file refused as any other), and the bytes kept never exceed what the
// header's frame count and the largest record the format allows can address;
// a stream that goes on past that is refused. Endless input never grows
// without bound.
#pragma once

#include <cstdint>
#include <string>

#include "scan.h"

namespace tw::tool {

// The most bytes an animation whose header starts with these 128 bytes can
// hold: the header, the records before the first frame (FLC), and the
// pictures and the ring frame at the largest size a record may have.
std::uint64_t addressable_bytes(const std::uint8_t* header);

// A name the file services can open for what came on standard input, or an
// empty string with the reason in *why. The first call reads standard input
// to its end; later calls give the same copy.
std::string standard_input_copy(std::string* why);

// The name to open for an operand: the copy of standard input for "-", a copy
// of a named pipe's stream for one, the operand itself otherwise. Empty with
// *why when the input cannot be read: standard input or the pipe failed or
// ran past what its header addresses, a named pipe without a writer (never
// waited for), or a device, which is no animation file.
std::string input_name(const std::string& operand, std::string* why);

// scan_open of the file an operand names, "-" through the copy of standard
// input; the scan's path is the operand. A standard input that cannot be read
// refuses the file.
bool open_input(Scan& scan, const std::string& operand);

}  // namespace tw::tool
