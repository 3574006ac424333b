/*
 * Collects the file names as heap copies in a linked list; add_name pushes at the head, so
 * reverse_names must run once after the last name to give the order they came in.
 */
#include "driver/names.h"

#include <cstring>

#include "driver/stop.h"

namespace tw {

NameNode* name_list = nullptr;

char* copy_name(const char* text) {
    const std::size_t length = std::strlen(text);
    // One byte more for the terminating zero, which memcpy copies too.
    auto* copy = static_cast<char*>(alloc_or_stop(length + 1));
    std::memcpy(copy, text, length + 1);
    return copy;
}

void add_name(const char* text) {
    auto* node = static_cast<NameNode*>(alloc_or_stop(sizeof(NameNode)));
    node->name = copy_name(text);
    node->next = name_list;
    name_list = node;
}

void reverse_names() {
    NameNode* previous = nullptr;
    NameNode* node = name_list;
    while (node != nullptr) {
        NameNode* following = node->next;
        node->next = previous;
        previous = node;
        node = following;
    }
    name_list = previous;
}

}  // namespace tw
