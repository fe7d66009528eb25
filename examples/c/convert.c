/* Converts a Markdown file to an HTML fragment on standard output with the
 * C interface, rewriting links for publication under a base URL:
 *
 *   - relative targets ("guide.md", "/about") are made absolute against the
 *     base URL, for links and images alike (the URL hook);
 *   - links to other sites get rel="nofollow" (the attribute hook).
 *
 *   convert-c https://example.org/docs/ notes.md > notes.html
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <varnel/varnel.h>

#define REL_NOFOLLOW "rel=\"nofollow\""

struct site {
    const char* base;  /* "https://example.org/docs/" */
    size_t origin_len; /* "https://example.org" */
    size_t dir_len;    /* "https://example.org/docs/" */
};

static int is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

/* "scheme:" before any '/', '?' or '#' (RFC 3986 scheme characters). */
static int has_scheme(const char* text, int size) {
    int i;
    if (size == 0 || !is_alpha(text[0]))
        return 0;
    for (i = 1; i < size; i++) {
        char c = text[i];
        if (c == ':')
            return 1;
        if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return 0;
    }
    return 0;
}

static int starts_with(const char* text, int size, const char* prefix) {
    size_t n = strlen(prefix);
    return (size_t)size >= n && memcmp(text, prefix, n) == 0;
}

static char* joined(const char* head, size_t head_len, const char* tail, int tail_len) {
    char* s = malloc(head_len + (size_t)tail_len + 1);
    if (!s)
        return NULL; /* NULL leaves the target as written */
    memcpy(s, head, head_len);
    memcpy(s + head_len, tail, (size_t)tail_len);
    s[head_len + (size_t)tail_len] = '\0';
    return s;
}

/* The target is not NUL-terminated: only `size` bytes are ours to read. */
static char* absolute_url(const char* text, int size, void* data) {
    const struct site* site = data;
    if (size == 0 || text[0] == '#' || has_scheme(text, size) || starts_with(text, size, "//"))
        return NULL;
    if (text[0] == '/')
        return joined(site->base, site->origin_len, text, size);
    return joined(site->base, site->dir_len, text, size);
}

static int is_image_file(const char* text, int size) {
    static const char* const kinds[] = {".png", ".jpg", ".jpeg", ".gif", ".svg", ".webp"};
    size_t i;
    for (i = 0; i < sizeof kinds / sizeof kinds[0]; i++) {
        size_t n = strlen(kinds[i]);
        if ((size_t)size >= n && memcmp(text + size - n, kinds[i], n) == 0)
            return 1;
    }
    return 0;
}

/* Called with the target as written, before the URL hook's rewriting, for
 * every link-like element.  It cannot tell a link from an image, so image
 * files are left alone (rel is not an attribute of img). */
static char* nofollow_elsewhere(const char* text, int size, void* data) {
    const struct site* site = data;
    if (!starts_with(text, size, "http://") && !starts_with(text, size, "https://"))
        return NULL;
    if ((size_t)size >= site->origin_len && memcmp(text, site->base, site->origin_len) == 0 &&
        ((size_t)size == site->origin_len || text[site->origin_len] == '/'))
        return NULL; /* our own site, written out in full */
    if (is_image_file(text, size))
        return NULL;
    return joined(REL_NOFOLLOW, strlen(REL_NOFOLLOW), "", 0);
}

static void release_text(char* text, void* data) {
    (void)data;
    free(text);
}

static struct site site_of(const char* base) {
    struct site site;
    const char* host = strstr(base, "://");
    const char* path = host ? strchr(host + 3, '/') : NULL;
    const char* last = strrchr(base, '/');
    site.base = base;
    site.origin_len = path ? (size_t)(path - base) : strlen(base);
    /* the directory part ends after the last '/', or the base is a bare host */
    site.dir_len = (path && last >= path) ? (size_t)(last - base) + 1 : strlen(base);
    return site;
}

int main(int argc, char** argv) {
    struct site site;
    varnel_document* doc;
    FILE* in;
    int status;

    if (argc != 3) {
        fprintf(stderr, "usage: %s base-url file.md\n", argv[0]);
        return 2;
    }
    /* A bare host ("https://example.org") takes a '/' so that joining works. */
    site = site_of(argv[1]);
    if (site.dir_len == strlen(argv[1]) && argv[1][site.dir_len - 1] != '/') {
        char* with_slash = joined(argv[1], strlen(argv[1]), "/", 1);
        if (!with_slash)
            return 1;
        site = site_of(with_slash); /* kept until exit */
    }

    in = fopen(argv[2], "rb");
    if (!in) {
        perror(argv[2]);
        return 1;
    }
    doc = varnel_read_stream(in, 0);
    fclose(in);
    if (!doc) {
        fprintf(stderr, "%s: cannot read\n", argv[2]);
        return 1;
    }

    varnel_set_hook_data(doc, &site);
    varnel_set_url_hook(doc, absolute_url);
    varnel_set_attribute_hook(doc, nofollow_elsewhere);
    varnel_set_free_hook(doc, release_text);

    /* Compiles, writes the body and releases the document.  -1: a write
     * failed (a full disk, a closed pipe), and the document is still ours. */
    status = varnel_convert(doc, stdout, VARNEL_AUTOLINK | VARNEL_FOOTNOTE);
    if (status != 0) {
        perror("writing the page");
        varnel_release(doc);
        return 1;
    }
    return 0;
}
