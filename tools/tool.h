// tarnwick-tool: the commands and what they share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tw {
// How the records' delays time the pictures (shared/scan.h).
enum class DelayChoice : std::uint8_t;
}  // namespace tw

namespace tw::tool {

using Args = std::vector<std::string>;

int run_info(const Args& args);
int run_check(const Args& args);
int run_frames(const Args& args);
int run_gif(const Args& args);
int run_raw(const Args& args);
int run_thumbnail(const Args& args);
int run_make(const Args& args);
int run_sound(const Args& args);
int run_video(const Args& args);

inline constexpr int EXIT_ALL_FINE = 0;
inline constexpr int EXIT_SOME_BAD = 1;
inline constexpr int EXIT_USAGE = 2;

// A file name as messages show it: control characters, the characters that
// reorder a line unseen and bytes of no UTF-8 character escaped as
// `ls --quoting-style=escape` shows them (platform/shown_names.h), every
// other byte as it is.
std::string printable_name(const std::string& name);

// "tarnwick-tool: FILE: text" on standard error, FILE printable.
void report(const std::string& file, const std::string& text);
// "tarnwick-tool COMMAND: text" and a hint to --help on standard error; gives 2.
int usage_error(const std::string& command, const std::string& text);

// Splits a command's arguments into options and operands: "--" ends the
// options, "-" alone is an operand. Gives false (after a usage error message)
// for an option not in known.
struct ParsedArgs {
    std::vector<std::string> options;
    std::vector<std::string> operands;
};
bool parse_args(const std::string& command, const Args& args, const std::vector<std::string>& known,
                ParsedArgs& out);
bool has_option(const ParsedArgs& parsed, const std::string& option);
// parse_args for one command, with --help and -h known to every command: they
// print help. Gives -1 when the command is to run, else the exit status.
int parse_command(const std::string& command, const Args& args, std::vector<std::string> known,
                  const char* help, ParsedArgs& out);
// The value of "--name=VALUE" or of "--name VALUE" (taken by parse_args).
std::string option_value(const ParsedArgs& parsed, const std::string& option);

// --delays or --no-delays, which the commands that time pictures take, into
// *choice (automatic without either); false after a usage error, its status
// in *status, when both are given.
bool delay_option(const std::string& command, const ParsedArgs& parsed, DelayChoice* choice, int* status);
// A number of jobs for -j/--jobs: a whole number of at least 1.
bool parse_jobs(const std::string& text, int* jobs);
// A palette index for --transparent: a whole number from 0 to 255.
bool parse_palette_index(const std::string& text, int* index);

// A string as a JSON string literal, quotes included, always valid UTF-8:
// the characters of the text as they are (the controls, C1 and bidirectional
// ones included, as \u escapes), each byte of no UTF-8 character as U+FFFD.
std::string json_string(const std::string& text);
// A name's bytes as a JSON string literal from which they come back exactly:
// printable ASCII as it is but '%', every other byte and '%' as %XX (two
// upper-case hex digits), as a URL's path escapes them
// (urllib.parse.unquote_to_bytes gives the bytes back).
std::string json_bytes(const std::string& name);

}  // namespace tw::tool
