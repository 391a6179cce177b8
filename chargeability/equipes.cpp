/*
 * Copies the rosters of team_roster.h into one map on the first call; emplace keeps the first
 * roster if a key repeats.
 */
#include "chargeability/equipes.h"

#include "chargeability/team_roster.h"

namespace deskrelay::chargeability {

const EquipeMap& equipeMembros() {
  static const EquipeMap table = [] {
    EquipeMap m;
    for (const TeamRoster& team : kTeamRosters) {
      m.emplace(std::string(team.key),
                std::vector<std::string>(team.members.begin(), team.members.end()));
    }
    return m;
  }();
  return table;
}

}  // namespace deskrelay::chargeability
