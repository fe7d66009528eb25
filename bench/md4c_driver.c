/* Reference peer for bench/compare.sh: standard input through md4c's HTML
 * renderer (default dialect) to standard output.  The one declaration is
 * written out here because Debian ships the library without its header. */
#include <stdio.h>
#include <stdlib.h>

int md_html(const char* input, unsigned size, void (*out)(const char*, unsigned, void*), void* data,
            unsigned parser_flags, unsigned renderer_flags);

static void write_out(const char* text, unsigned size, void* data) { fwrite(text, 1, size, data); }

int main(void) {
    size_t size = 0, cap = 1 << 20, n;
    char* text = malloc(cap);
    while (text && (n = fread(text + size, 1, cap - size, stdin)) > 0)
        if ((size += n) == cap)
            text = realloc(text, cap *= 2);
    if (!text || md_html(text, (unsigned)size, write_out, stdout, 0, 0) != 0)
        return 1;
    free(text);
    return 0;
}
