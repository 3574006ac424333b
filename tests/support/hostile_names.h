// File names that could drive a terminal, forge a report line or read other
// than they are, and how every message of both programs shows them: control
// characters, bidirectional controls, line separators and bytes of no UTF-8
// character as `ls --quoting-style=escape` writes them, every other byte as
// it is.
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
        {"Latin-1 byte, no UTF-8", "caf\xe9.fli", "caf\\351.fli"},
        {"UTF-8 cut short", "x\xe2\x98.fli", "x\\342\\230.fli"},
        {"overlong UTF-8 of a slash",
         "a\xc0\xaf"
         "b.fli",
         "a\\300\\257b.fli"},
        {"UTF-8 of a surrogate", "s\xed\xa0\x80.fli", "s\\355\\240\\200.fli"},
        {"right-to-left override reverses the rest", "a\xe2\x80\xaeilf.exe",
         "a\\342\\200\\256"
         "ilf.exe"},
        {"right-to-left isolate and its end", "r\xe2\x81\xa7x\xe2\x81\xa9.fli",
         "r\\342\\201\\247x\\342\\201\\251.fli"},
        {"right-to-left mark and Arabic letter mark", "m\xe2\x80\x8f\xd8\x9c.fli",
         "m\\342\\200\\217\\330\\234.fli"},
        {"line separator",
         "l\xe2\x80\xa8"
         "1 ok.fli",
         "l\\342\\200\\250"
         "1 ok.fli"},
        {"right-to-left letters stay", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d.fli",
         "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d.fli"},
        {"zero-width joiner in an emoji stays", "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb.fli",
         "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb.fli"},
        {"spaces, backslash and percent stay", "a b\\c%s.fli", "a b\\c%s.fli"},
    };
}

}  // namespace tw::test
