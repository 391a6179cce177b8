// The team table: the staff of the five teams, as the help desk spells them
// in RESPONSAVEL, under each team's key. The report's team filter looks teams
// up here and the simulator makes its data from it. Fixed at compile time, so
// nothing is set up at start. The names are fictional; a deployment replaces
// them with its own.
#ifndef DESKRELAY_CHARGEABILITY_TEAM_ROSTER_H_
#define DESKRELAY_CHARGEABILITY_TEAM_ROSTER_H_

#include <array>
#include <span>
#include <string_view>

namespace deskrelay::chargeability {

struct TeamRoster {
  std::string_view key;
  std::span<const std::string_view> members;  // alphabetical
};

inline constexpr std::array<std::string_view, 9> kCloudMembers = {
    "Adalgiso Ferraz Quintela", "Berenice Lobato Arantes", "Caetano Vidal Moreira",
    "Darlene Souto Barreiros", "Evandro Pimentel Rocha", "Fabrícia Nogueira Lins",
    "Gualter Assunção Prado",  "Iolanda Rezende Couto",  "Joelmir Tavares Brandão"};
inline constexpr std::array<std::string_view, 9> kLinuxMembers = {
    "Alcides Monteiro Vasco", "Benedita Carvalhal Dias", "Cleidson Furtado Amaral",
    "Doralice Peixoto Leme", "Elton Barbosa Sarmento", "Florisbela Matos Guedes",
    "Heitor Cabral Siqueira", "Jucimara Leal Fontoura", "Lindomar Queiroz Bastos"};
inline constexpr std::array<std::string_view, 5> kRedesMembers = {
    "Marcolino Severo Andrade", "Noemi Castanho Ribas", "Osvaldino Prates Melo",
    "Rosimeire Antunes Falcão", "Zilmarino Coutinho Serra"};
inline constexpr std::array<std::string_view, 2> kVirtualizacaoMembers = {
    "Telmo Drummond Aguiar", "Valquíria Esteves Lacerda"};
inline constexpr std::array<std::string_view, 6> kWindowsMembers = {
    "Anselmo Ribeiro Garcez", "Clarice Bittencourt Sá", "Edinaldo Freitas Penha",
    "Geovana Salgado Torres", "Marineide Costa Valente", "Wanderlei Fagundes Reis"};

inline constexpr std::array<TeamRoster, 5> kTeamRosters = {{
    {"CLOUD", kCloudMembers},
    {"LINUX", kLinuxMembers},
    {"REDES", kRedesMembers},
    {"VIRTUALIZAÇÃO", kVirtualizacaoMembers},
    {"WINDOWS", kWindowsMembers},
}};

// The team whose key is `key` (matched exactly: case counts), or null.
constexpr const TeamRoster* findTeam(std::string_view key) {
  for (const TeamRoster& team : kTeamRosters) {
    if (team.key == key) return &team;
  }
  return nullptr;
}

}  // namespace deskrelay::chargeability

#endif  // DESKRELAY_CHARGEABILITY_TEAM_ROSTER_H_
