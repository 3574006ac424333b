// "-" as an input: standard input, read whole into memory once, since a pipe
// cannot seek and every command reads an animation more than once over.
#pragma once

#include <string>

#include "scan.h"

namespace tw::tool {

// A name the file services can open for what came on standard input, or an
// empty string with the reason in *why. The first call reads standard input
// to its end; later calls give the same copy.
std::string standard_input_copy(std::string* why);

// The name to open for an operand: the copy of standard input for "-", the
// operand itself otherwise (empty with *why when standard input cannot be read).
std::string input_name(const std::string& operand, std::string* why);

// scan_open of the file an operand names, "-" through the copy of standard
// input; the scan's path is the operand. A standard input that cannot be read
// refuses the file.
bool open_input(Scan& scan, const std::string& operand);

}  // namespace tw::tool
