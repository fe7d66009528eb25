// The parts of varnel's records that callers see: the flag word and its
// constants, the link hook types, the version text, and the Document, which
// callers hold only by pointer (its fields are the library's own).
#pragma once

#include <cstdint>

#include "varnel/version.h"

// The inline namespace carries the major version into every symbol, so that
// a program built against one major version cannot link against another;
// callers write varnel::doc_compile as before.
static_assert(VARNEL_VERSION_MAJOR == 2, "the inline namespace v2 names the major version: rename it");

namespace varnel {
inline namespace v2 {

// ---------------------------------------------------------------- flags

using FlagWord = std::uint32_t;

// The flag constants carry the prefix FLAG_, so that no macro of another
// header (windows.h's STRICT, say) can take their names.  Each is also
// declared by its short name (STRICT, TOC, CDATA, ...), unless a macro of
// that name exists when this header is read, or VARNEL_PREFIXED_FLAGS_ONLY
// is defined: code that includes a header defining TOC writes FLAG_TOC.
inline constexpr FlagWord FLAG_NO_LINKS = 0x00000001;
inline constexpr FlagWord FLAG_NO_IMAGE = 0x00000002;
inline constexpr FlagWord FLAG_NO_PANTS = 0x00000004;
inline constexpr FlagWord FLAG_NO_HTML = 0x00000008;
inline constexpr FlagWord FLAG_STRICT = 0x00000010;
inline constexpr FlagWord FLAG_TAGTEXT = 0x00000020;
inline constexpr FlagWord FLAG_NO_EXT = 0x00000040;
inline constexpr FlagWord FLAG_CDATA = 0x00000080;
inline constexpr FlagWord FLAG_NO_SUPERSCRIPT = 0x00000100;
inline constexpr FlagWord FLAG_NO_RELAXED = 0x00000200;
inline constexpr FlagWord FLAG_NO_TABLES = 0x00000400;
inline constexpr FlagWord FLAG_NO_STRIKETHROUGH = 0x00000800;
inline constexpr FlagWord FLAG_TOC = 0x00001000;
inline constexpr FlagWord FLAG_VNL_1_COMPAT = 0x00002000;
inline constexpr FlagWord FLAG_AUTOLINK = 0x00004000;
inline constexpr FlagWord FLAG_SAFELINK = 0x00008000;
inline constexpr FlagWord FLAG_NO_HEADER = 0x00010000;
inline constexpr FlagWord FLAG_TABSTOP = 0x00020000;
inline constexpr FlagWord FLAG_NO_DIVQUOTE = 0x00040000;
inline constexpr FlagWord FLAG_NO_ALPHALIST = 0x00080000;
inline constexpr FlagWord FLAG_NO_DLIST = 0x00100000;
inline constexpr FlagWord FLAG_FOOTNOTE = 0x00200000;
inline constexpr FlagWord FLAG_NO_STYLE = 0x00400000;
// Extensions off by default, which the flag listing does not name:
// ``` and ~~~ fenced code blocks; a leading "---" ... "---" block left out
// of the text, its "title:" the document's title.
inline constexpr FlagWord FLAG_FENCED_CODE = 0x00800000;
inline constexpr FlagWord FLAG_FRONT_MATTER = 0x01000000;

#ifndef VARNEL_PREFIXED_FLAGS_ONLY
#ifndef NO_LINKS
inline constexpr FlagWord NO_LINKS = FLAG_NO_LINKS;
#endif
#ifndef NO_IMAGE
inline constexpr FlagWord NO_IMAGE = FLAG_NO_IMAGE;
#endif
#ifndef NO_PANTS
inline constexpr FlagWord NO_PANTS = FLAG_NO_PANTS;
#endif
#ifndef NO_HTML
inline constexpr FlagWord NO_HTML = FLAG_NO_HTML;
#endif
#ifndef STRICT
inline constexpr FlagWord STRICT = FLAG_STRICT;
#endif
#ifndef TAGTEXT
inline constexpr FlagWord TAGTEXT = FLAG_TAGTEXT;
#endif
#ifndef NO_EXT
inline constexpr FlagWord NO_EXT = FLAG_NO_EXT;
#endif
#ifndef CDATA
inline constexpr FlagWord CDATA = FLAG_CDATA;
#endif
#ifndef NO_SUPERSCRIPT
inline constexpr FlagWord NO_SUPERSCRIPT = FLAG_NO_SUPERSCRIPT;
#endif
#ifndef NO_RELAXED
inline constexpr FlagWord NO_RELAXED = FLAG_NO_RELAXED;
#endif
#ifndef NO_TABLES
inline constexpr FlagWord NO_TABLES = FLAG_NO_TABLES;
#endif
#ifndef NO_STRIKETHROUGH
inline constexpr FlagWord NO_STRIKETHROUGH = FLAG_NO_STRIKETHROUGH;
#endif
#ifndef TOC
inline constexpr FlagWord TOC = FLAG_TOC;
#endif
#ifndef VNL_1_COMPAT
inline constexpr FlagWord VNL_1_COMPAT = FLAG_VNL_1_COMPAT;
#endif
#ifndef AUTOLINK
inline constexpr FlagWord AUTOLINK = FLAG_AUTOLINK;
#endif
#ifndef SAFELINK
inline constexpr FlagWord SAFELINK = FLAG_SAFELINK;
#endif
#ifndef NO_HEADER
inline constexpr FlagWord NO_HEADER = FLAG_NO_HEADER;
#endif
#ifndef TABSTOP
inline constexpr FlagWord TABSTOP = FLAG_TABSTOP;
#endif
#ifndef NO_DIVQUOTE
inline constexpr FlagWord NO_DIVQUOTE = FLAG_NO_DIVQUOTE;
#endif
#ifndef NO_ALPHALIST
inline constexpr FlagWord NO_ALPHALIST = FLAG_NO_ALPHALIST;
#endif
#ifndef NO_DLIST
inline constexpr FlagWord NO_DLIST = FLAG_NO_DLIST;
#endif
#ifndef FOOTNOTE
inline constexpr FlagWord FOOTNOTE = FLAG_FOOTNOTE;
#endif
#ifndef NO_STYLE
inline constexpr FlagWord NO_STYLE = FLAG_NO_STYLE;
#endif
#ifndef FENCED_CODE
inline constexpr FlagWord FENCED_CODE = FLAG_FENCED_CODE;
#endif
#ifndef FRONT_MATTER
inline constexpr FlagWord FRONT_MATTER = FLAG_FRONT_MATTER;
#endif
#endif // VARNEL_PREFIXED_FLAGS_ONLY

// Compiling and line rendering keep only these bits of the caller's word.
inline constexpr FlagWord FLAG_MASK = 0x0FFFFFFF;

#pragma GCC visibility push(default) // exported by a shared build
extern const char library_version[]; // VARNEL_VERSION " DL=VARNEL"
#pragma GCC visibility pop

// ---------------------------------------------------------------- hooks

// A link hook gets a target as written (not NUL-terminated) and returns a
// malloc'd text, or null to leave the target alone.  Every text a hook
// returns is handed back to the free hook.
using UrlHook = char* (*)(const char* text, int size, void* data);
using FreeHook = void (*)(char* text, void* data);

// ---------------------------------------------------------------- document

// A document: read, compiled once, written, released (varnel.hpp).
struct Document;

} // namespace v2
} // namespace varnel
