// File names that could drive a terminal or forge a report line, and how
// every message of both programs shows them: control characters as
// `ls --quoting-style=escape` writes them, every other byte as it is.
#pragma once

#include <string>
#include <vector>

namespace tw::test {

struct HostileName {
    const char* what;
    std::string name;   // the leaf name, put in a folder by the test
    std::string shown;  // the same as a message shows it
};

inline std::vector<HostileName> hostile_names() {
    return {
        {"escape sequence setting the title", "t\033]0;owned\007.fli", "t\\033]0;owned\\a.fli"},
        {"clear screen", "c\033[2J\033[H.fli", "c\\033[2J\\033[H.fli"},
        {"forged report line", "x\n1 ok, 0 damaged, 0 refused", "x\\n1 ok, 0 damaged, 0 refused"},
        {"carriage return over the line", "a\rb.fli", "a\\rb.fli"},
        {"tab, backspace, form feed, delete", "t\tb\bf\fd\x7f", "t\\tb\\bf\\fd\\177"},
        {"C1 control in UTF-8",
         "c\xc2\x9b"
         "2J.fli",
         "c\\302\\233"
         "2J.fli"},
        {"C1 control as a lone byte",
         "l\x9b"
         "2J.fli",
         "l\\233"
         "2J.fli"},
        {"plain UTF-8 stays", "caf\xc3\xa9 \xe2\x98\x83.fli", "caf\xc3\xa9 \xe2\x98\x83.fli"},
        {"Latin-1 byte stays", "caf\xe9.fli", "caf\xe9.fli"},
        {"spaces, backslash and percent stay", "a b\\c%s.fli", "a b\\c%s.fli"},
    };
}

}  // namespace tw::test
