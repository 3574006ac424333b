#include <cstdio>

#include "tool.h"

namespace tw::tool {

void report(const std::string& file, const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "tarnwick-tool: %s: %s\n", file.c_str(), text.c_str());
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
            usage_error(command, "unknown option " + a);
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

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0.
std::size_t utf8_length(const std::string& s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    unsigned min = 0;
    unsigned cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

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
        } else if (const std::size_t n = c >= 0x80 ? utf8_length(text, i) : 0; n != 0) {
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
