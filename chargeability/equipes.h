// The built-in team table: team key (matched exactly, case counts) to the
// ordered names of its members, as the help desk spells them. Built once
// from team_roster.h and only read afterwards.
#ifndef DESKRELAY_CHARGEABILITY_EQUIPES_H_
#define DESKRELAY_CHARGEABILITY_EQUIPES_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace deskrelay::chargeability {

using EquipeMap = std::map<std::string, std::vector<std::string>, std::less<>>;

const EquipeMap& equipeMembros();

}  // namespace deskrelay::chargeability

#endif  // DESKRELAY_CHARGEABILITY_EQUIPES_H_
