// SQL literal quoting and comma lists (items trimmed of Unicode white space).
#include "helpdesk/quoting.h"

#include <gtest/gtest.h>

namespace deskrelay::helpdesk {
namespace {

using V = std::vector<std::string>;

// Exact expected strings pin how quoting, splitting and joining treat empty input, inner quotes
// and outer white space.
TEST(SafeSQLString, DoublesQuotesOnly) {
  EXPECT_EQ(safeSQLString(""), "");
  EXPECT_EQ(safeSQLString("abc"), "abc");
  EXPECT_EQ(safeSQLString("O'Brien"), "O''Brien");
  // A pair of quotes becomes four, so escaping a value twice changes it.
  EXPECT_EQ(safeSQLString("a''b"), "a''''b");
  EXPECT_EQ(safeSQLString("'"), "''");
  EXPECT_EQ(safeSQLString(" 50%_x\" "), " 50%_x\" ");
}

TEST(SplitList, TrimsAndKeepsEmpty) {
  EXPECT_EQ(splitList("a"), V({"a"}));
  EXPECT_EQ(splitList(""), V({""}));
  EXPECT_EQ(splitList("Cancelado, TERMINADO"), V({"Cancelado", "TERMINADO"}));
  EXPECT_EQ(splitList(",a,,b,"), V({"", "a", "", "b", ""}));
  // C2 A0 is the UTF-8 no-break space, which an ASCII-only trim would leave after the a.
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
  // No names give no text, while quotedList of empty text gives one quoted empty item.
  EXPECT_EQ(quoteNames({}), "");
  // The spaces around Ana stay, since trimming happens only in splitList.
  EXPECT_EQ(quoteNames({" Ana ", "D'Or"}), "' Ana ','D''Or'");
}

}  // namespace
}  // namespace deskrelay::helpdesk
