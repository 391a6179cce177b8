/*
 * Checks parseOptions on literal argument lists, so no server, file or process is involved: the
 * defaults, one long command line that is accepted, and a set of command lines that must be
 * refused.
 */
#include "sim/options.h"

#include <gtest/gtest.h>

namespace deskrelay::sim {
namespace {

TEST(Options, Defaults) {
  auto o = parseOptions({});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->port, 0);
  EXPECT_EQ(o->service.user, "demo");
  EXPECT_EQ(o->service.password, "demo");
  EXPECT_EQ(o->gen.tickets, 400);
  EXPECT_EQ(o->gen.days, 60);
  // reportRows is optional and stays unset, which differs from any number given with
  // --report-rows.
  EXPECT_FALSE(o->gen.reportRows);
  EXPECT_TRUE(o->dbPath.empty());
  EXPECT_FALSE(o->untilStdinCloses);
  EXPECT_FALSE(o->service.hang);
}

// Leaves out only --help. The paths need not exist, because parsing opens no file.
TEST(Options, EveryFlag) {
  auto o = parseOptions({"--port", "8080", "--until-stdin-closes", "--user", "u", "--password", "p&<", "--db",
                         "/tmp/x.db", "--seed", "7", "--tickets", "10", "--days", "5", "--report-rows", "1000000",
                         "--now", "2024-03-13 10:30:00", "--hang", "--delay-ms", "250", "--status", "503",
                         "--truncate", "--no-length", "--fault-on", "query", "--tls-cert", "c.pem", "--tls-key", "k.pem",
                         "--verbose"});
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->port, 8080);
  EXPECT_TRUE(o->untilStdinCloses);
  EXPECT_EQ(o->service.password, "p&<");
  EXPECT_EQ(o->dbPath, "/tmp/x.db");
  EXPECT_EQ(o->gen.seed, 7u);
  EXPECT_EQ(o->gen.reportRows.value(), 1'000'000);
  // formatDateTime writes milliseconds, so an input without them comes back with .000.
  EXPECT_EQ(formatDateTime(o->now.value()), "2024-03-13 10:30:00.000");
  EXPECT_TRUE(o->service.hang);
  EXPECT_EQ(o->service.delayMs, 250);
  EXPECT_EQ(o->service.status, 503);
  EXPECT_TRUE(o->service.truncate);
  EXPECT_TRUE(o->service.noLength);
  EXPECT_EQ(o->service.faultOn, FaultScope::Query);
  EXPECT_EQ(o->tlsCert, "c.pem");
  EXPECT_TRUE(o->service.verbose);
}

TEST(Options, Mistakes) {
  EXPECT_FALSE(parseOptions({"--port"}));
  EXPECT_FALSE(parseOptions({"--port", "70000"}));
  EXPECT_FALSE(parseOptions({"--tickets", "ten"}));
  EXPECT_FALSE(parseOptions({"--status", "99"}));
  EXPECT_FALSE(parseOptions({"--fault-on", "both"}));
  // Refused only after the pass, since the flag itself is well formed and just its partner is
  // missing.
  EXPECT_FALSE(parseOptions({"--tls-cert", "c.pem"}));
  EXPECT_FALSE(parseOptions({"--now", "yesterday"}));
  // 3 is a valid number but lies below kKnownTicketActivities, the lower limit of --report-rows.
  EXPECT_FALSE(parseOptions({"--report-rows", "3"}));
  EXPECT_FALSE(parseOptions({"--frobnicate"}));
}

}  // namespace
}  // namespace deskrelay::sim
