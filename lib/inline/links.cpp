// Links, images and footnote references: the bracketed label, the inline
// target with its title and image size, the reference forms looked up in
// the context's table, the link-kind table with its pseudo-protocols, URL
// escaping and the caller's link hooks.
#include <cstddef>
#include <cstring>

#include "core/core.hpp"
#include "inline/memo.hpp"

namespace varnel {
inline namespace v2 {

// One kind of element a link can become.
struct LinkKind {
    const char* target_prefix; // selects a pseudo-protocol; null for images and plain links
    int prefix_length;
    const char* link_prefix; // null: the raw kind, which writes its value alone
    const char* link_suffix;
    bool sized;
    const char* text_prefix;
    const char* text_suffix;
    FlagWord kind_flags; // refuse the kind when set; added when the label is rendered
    bool url_target;     // the target is a URL (else attribute text)
};

namespace {

constexpr LinkKind IMAGE_KIND{nullptr,   0,       "<img src=\"",      "\"", true,
                              " alt=\"", "\" />", NO_IMAGE | TAGTEXT, true};
constexpr LinkKind PLAIN_LINK_KIND{nullptr, 0, "<a href=\"", "\"", false, ">", "</a>", NO_LINKS, true};
constexpr LinkKind PSEUDO_KINDS[] = {
    {"id:", 3, "<span id=\"", "\"", false, ">", "</span>", 0, false},
    {"raw:", 4, nullptr, nullptr, false, nullptr, nullptr, NO_HTML, false},
    {"lang:", 5, "<span lang=\"", "\"", false, ">", "</span>", 0, false},
    {"abbr:", 5, "<abbr title=\"", "\"", false, ">", "</abbr>", 0, false},
    {"class:", 6, "<span class=\"", "\"", false, ">", "</span>", 0, false},
};

struct Protocol {
    const char* name;
    int length;
};
constexpr Protocol PROTOCOLS[] = {{"https:", 6}, {"http:", 5}, {"news:", 5}, {"ftp:", 4}};

// A resolved link, viewed in place: in the input for the inline form, in
// the table's Reference for the reference forms.
struct LinkTarget {
    bool exists = false; // a definition may store no link at all (a footnote)
    const char* link = "";
    int link_size = 0;
    bool has_title = false; // a lone quote gives a present, empty title
    const char* title = "";
    int title_size = 0;
    int width = 0;
    int height = 0;
};

int byte_at(const InlineContext* ctx, int k) {
    if (k < 0 || k >= ctx->input.size)
        return NO_CHAR;
    return static_cast<unsigned char>(ctx->input.text[k]);
}

// A position is a token start for every scan when no backslash precedes it.
bool aligned(const InlineContext* ctx, int q) {
    return q <= 0 || q > ctx->input.size || ctx->input.text[q - 1] != '\\';
}

// ---------------------------------------------------------------- searches

int step_nonspace(InlineContext* ctx, int k) { return ch_space(byte_at(ctx, k)) ? k + 1 : -1; }
constexpr bool plain_nonspace(int c) { return ch_space(c); }

// First byte at or after k that is not white space; the text's size if none.
int next_nonspace(InlineContext* ctx, int k) {
    if (k >= ctx->input.size)
        return k;
    int found = memo_find<step_nonspace, plain_nonspace>(ctx, SLOT_NONSPACE, k, true);
    return found < 0 ? ctx->input.size : found;
}

template <char Quote> constexpr bool plain_title(int c) { return c != static_cast<unsigned char>(Quote); }

template <char Quote> int step_title(InlineContext* ctx, int k) {
    if (ctx->input.text[k] == Quote && byte_at(ctx, next_nonspace(ctx, k + 1)) == ')')
        return -1;
    return k + 1;
}

// The quote that closes a title opened at k (the opening quote itself
// included), or -1.
int title_close(InlineContext* ctx, int k, int quote) {
    if (quote == '"')
        return memo_find<step_title<'"'>, plain_title<'"'>>(ctx, SLOT_TITLE_DOUBLE, k, true);
    return memo_find<step_title<'\''>, plain_title<'\''>>(ctx, SLOT_TITLE_SINGLE, k, true);
}

// Title opened by the quote at k: fills the target and returns the index of
// the ")" after it, or -1.
int read_title(InlineContext* ctx, int k, LinkTarget* t) {
    int quote = byte_at(ctx, k);
    int j = title_close(ctx, k, quote);
    if (j < 0)
        return -1;
    // The quote that opened the title may close it too: that title has no
    // bytes yet is present, while a pair of quotes gives a title of size 0.
    t->has_title = j != k + 1;
    t->title = ctx->input.text + k + 1;
    t->title_size = j > k ? j - k - 1 : 0;
    return next_nonspace(ctx, j + 1);
}

// Image size "=WxH" at k, after white space, followed by ")" or a title.
// Returns the index of the ")" that ends the target, or -1.
int read_image_size(InlineContext* ctx, int k, LinkTarget* t) {
    if (!ch_space(byte_at(ctx, k - 1)))
        return -1;
    int i = k + 1;
    int width = read_decimal(ctx->input.text, &i, ctx->input.size);
    if (byte_at(ctx, i) != 'x')
        return -1;
    ++i;
    int height = read_decimal(ctx->input.text, &i, ctx->input.size);
    i = next_nonspace(ctx, i);
    int c = byte_at(ctx, i);
    int paren = -1;
    if (c == ')') {
        paren = i;
    } else if (c == '"' || c == '\'') {
        LinkTarget probe = *t;
        paren = read_title(ctx, i, &probe);
        if (paren >= 0)
            *t = probe;
    }
    if (paren >= 0) {
        t->width = width;
        t->height = height;
    }
    return paren;
}

template <bool Image> constexpr bool plain_target(int c) {
    return c != ')' && c != '"' && c != '\'' && c != '\\' && !(Image && c == '=');
}

template <bool Image> int step_target(InlineContext* ctx, int k) {
    int c = byte_at(ctx, k);
    if (c == ')')
        return -1;
    if (c == '"' || c == '\'')
        return title_close(ctx, k, c) >= 0 ? -1 : k + 1;
    if (Image && c == '=') {
        LinkTarget probe;
        return read_image_size(ctx, k, &probe) >= 0 ? -1 : k + 1;
    }
    if (c == '\\' && ch_punct(byte_at(ctx, k + 1)))
        return k + 2;
    return k + 1;
}

constexpr bool plain_angle_target(int c) { return c != '>' && c != '\\'; }

int step_angle_target(InlineContext* ctx, int k) {
    int c = byte_at(ctx, k);
    if (c == '>')
        return -1;
    if (c == '\\' && ch_punct(byte_at(ctx, k + 1)))
        return k + 2;
    return k + 1;
}

// Skips white space at the cursor; returns the next unread character.
int inline_skip_space(InlineContext* ctx) {
    if (ctx->pos < ctx->input.size)
        ctx->pos = next_nonspace(ctx, ctx->pos);
    return inline_peek(ctx, 1);
}

// Target in angle brackets, cursor just after "<".
bool inline_angle_target(InlineContext* ctx, bool is_image, LinkTarget* t) {
    int start = ctx->pos;
    int gt =
        memo_find<step_angle_target, plain_angle_target>(ctx, SLOT_ANGLE_TARGET, start, aligned(ctx, start));
    if (gt < 0)
        return false;
    ctx->pos = gt + 1;
    int c = inline_skip_space(ctx);
    int paren = -1;
    if (c == '"' || c == '\'')
        paren = read_title(ctx, ctx->pos, t);
    else if (is_image && c == '=')
        paren = read_image_size(ctx, ctx->pos, t);
    else if (c == ')')
        paren = ctx->pos;
    if (paren < 0)
        return false;
    ctx->pos = paren + 1;
    t->exists = true;
    t->link = ctx->input.text + start;
    t->link_size = trim_bytes(SPACE_BYTES, t->link, 0, gt - start);
    return true;
}

// Inline target, cursor just after "(".
bool inline_target(InlineContext* ctx, bool is_image, LinkTarget* t) {
    int c = inline_skip_space(ctx);
    if (c == NO_CHAR)
        return false;
    bool opened_by_angle = false;
    if (c == '<') {
        inline_shift(ctx, 1);
        if (!(ctx->flags & VNL_1_COMPAT))
            return inline_angle_target(ctx, is_image, t);
        opened_by_angle = true;
    }
    int start = ctx->pos;
    MemoSlot slot = is_image ? SLOT_TARGET_IMAGE : SLOT_TARGET_LINK;
    int end = is_image
                  ? memo_find<step_target<true>, plain_target<true>>(ctx, slot, start, aligned(ctx, start))
                  : memo_find<step_target<false>, plain_target<false>>(ctx, slot, start, aligned(ctx, start));
    if (end < 0)
        return false;
    int c_end = byte_at(ctx, end);
    int paren = end;
    if (c_end == '"' || c_end == '\'')
        paren = read_title(ctx, end, t);
    else if (c_end == '=')
        paren = read_image_size(ctx, end, t);
    if (paren < 0)
        return false; // not reached: the search proved the construct
    ctx->pos = paren + 1;
    t->exists = true;
    t->link = ctx->input.text + start;
    int n = trim_bytes(SPACE_BYTES, t->link, 0, end - start);
    if (opened_by_angle && n > 0 && t->link[n - 1] == '>')
        --n;
    t->link_size = n;
    return true;
}

// Bracketed label, cursor just after "[".
bool inline_label(InlineContext* ctx, const char** text, int* size) {
    int start = ctx->pos;
    int n = inline_balanced(ctx, '[', ']');
    if (n < 0)
        return false;
    *text = ctx->input.text + start;
    *size = n;
    return true;
}

Reference* ref_lookup(InlineContext* ctx, const char* tag, int size) {
    ReferenceTable* table = ctx->refs;
    if (!table || table->count == 0)
        return nullptr;
    // Bisection as bsearch probes (so that of equal names the same one is
    // found), with the sizes compared here: the reference order puts
    // shorter names first, and most probes differ in size.
    const TextBuffer key{const_cast<char*>(tag), size, 0};
    std::size_t lo = 0, hi = static_cast<std::size_t>(table->count);
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        Reference* ref = &table->items[mid];
        const int order = size != ref->tag.size ? size - ref->tag.size : ref_compare(&key, &ref->tag);
        if (order < 0)
            hi = mid;
        else if (order > 0)
            lo = mid + 1;
        else
            return ref;
    }
    return nullptr;
}

LinkTarget target_of(const Reference& ref) {
    LinkTarget t;
    t.exists = ref.link.text != nullptr;
    if (t.exists) {
        t.link = ref.link.text;
        t.link_size = ref.link.size;
    }
    t.has_title = ref.title.size != 0;
    if (t.has_title) {
        t.title = ref.title.text;
        t.title_size = ref.title.size;
    }
    t.width = ref.width;
    t.height = ref.height;
    return t;
}

const LinkKind* inline_pseudo_protocol(const char* text, int n) {
    for (const LinkKind& kind : PSEUDO_KINDS)
        if (n > kind.prefix_length && inline_starts_nocase(text, n, kind.target_prefix, kind.prefix_length))
            return &kind;
    return nullptr;
}

bool inline_link_write(InlineContext* ctx, const char* label, int label_size, bool is_image,
                       const LinkTarget& t) {
    const LinkKind* kind = &IMAGE_KIND;
    if (!is_image) {
        kind = inline_pseudo_protocol(t.link, t.link_size);
        if (kind) {
            if (ctx->flags & (SAFELINK | NO_EXT))
                return false;
        } else {
            kind = &PLAIN_LINK_KIND;
            if ((ctx->flags & SAFELINK) && t.exists && !(t.link_size > 0 && t.link[0] == '/') &&
                !inline_has_protocol(t.link, t.link_size))
                return false;
        }
    }
    if (ctx->flags & kind->kind_flags)
        return false;
    if (ctx->flags & TEXT_ONLY) {
        inline_render(label, label_size, kind->kind_flags, ctx, nullptr);
        return true;
    }
    if (!kind->link_prefix) { // raw: the value alone
        inline_write_raw(t.link + kind->prefix_length, t.link_size - kind->prefix_length, ctx);
        return true;
    }
    inline_link_open(ctx, kind, t.link, t.link_size);
    if (kind->sized) {
        if (t.height)
            inline_printf(ctx, " height=\"%d\"", t.height);
        if (t.width)
            inline_printf(ctx, " width=\"%d\"", t.width);
    }
    if (t.has_title) {
        inline_puts(" title=\"", ctx);
        inline_render(t.title, t.title_size, TAGTEXT, ctx, nullptr);
        inline_putc('"', ctx);
    }
    inline_puts(kind->text_prefix, ctx);
    inline_render(label, label_size, kind->kind_flags, ctx, nullptr);
    inline_puts(kind->text_suffix, ctx);
    return true;
}

const char* inline_note_prefix(const InlineContext* ctx) {
    return ctx->note_prefix ? ctx->note_prefix : "fn";
}

bool inline_note_ref(InlineContext* ctx, const char* label, int label_size, Reference* ref) {
    if (ref->flags & REF_NOTE_USED)
        return false;
    if (ctx->flags & TEXT_ONLY) {
        inline_render(label, label_size, NO_LINKS, ctx, nullptr);
        return true;
    }
    ref->flags |= REF_NOTE_USED;
    ref->note_number = ++ctx->note_count;
    const char* prefix = inline_note_prefix(ctx);
    int n = ref->note_number;
    inline_printf(ctx, "<sup id=\"%sref:%d\"><a href=\"#%s:%d\" rel=\"footnote\">%d</a></sup>", prefix, n,
                  prefix, n, n);
    return true;
}

} // namespace

// ---------------------------------------------------------------- shared

int inline_balanced(InlineContext* ctx, int open, int close) {
    int start = ctx->pos;
    int end = memo_balanced_close(ctx, start, open, close);
    if (end < 0) {
        if (ctx->pos < ctx->input.size)
            ctx->pos = ctx->input.size;
        return -1;
    }
    ctx->pos = end + 1;
    return end - start;
}

bool inline_has_protocol(const char* text, int n) {
    for (const Protocol& p : PROTOCOLS)
        if (inline_starts_nocase(text, n, p.name, p.length))
            return true;
    return false;
}

namespace {

// Bytes inline_put_url writes as they are (white space too when allowed):
// runs of them go out in one write.
constexpr bool url_plain(int c, bool spaces) {
    if (c == '\\' || c == '&' || c == '<' || c == '"')
        return false;
    return ch_alnum(c) || ch_punct(c) || (spaces && ch_space(c));
}

constexpr ByteClass URL_PLAIN = byte_class([](int c) { return url_plain(c, false); });
constexpr ByteClass URL_PLAIN_SPACES = byte_class([](int c) { return url_plain(c, true); });

} // namespace

void inline_put_url(const char* text, int n, InlineContext* ctx, bool spaces_allowed) {
    const ByteClass& plain = spaces_allowed ? URL_PLAIN_SPACES : URL_PLAIN;
    for (int i = 0; i < n; ++i) {
        const int run = skip_bytes_wide(plain, text, i, n); // URLs are mostly plain
        if (run > i) {
            inline_write(text + i, run - i, ctx);
            i = run - 1;
            continue;
        }
        int c = static_cast<unsigned char>(text[i]);
        if (c == '\\' && i + 1 < n) {
            c = static_cast<unsigned char>(text[++i]);
            if (!ch_punct(c) && !ch_space(c))
                inline_putc('\\', ctx);
        }
        if (c == '&')
            inline_puts("&amp;", ctx);
        else if (c == '<')
            inline_puts("&lt;", ctx);
        else if (c == '"')
            inline_puts("%22", ctx);
        else if (ch_alnum(c) || ch_punct(c) || (spaces_allowed && ch_space(c)))
            inline_putc(c, ctx);
        else if (c == LINE_BREAK_MARK)
            inline_puts("  ", ctx);
        else {
            constexpr char HEX[] = "0123456789ABCDEF";
            const char escape[3] = {'%', HEX[c >> 4], HEX[c & 15]};
            inline_write(escape, 3, ctx);
        }
    }
}

void inline_write_raw(const char* text, int n, InlineContext* ctx) {
    // The bytes between line-break marks go out in one write each.
    while (n > 0) {
        const void* mark = std::memchr(text, LINE_BREAK_MARK, static_cast<std::size_t>(n));
        const int run = mark ? static_cast<int>(static_cast<const char*>(mark) - text) : n;
        inline_write(text, run, ctx);
        if (run == n)
            return;
        inline_puts("  ", ctx);
        text += run + 1;
        n -= run + 1;
    }
}

const LinkKind* inline_plain_link_kind() { return &PLAIN_LINK_KIND; }

namespace {

// A text a link hook returned: handed back to the free hook on every way
// out, a failure to write it included.
class HookText {
  public:
    HookText(char* text, const LinkHooks* hooks) : text_(text), hooks_(hooks) {}
    ~HookText() {
        if (text_ && hooks_->free_hook)
            hooks_->free_hook(text_, hooks_->hook_data);
    }
    HookText(const HookText&) = delete;
    HookText& operator=(const HookText&) = delete;
    const char* get() const { return text_; }

  private:
    char* text_;
    const LinkHooks* hooks_;
};

} // namespace

void inline_link_open(InlineContext* ctx, const LinkKind* kind, const char* target, int size) {
    if (ctx->flags & TEXT_ONLY)
        return;
    if (!target) {
        target = "";
        size = 0;
    }
    LinkHooks* hooks = ctx->hooks;
    inline_puts(kind->link_prefix, ctx);
    if (kind->url_target) {
        const HookText replaced(
            hooks && hooks->url_hook ? hooks->url_hook(target, size, hooks->hook_data) : nullptr, hooks);
        if (replaced.get()) {
            inline_put_url(replaced.get(), static_cast<int>(std::strlen(replaced.get())), ctx, false);
        } else {
            inline_put_url(target + kind->prefix_length, size - kind->prefix_length, ctx, false);
        }
    } else {
        inline_render(target + kind->prefix_length, size - kind->prefix_length, TAGTEXT, ctx, nullptr);
    }
    inline_puts(kind->link_suffix, ctx);
    if (hooks && hooks->attribute_hook) {
        const HookText extra(hooks->attribute_hook(target, size, hooks->hook_data), hooks);
        if (extra.get()) {
            inline_putc(' ', ctx);
            inline_puts(extra.get(), ctx);
        }
    }
}

bool inline_link(InlineContext* ctx, bool is_image) {
    const int start = ctx->pos;
    const char* label = nullptr;
    int label_size = 0;
    bool done = false;
    if (inline_label(ctx, &label, &label_size)) {
        if (inline_peek(ctx, 1) == '(') {
            inline_shift(ctx, 1);
            LinkTarget t;
            if (inline_target(ctx, is_image, &t))
                done = inline_link_write(ctx, label, label_size, is_image, t);
        } else {
            const int mark = ctx->pos;
            const char* tag = nullptr;
            int tag_size = 0;
            bool usable = false;
            bool note = false;
            if (ch_space(inline_peek(ctx, 1)))
                inline_shift(ctx, 1);
            if (inline_peek(ctx, 1) == '[') {
                inline_shift(ctx, 1);
                usable = inline_label(ctx, &tag, &tag_size);
            } else {
                ctx->pos = mark;
                usable = !(ctx->flags & VNL_1_COMPAT);
                note = (ctx->flags & FOOTNOTE) && !is_image && label_size > 0 && label[0] == '^';
            }
            if (usable) {
                if (tag_size == 0) {
                    tag = label;
                    tag_size = label_size;
                }
                if (Reference* ref = ref_lookup(ctx, tag, tag_size))
                    done = note ? inline_note_ref(ctx, label, label_size, ref)
                                : inline_link_write(ctx, label, label_size, is_image, target_of(*ref));
            }
        }
    }
    if (!done)
        ctx->pos = start;
    return done;
}

} // namespace v2
} // namespace varnel
