// The list of file names from the command line, in command-line order.
#pragma once

namespace tw {

struct NameNode {
    NameNode* next;
    char* name;
};

extern NameNode* name_list;

void add_name(const char* text);
char* copy_name(const char* text);
void reverse_names();

}  // namespace tw
