// XML escaping of finished HTML (the CDATA flag): the five XML special
// characters become entities, every other byte passes unchanged.
#include <cstdio>
#include <cstring>

#include "core/core.hpp"
#include "html/html.hpp"

namespace varnel {
inline namespace v2 {

const char* xml_entity_for(int byte) {
    switch (byte) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '\'': return "&apos;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return nullptr;
    }
}

namespace {

const char* entity_of(char c) { return xml_entity_for(static_cast<unsigned char>(c)); }

// Hands `put` the escaped text in pieces: each run of bytes that pass
// unchanged, and the entity of each special character between them.
template <typename Put> void escape_pieces(const char* text, int size, Put put) {
    int run = 0; // start of the bytes not yet handed on
    for (int i = 0; i < size; ++i) {
        const char* entity = entity_of(text[i]);
        if (!entity)
            continue;
        if (i > run)
            put(text + run, i - run);
        put(entity, static_cast<int>(std::strlen(entity)));
        run = i + 1;
    }
    if (size > run)
        put(text + run, size - run);
}

} // namespace

int xml_write_escaped(const char* text, int size, std::FILE* stream) {
    if (!stream)
        return -1;
    if (!text)
        return stream_status(stream, false);
    escape_pieces(text, size, [stream](const char* bytes, int n) {
        std::fwrite(bytes, 1, static_cast<std::size_t>(n), stream);
    });
    return stream_status(stream, false);
}

int xml_escape_copy(const char* text, int size, char** copy) {
    if (!copy)
        return -1;
    TextBuffer out{};
    BufferGuard guard(&out);
    out.text = static_cast<char*>(mem_alloc(200));
    out.capacity = 200;
    if (text)
        escape_pieces(text, size, [&out](const char* bytes, int n) { buf_write(&out, bytes, n); });
    const int n = out.size;
    *copy = guard.hand_out();
    return n;
}

} // namespace v2
} // namespace varnel
