// The report's names: the accumulator a name's rows add to, and the names
// of one piece of the answer numbered as first met. Plain map look-ups: a
// direct-mapped table in front of each was timed against them on the
// 1,000,000-row report and moved it by less than the run-to-run spread.
// Internal to the report.
#ifndef DESKRELAY_CHARGEABILITY_NAME_SLOTS_H_
#define DESKRELAY_CHARGEABILITY_NAME_SLOTS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chargeability/report.h"

namespace deskrelay::chargeability {

// Finds or adds a name's accumulator; the map, and so the order it is read
// in, is what it would be without it.
class NameCache {
 public:
  TotaisProfissional& find(Accumulators& acc, std::string_view nome) {
    auto it = acc.find(nome);
    if (it == acc.end()) it = acc.emplace(std::string(nome), TotaisProfissional{}).first;
    return it->second;
  }
};

// The names of one piece of the answer, numbered in the order first met.
class PieceNames {
 public:
  uint32_t indexOf(std::string_view nome) {
    auto it = map_.find(nome);
    if (it == map_.end()) {
      it = map_.emplace(std::string(nome), static_cast<uint32_t>(names_.size())).first;
      names_.push_back(it->first);
    }
    return it->second;
  }
  const std::vector<std::string_view>& names() const { return names_; }
  void clear() {
    map_.clear();
    names_.clear();
  }

 private:
  std::unordered_map<std::string, uint32_t, NameHash, std::equal_to<>> map_;
  std::vector<std::string_view> names_;
};

// Adds one row's values, in the order of reportFields, to its
// professional's totals; a row without a name counts for nobody.
void addFields(std::span<const std::string_view> v, Accumulators& acc, NameCache& cache);

}  // namespace deskrelay::chargeability

#endif  // DESKRELAY_CHARGEABILITY_NAME_SLOTS_H_
