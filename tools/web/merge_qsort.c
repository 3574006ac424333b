/* qsort for libimagequant in the browser build, whose sources are compiled
 * with qsort named tarnwick_merge_qsort (tools/CMakeLists.txt).
 *
 * Two of libimagequant's comparators (palette entries by popularity, colours
 * by distance) never answer "equal": of two equal keys each is "after" the
 * other. Which of them ends first is then the sort's own choice, and it
 * decides the order of the GIF's colour table. The command line's C library
 * (glibc) sorts with a top-down merge sort; the browser's (musl) with another
 * algorithm, which orders such keys differently, so that a picture whose
 * colours cover equal areas got another table in the page. This is the same
 * merge: the first half is the smaller one, each half is sorted first, and
 * the merge takes from the first half while compare(first, second) <= 0. Same
 * comparisons in the same order, so the same result, ties included. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static void merge_sort(unsigned char* items, unsigned char* spare, size_t count, size_t size,
                       int (*compare)(const void*, const void*)) {
    if (count <= 1) return;
    size_t first_count = count / 2;
    size_t second_count = count - first_count;
    unsigned char* first = items;
    unsigned char* second = items + first_count * size;
    merge_sort(first, spare, first_count, size, compare);
    merge_sort(second, spare, second_count, size, compare);
    unsigned char* to = spare;
    while (first_count > 0 && second_count > 0) {
        if (compare(first, second) <= 0) {
            memcpy(to, first, size);
            first += size;
            --first_count;
        } else {
            memcpy(to, second, size);
            second += size;
            --second_count;
        }
        to += size;
    }
    /* What is left of the second half is in its place already. */
    if (first_count > 0) memcpy(to, first, first_count * size);
    memcpy(items, spare, (count - second_count) * size);
}

void tarnwick_merge_qsort(void* items, size_t count, size_t size, int (*compare)(const void*, const void*)) {
    if (count <= 1 || size == 0) return;
    unsigned char* spare = count <= SIZE_MAX / size ? malloc(count * size) : NULL;
    /* Without the memory for the merge, the C library's own sort, as glibc
     * falls back to its quicksort then. */
    if (spare == NULL) {
        qsort(items, count, size, compare);
        return;
    }
    merge_sort(items, spare, count, size, compare);
    free(spare);
}
