#include <cstdio>

#include "platform/shown_names.h"
#include "tool.h"

namespace tw::tool {

std::string printable_name(const std::string& name) {
    std::string out(name.size() * ESCAPE_GROWTH + 1, '\0');
    out.resize(escape_name(name.c_str(), out.data(), out.size()));
    return out;
}

void report(const std::string& file, const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "tarnwick-tool: %s: %s\n", printable_name(file).c_str(), text.c_str());
}

int usage_error(const std::string& command, const std::string& text) {
    const std::string who = command.empty() ? "tarnwick-tool" : "tarnwick-tool " + command;
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", who.c_str(), text.c_str(), who.c_str());
    return EXIT_USAGE;
}

// known holds plain flags ("--json") and options that take a value, written
// with a trailing '=' ("--files-from="). Parsed options are kept as "--name"
// or "--name=value".
bool parse_args(const std::string& command, const Args& args, const std::vector<std::string>& known,
                ParsedArgs& out) {
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options_done || a.size() < 2 || a[0] != '-') {
            out.operands.push_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        const std::size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        bool matched = false;
        for (const std::string& k : known) {
            const bool takes_value = !k.empty() && k.back() == '=';
            const std::string kname = takes_value ? k.substr(0, k.size() - 1) : k;
            if (kname != name) continue;
            matched = true;
            if (!takes_value) {
                if (eq != std::string::npos) {
                    usage_error(command, "option " + name + " takes no value");
                    return false;
                }
                out.options.push_back(name);
            } else if (eq != std::string::npos) {
                out.options.push_back(a);
            } else if (i + 1 < args.size()) {
                out.options.push_back(name + "=" + args[++i]);
            } else {
                usage_error(command, "option " + name + " needs a value");
                return false;
            }
            break;
        }
        if (!matched) {
            usage_error(command, "unknown option " + printable_name(a));
            return false;
        }
    }
    return true;
}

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
        if (o == option || o.rfind(option + "=", 0) == 0) return true;
    }
    return false;
}

std::string option_value(const ParsedArgs& parsed, const std::string& option) {
    std::string value;
    for (const std::string& o : parsed.options) {
        if (o.rfind(option + "=", 0) == 0) value = o.substr(option.size() + 1);
    }
    return value;
}

bool parse_jobs(const std::string& text, int* jobs) {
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
        } else if (const std::size_t n = c >= 0x80 ? tw::utf8_length(text.data(), text.size(), i) : 0; n != 0) {
            out.append(text, i, n);
            i += n;
            continue;
        } else {
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        }
        ++i;
    }
    out += '"';
    return out;
}

}  // namespace tw::tool
