/*
 * Turns a command line into options and operands, checks numeric values, and makes names and texts
 * fit for a terminal or for JSON. A command calls parse_command, which runs parse_args over the
 * arguments and fills a ParsedArgs; has_option and option_value then search the strings kept
 * there, so parsing has to come first. Mistakes in the arguments go through usage_error, which
 * returns the exit status to end with, while report tells of trouble with one file.
 */
#include <cstdio>

#include "platform/shown_names.h"
#include "progress.h"
#include "shared/scan.h"
#include "tool.h"

namespace tw::tool {

std::string printable_name(const std::string& name) {
    // Leaves room for each byte to grow ESCAPE_GROWTH times, and 1 for the closing NUL; the string
    // is then cut to the length escape_name returns.
    std::string out(name.size() * ESCAPE_GROWTH + 1, '\0');
    out.resize(escape_name(name.c_str(), out.data(), out.size()));
    return out;
}

void report(const std::string& file, const std::string& text) {
    // Standard output may be buffered, so the lines printed so far are flushed first, or this
    // message could show up ahead of them.
    progress_clear_any();
    std::fflush(stdout);
    std::fprintf(stderr, "tarnwick-tool: %s: %s\n", printable_name(file).c_str(), text.c_str());
}

int usage_error(const std::string& command, const std::string& text) {
    const std::string who = command.empty() ? "tarnwick-tool" : "tarnwick-tool " + command;
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", who.c_str(), text.c_str(), who.c_str());
    return EXIT_USAGE;
}

// known holds plain flags ("--json", "-q") and options that take a value,
// written with a trailing '=' ("--files-from=", "-j="). Parsed options are
// kept as "--name" or "--name=value" ("-j=value" for a short one). As with
// getopt: a long option takes its value as "--name=VALUE" or "--name VALUE",
// a short one as "-jVALUE" or "-j VALUE", and short flags may be joined
// ("-qf", "-qj4").
bool parse_args(const std::string& command, const Args& args, const std::vector<std::string>& known,
                ParsedArgs& out) {
    // Whether name is known: takes_value tells whether it takes a value.
    const auto find = [&](const std::string& name, bool* takes_value) {
        for (const std::string& k : known) {
            const bool value = !k.empty() && k.back() == '=';
            if ((value ? k.substr(0, k.size() - 1) : k) == name) {
                *takes_value = value;
                return true;
            }
        }
        return false;
    };
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" is too short to be an option and becomes an operand, which is how standard
        // input is named. Options may also stand after operands, until "--" ends them.
        if (options_done || a.size() < 2 || a[0] != '-') {
            out.operands.push_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        bool takes_value = false;
        if (a[1] == '-') {
            const std::size_t eq = a.find('=');
            const std::string name = a.substr(0, eq);
            if (!find(name, &takes_value)) {
                usage_error(command, "unknown option " + printable_name(a));
                return false;
            }
            if (!takes_value) {
                if (eq != std::string::npos) {
                    usage_error(command, "option " + name + " takes no value");
                    return false;
                }
                out.options.push_back(name);
            } else if (eq != std::string::npos) {
                out.options.push_back(a);
            } else if (i + 1 < args.size()) {
                // The next argument is the value whatever it looks like, even "--quiet"; ++i keeps
                // it from being read again as an option.
                out.options.push_back(name + "=" + args[++i]);
            } else {
                usage_error(command, "option " + name + " needs a value");
                return false;
            }
            continue;
        }
        // Short options, one letter each, joined or not.
        for (std::size_t k = 1; k < a.size(); ++k) {
            // With "-qj4", q is kept as "-q", then j takes the rest and is kept as "-j=4"; the
            // loop ends there, as what follows the letter was its value.
            const std::string name = std::string("-") + a[k];
            if (!find(name, &takes_value)) {
                usage_error(command, "unknown option " + printable_name(k == 1 ? a : name));
                return false;
            }
            if (!takes_value) {
                out.options.push_back(name);
                continue;
            }
            std::string value = a.substr(k + 1);
            if (!value.empty() && value[0] == '=') value.erase(0, 1);  // "-j=4" as before
            // Asks whether the letter was the last, not whether the value is empty: "-j=" keeps
            // its empty value and does not take the next argument.
            if (k + 1 == a.size()) {
                if (i + 1 >= args.size()) {
                    usage_error(command, "option " + name + " needs a value");
                    return false;
                }
                value = args[++i];
            }
            std::string option = name;
            option += '=';
            option += value;
            out.options.push_back(std::move(option));
            break;
        }
    }
    return true;
}

// Gives -1 when the command should go on, otherwise the exit status to end with. Help is looked
// for only after all arguments have parsed, so an unknown option beside --help is still a usage
// error.
int parse_command(const std::string& command, const Args& args, std::vector<std::string> known,
                  const char* help, ParsedArgs& out) {
    known.insert(known.end(), {"--help", "-h"});
    if (!parse_args(command, args, known, out)) return EXIT_USAGE;
    if (has_option(out, "--help") || has_option(out, "-h")) {
        std::fputs(help, stdout);
        return EXIT_ALL_FINE;
    }
    return -1;
}

bool has_option(const ParsedArgs& parsed, const std::string& option) {
    for (const std::string& o : parsed.options) {
        // The '=' is part of the prefix so that a name does not match a longer one that begins
        // with it.
        if (o == option || o.rfind(option + "=", 0) == 0) return true;
    }
    return false;
}

std::string option_value(const ParsedArgs& parsed, const std::string& option) {
    std::string value;
    for (const std::string& o : parsed.options) {
        // A later value replaces an earlier one: "-j 2 -j 8" gives "8". An empty result means
        // either no such option or an empty value.
        if (o.rfind(option + "=", 0) == 0) value = o.substr(option.size() + 1);
    }
    return value;
}

bool parse_jobs(const std::string& text, int* jobs) {
    // At most 6 characters keeps the sum at 999999 or less, so n cannot overflow. *jobs is written
    // only on success, and the caller's default survives a refusal.
    if (text.empty() || text.size() > 6) return false;
    int n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n < 1) return false;
    *jobs = n;
    return true;
}

bool parse_palette_index(const std::string& text, int* index) {
    // Three digits reach 999 at most, and the test below cuts that to 0 to 255; unlike parse_jobs,
    // 0 is accepted.
    if (text.empty() || text.size() > 3) return false;
    int n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n > 255) return false;
    *index = n;
    return true;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        char esc[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (c < 0x80) {
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else if (const std::size_t n = tw::utf8_length(text.data(), text.size(), i); n != 0) {
            // A character that acts unseen on a terminal as an escape, the
            // same character to a reader; every other as its bytes.
            const std::uint32_t cp = tw::utf8_code_point(text.data() + i, n);
            if (tw::is_hidden_control(cp)) {
                std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(cp));
                out += esc;
            } else {
                out.append(text, i, n);
            }
            i += n;
            continue;
        } else {
            out += "\xEF\xBF\xBD";  // U+FFFD: json_bytes keeps the byte
        }
        ++i;
    }
    out += '"';
    return out;
}

std::string json_bytes(const std::string& name) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        // '%' is escaped too, as "%25", so that each '%' in the result starts an escape and the
        // bytes can be had back: 0xE9 becomes "%E9". Quotes and backslashes pass, for json_string
        // to escape.
        if (c >= 0x20 && c < 0x7F && c != '%') {
            escaped += ch;
        } else {
            escaped += '%';
            escaped += HEX[c >> 4];
            escaped += HEX[c & 15];
        }
    }
    return json_string(escaped);
}

// On false, *status holds the exit status and *choice is left as it was; on true, only *choice is
// written.
bool delay_option(const std::string& command, const ParsedArgs& parsed, DelayChoice* choice, int* status) {
    const bool follow = has_option(parsed, "--delays");
    const bool ignore = has_option(parsed, "--no-delays");
    if (follow && ignore) {
        *status = usage_error(command, "give --delays or --no-delays, not both");
        return false;
    }
    *choice = follow ? DelayChoice::follow : ignore ? DelayChoice::ignore : DelayChoice::automatic;
    return true;
}

}  // namespace tw::tool
