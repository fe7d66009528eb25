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

inline constexpr FlagWord NO_LINKS = 0x00000001;
inline constexpr FlagWord NO_IMAGE = 0x00000002;
inline constexpr FlagWord NO_PANTS = 0x00000004;
inline constexpr FlagWord NO_HTML = 0x00000008;
inline constexpr FlagWord STRICT = 0x00000010;
inline constexpr FlagWord TAGTEXT = 0x00000020;
inline constexpr FlagWord NO_EXT = 0x00000040;
inline constexpr FlagWord CDATA = 0x00000080;
inline constexpr FlagWord NO_SUPERSCRIPT = 0x00000100;
inline constexpr FlagWord NO_RELAXED = 0x00000200;
inline constexpr FlagWord NO_TABLES = 0x00000400;
inline constexpr FlagWord NO_STRIKETHROUGH = 0x00000800;
inline constexpr FlagWord TOC = 0x00001000;
inline constexpr FlagWord VNL_1_COMPAT = 0x00002000;
inline constexpr FlagWord AUTOLINK = 0x00004000;
inline constexpr FlagWord SAFELINK = 0x00008000;
inline constexpr FlagWord NO_HEADER = 0x00010000;
inline constexpr FlagWord TABSTOP = 0x00020000;
inline constexpr FlagWord NO_DIVQUOTE = 0x00040000;
inline constexpr FlagWord NO_ALPHALIST = 0x00080000;
inline constexpr FlagWord NO_DLIST = 0x00100000;
inline constexpr FlagWord FOOTNOTE = 0x00200000;
inline constexpr FlagWord NO_STYLE = 0x00400000;
// Extensions off by default, which the flag listing does not name:
// ``` and ~~~ fenced code blocks; a leading "---" ... "---" block left out
// of the text, its "title:" the document's title.
inline constexpr FlagWord FENCED_CODE = 0x00800000;
inline constexpr FlagWord FRONT_MATTER = 0x01000000;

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
