// The deterministic data generator: tickets, activities, users, relative to
// the simulator clock's "now" (so the default periods of the tools find data).
//
// Same seed, same options and same "now": the same database, byte for byte.
// Professionals: every member of the five teams of chargeability/team_roster.h
// (queue "TORVIN - <team key>"), plus the service desk and database staff.
#ifndef DESKRELAY_SIM_GENERATOR_H_
#define DESKRELAY_SIM_GENERATOR_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "sim/database.h"

namespace deskrelay::sim {

struct GenOptions {
  uint64_t seed = 1;
  int64_t tickets = 400;  // generated tickets, besides the well-known ones
  int64_t days = 60;      // tickets opened within the last `days` days
  // When set: the activities (and so the rows of vw_ORVK_HorasPorChamado)
  // number exactly this many, the well-known ticket's included.
  std::optional<int64_t> reportRows;
};

struct GenStats {
  int64_t tickets = 0;
  int64_t activities = 0;
  int64_t users = 0;
};

// The well-known tickets, always present whatever the seed.
// 1081120: "Em atendimento", TORVIN - REDES, VALDORA, opened 3 days before
//   today 08:47:12, five activities (one mentions "VPN" and "10.101.14.25";
//   one straddles 09:00, one 18:00, one midnight; one has no start or end;
//   one has no duration), 3.65 hours logged in all. Its description holds
//   "&", "<", double quotes and line feeds.
// 1081121: "TERMINADO", TORVIN - WINDOWS, QUINTALUX, opened 12 days before
//   today, with a solution and a symptom, no activities.
inline constexpr int64_t kKnownTicket = 1081120;
inline constexpr int64_t kKnownTicketClosed = 1081121;
inline constexpr int64_t kKnownTicketActivities = 5;

// Fills an empty database that has the schema (Database::createSchema), in
// one transaction, relative to db.clock().now().
std::expected<GenStats, std::string> generateData(Database& db, const GenOptions& options);

}  // namespace deskrelay::sim

#endif  // DESKRELAY_SIM_GENERATOR_H_
