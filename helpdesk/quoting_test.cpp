#include "helpdesk/quoting.h"

#include <gtest/gtest.h>

namespace deskrelay::helpdesk {
namespace {

using V = std::vector<std::string>;

TEST(SafeSQLString, DoublesQuotesOnly) {
  EXPECT_EQ(safeSQLString(""), "");
  EXPECT_EQ(safeSQLString("abc"), "abc");
  EXPECT_EQ(safeSQLString("O'Brien"), "O''Brien");
  EXPECT_EQ(safeSQLString("a''b"), "a''''b");
  EXPECT_EQ(safeSQLString("'"), "''");
  EXPECT_EQ(safeSQLString(" 50%_x\" "), " 50%_x\" ");
}

TEST(TrimSpace, UnicodeWhiteSpace) {
  EXPECT_EQ(trimSpace(""), "");
  EXPECT_EQ(trimSpace(" \t\r\n\v\fa b\t "), "a b");
  EXPECT_EQ(trimSpace("\xC2\xA0x\xC2\xA0"), "x");          // NBSP
  EXPECT_EQ(trimSpace("\xC2\x85x\xC2\x85"), "x");          // NEL
  EXPECT_EQ(trimSpace("\xE3\x80\x80x\xE2\x80\xAF"), "x");  // ideographic space, NNBSP
  EXPECT_EQ(trimSpace("\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\xA8\xE2\x80\xA9\xE2\x81\x9F\xE1\x9A\x80"), "x");
  EXPECT_EQ(trimSpace("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // ZWSP is not White_Space
  EXPECT_EQ(trimSpace("\x1Cx\x1F"), "\x1Cx\x1F");          // nor are the separators
  EXPECT_EQ(trimSpace("\xA0x\xA0"), "\xA0x\xA0");          // a lone Latin-1 byte is no space
  EXPECT_EQ(trimSpace("x\xE2\xC2\xA0"), "x\xE2");          // NBSP after an invalid byte
  EXPECT_EQ(trimSpace("x\xE2\x80\xA0"), "x\xE2\x80\xA0");  // U+2020 dagger
  EXPECT_EQ(trimSpace(" \xC2\xA0 "), "");
}

TEST(SplitList, TrimsAndKeepsEmpty) {
  EXPECT_EQ(splitList("a"), V({"a"}));
  EXPECT_EQ(splitList(""), V({""}));
  EXPECT_EQ(splitList("Cancelado, TERMINADO"), V({"Cancelado", "TERMINADO"}));
  EXPECT_EQ(splitList(",a,,b,"), V({"", "a", "", "b", ""}));
  EXPECT_EQ(splitList(" a \xC2\xA0,\t b\n"), V({"a", "b"}));
  EXPECT_EQ(splitList("Silva, Jo\xC3\xA3o"), V({"Silva", "Jo\xC3\xA3o"}));
}

TEST(QuotedList, QuotesAndJoins) {
  EXPECT_EQ(quotedList("Cancelado, TERMINADO"), "'Cancelado','TERMINADO'");
  EXPECT_EQ(quotedList("a, ,b"), "'a','','b'");
  EXPECT_EQ(quotedList("d'Avila"), "'d''Avila'");
  EXPECT_EQ(quotedList(""), "''");
}

TEST(QuoteNames, NamesUnchanged) {
  EXPECT_EQ(quoteNames({}), "");
  EXPECT_EQ(quoteNames({" Ana ", "D'Or"}), "' Ana ','D''Or'");
}

}  // namespace
}  // namespace deskrelay::helpdesk
