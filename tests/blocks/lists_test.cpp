// List and definition-list builders: items, markers and clips, lazy and
// indented continuation, loose and tight items, nesting, and definitions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tree_dump.hpp"

namespace varnel {
namespace {

using testing::check_cases;
using testing::compile_dump;
using testing::DumpCase;

// Shared by two cases, because "* a" followed by "1. b" must give the same tree as two bullets:
// the first marker fixes the kind of the list. In these dumps align=0 marks the paragraph of a
// tight item and align=1 that of a loose one.
const std::string TIGHT_AB = "GROUP\n  BULLET_LIST align=1\n    LIST_ITEM\n      PARAGRAPH align=0 [\"a\"]\n"
                             "    LIST_ITEM\n      PARAGRAPH align=0 [\"b\"]\n";

// Looseness is decided per item and not per list. In "* a", "* b", blank, "* c" the blank line
// loosens b and c, while a stays tight. A blank line that is followed by the end of the list
// loosens nothing. An item without text is kept as a LIST_ITEM with no children.
TEST(Lists, Items) {
    // Each item line loses at most the clip of its marker. "*   a" has clip 4, so "b" behind six
    // blanks keeps two of them. After "* a" the clip is 2: six blanks before "code" leave four,
    // enough for a code block. After a blank line a paragraph needs the indentation to stay in the
    // item, so two blanks before "b" continue it and one ends the list; without the blank line, an
    // unindented "b" simply joins the paragraph. An underline takes precedence over the marker: "*
    // a" above "---" is a header, text and star included.
    check_cases({
        {"tight", "* a\n* b\n", 0, TIGHT_AB},
        {"loose", "* a\n\n* b\n", 0,
         "GROUP\n  BULLET_LIST align=1\n    LIST_ITEM\n      PARAGRAPH align=1 [\"a\"]\n"
         "    LIST_ITEM\n      PARAGRAPH align=1 [\"b\"]\n"},
        {"loose only where blank lines are", "* a\n* b\n\n* c\n", 0,
         "GROUP\n  BULLET_LIST align=1\n    LIST_ITEM\n      PARAGRAPH align=0 [\"a\"]\n"
         "    LIST_ITEM\n      PARAGRAPH align=1 [\"b\"]\n    LIST_ITEM\n      PARAGRAPH align=1 [\"c\"]\n"},
        {"other marker continues the list", "* a\n1. b\n", 0, TIGHT_AB},
        {"numbered", "1. a\n2. b\n", 0,
         "GROUP\n  NUMBER_LIST align=1\n    LIST_ITEM\n      PARAGRAPH align=0 [\"a\"]\n"
         "    LIST_ITEM\n      PARAGRAPH align=0 [\"b\"]\n"},
        {"alphabetic", "a. x\nb. y\n", 0,
         "GROUP\n  ALPHA_LIST align=1\n    LIST_ITEM\n      PARAGRAPH align=0 [\"x\"]\n"
         "    LIST_ITEM\n      PARAGRAPH align=0 [\"y\"]\n"},
        {"alphabetic off", "a. x\nb. y\n", NO_ALPHALIST, "GROUP\n  PARAGRAPH align=1 [\"a. x\", \"b. y\"]\n"},
        {"lazy continuation", "* a\nb\n", 0,
         "GROUP\n  BULLET_LIST align=1\n    LIST_ITEM\n      PARAGRAPH align=0 [\"a\", \"b\"]\n"},
        {"blank then unindented ends the list", "* a\n\nb\n", 0,
         "GROUP\n  BULLET_LIST align=1\n    LIST_ITEM\n      PARAGRAPH align=0 [\"a\"]\n  PARAGRAPH align=1 "
         "[\"b\"]\n"},
        {"second paragraph", "* a\n\n  b\n", 0,
         "GROUP\n  BULLET_LIST align=1\n    LIST_ITEM\n      PARAGRAPH align=1 [\"a\"]\n      PARAGRAPH "
         "align=1 [\"b\"]\n"},
        {"one blank of indentation ends it", "* a\n\n b\n", 0,
         "GROUP\n  BULLET_LIST align=1\n    LIST_ITEM\n      PARAGRAPH align=0 [\"a\"]\n  PARAGRAPH align=1 "
         "[\" b\"]\n"},
        {"clip four", "1.  a\n\n    b\n", 0,
         "GROUP\n  NUMBER_LIST align=1\n    LIST_ITEM\n      PARAGRAPH align=1 [\"a\"]\n      PARAGRAPH "
         "align=1 [\"b\"]\n"},
        {"nested", "* a\n  * b\n", 0,
         "GROUP\n  BULLET_LIST align=1\n    LIST_ITEM\n      PARAGRAPH align=0 [\"a\"]\n      BULLET_LIST "
         "align=1\n"
         "        LIST_ITEM\n          PARAGRAPH align=0 [\"b\"]\n"},
        {"nested then outer item", "* a\n  * b\n* c\n", 0,
         "GROUP\n  BULLET_LIST align=1\n    LIST_ITEM\n      PARAGRAPH align=0 [\"a\"]\n      BULLET_LIST "
         "align=1\n"
         "        LIST_ITEM\n          PARAGRAPH align=0 [\"b\"]\n    LIST_ITEM\n      PARAGRAPH align=0 "
         "[\"c\"]\n"},
        {"underline makes a header", "* a\n---\n", 0, "GROUP\n  HEADER align=1 level=2 [\"* a\"]\n"},
        {"rule ends the item", "* a\n***\n", 0,
         "GROUP\n  BULLET_LIST align=1\n    LIST_ITEM\n      PARAGRAPH align=0 [\"a\"]\n  RULE align=1\n"},
        {"empty numbered item", "1.\n2. b\n", 0,
         "GROUP\n  NUMBER_LIST align=1\n    LIST_ITEM\n    LIST_ITEM\n      PARAGRAPH align=0 [\"b\"]\n"},
        {"code inside an item", "* a\n\n      code\n", 0,
         "GROUP\n  BULLET_LIST align=1\n    LIST_ITEM\n      PARAGRAPH align=1 [\"a\"]\n      CODE align=1 "
         "[\"code\"]\n"},
        {"quote inside an item", "* > q\n", 0,
         "GROUP\n  BULLET_LIST align=1\n    LIST_ITEM\n      QUOTE\n        PARAGRAPH align=1 [\"q\"]\n"},
        {"indent keeps at most the clip", "*   a\n      b\n", 0,
         "GROUP\n  BULLET_LIST align=1\n    LIST_ITEM\n      PARAGRAPH align=0 [\"a\", \"  b\"]\n"},
        {"blank lines after the list vanish", "* a\n\n\n", 0,
         "GROUP\n  BULLET_LIST align=1\n    LIST_ITEM\n      PARAGRAPH align=0 [\"a\"]\n"},
        {"paragraph then list inside an item", "* a\n  b\n  - c\n", 0,
         "GROUP\n  BULLET_LIST align=1\n    LIST_ITEM\n      PARAGRAPH align=0 [\"a\", \"b\"]\n      "
         "BULLET_LIST align=1\n"
         "        LIST_ITEM\n          PARAGRAPH align=0 [\"c\"]\n"},
    });
}

// The terms are held as lines of the LIST_ITEM itself, without their equals signs, and the
// definition hangs below as children. So an item whose definition is blank still shows its terms.
// Unlike in the other lists, a blank line between two items leaves both tight; one before the
// definition text or between its paragraphs makes the item loose.
TEST(Lists, DefinitionLists) {
    // Indentation is taken off once per enclosing level. In the case with "* item" the bullet has
    // clip 2: "  =b=" becomes "=b=", which puts it right below "=a=", and the eight blanks before
    // "def" become six. The definition then takes off four more, so "  def" remains. In the last
    // case the six blanks before "d" are used up exactly, two by the bullet and four by the
    // definition. An unindented line directly after a definition, such as "after", continues its
    // paragraph, but after a blank line it ends the list.
    check_cases({
        {"one term", "=Term=\n    Definition\n", 0,
         "GROUP\n  DEFLIST align=1\n    LIST_ITEM [\"Term\"]\n      PARAGRAPH align=0 [\"Definition\"]\n"},
        {"two terms", "=A=\n=B=\n    Def\n", 0,
         "GROUP\n  DEFLIST align=1\n    LIST_ITEM [\"A\", \"B\"]\n      PARAGRAPH align=0 [\"Def\"]\n"},
        {"loose definition", "=Term=\n    \n    Def\n", 0,
         "GROUP\n  DEFLIST align=1\n    LIST_ITEM [\"Term\"]\n      PARAGRAPH align=1 [\"Def\"]\n"},
        {"terms with nothing after keep their text", "=Term=\n    \n", 0,
         "GROUP\n  DEFLIST align=1\n    LIST_ITEM [\"Term\"]\n"},
        {"later term group with nothing after", "=A=\n    a\n\n=B=\n=C=\n    \n\n", 0,
         "GROUP\n  DEFLIST align=1\n    LIST_ITEM [\"A\"]\n      PARAGRAPH align=0 [\"a\"]\n"
         "    LIST_ITEM [\"B\", \"C\"]\n"},
        {"two items, blank between does not loosen", "=T1=\n    d1\n\n=T2=\n    d2\nafter\n\npara\n", 0,
         "GROUP\n  DEFLIST align=1\n    LIST_ITEM [\"T1\"]\n      PARAGRAPH align=0 [\"d1\"]\n"
         "    LIST_ITEM [\"T2\"]\n      PARAGRAPH align=0 [\"d2\", \"after\"]\n  PARAGRAPH align=1 "
         "[\"para\"]\n"},
        {"unindented definition is no list", "=Term=\nDef\n", 0,
         "GROUP\n  PARAGRAPH align=1 [\"=Term=\", \"Def\"]\n"},
        {"off under NO_DLIST", "=Term=\n    Def\n", NO_DLIST,
         "GROUP\n  PARAGRAPH align=1 [\"=Term=\", \"    Def\"]\n"},
        {"=== is a rule", "===\n    x\n", 0, "GROUP\n  RULE align=1\n  CODE align=1 [\"x\"]\n"},
        {"definition with two paragraphs", "=T=\n    a\n\n    b\n", 0,
         "GROUP\n  DEFLIST align=1\n    LIST_ITEM [\"T\"]\n      PARAGRAPH align=1 [\"a\"]\n      PARAGRAPH "
         "align=1 [\"b\"]\n"},
        // The outer item sees "=a=" before its lines are cut and finds no
        // definition; after the cut the inner pass must look again.
        {"terms completed by cutting the item", "* item\n=a=\n  =b=\n        def\n", 0,
         "GROUP\n  BULLET_LIST align=1\n    LIST_ITEM\n      PARAGRAPH align=0 [\"item\"]\n      DEFLIST "
         "align=1\n"
         "        LIST_ITEM [\"a\", \"b\"]\n          PARAGRAPH align=0 [\"  def\"]\n"},
        {"deflist inside a list item", "* x\n  =T=\n      d\n", 0,
         "GROUP\n  BULLET_LIST align=1\n    LIST_ITEM\n      PARAGRAPH align=0 [\"x\"]\n      DEFLIST "
         "align=1\n"
         "        LIST_ITEM [\"T\"]\n          PARAGRAPH align=0 [\"d\"]\n"},
    });
}

} // namespace
} // namespace varnel
