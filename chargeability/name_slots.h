// Small direct-mapped tables that find a name's entry without hashing the
// whole name: indexed by the name's length and outer bytes, each entry
// checked against the name in full, and backed by a real map for the rest.
// Speed-ups only; internal to the report.
#ifndef DESKRELAY_CHARGEABILITY_NAME_SLOTS_H_
#define DESKRELAY_CHARGEABILITY_NAME_SLOTS_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chargeability/report.h"

namespace deskrelay::chargeability {

inline constexpr int kNameSlotBits = 8;

inline size_t nameSlot(std::string_view s) {
  uint64_t a = 0, b = 0;
  std::memcpy(&a, s.data(), std::min<size_t>(8, s.size()));
  if (s.size() > 8) {
    const size_t k = std::min<size_t>(8, s.size() - 8);
    std::memcpy(&b, s.data() + s.size() - k, k);
  }
  const uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full) ^ s.size();
  return static_cast<size_t>(h >> (64 - kNameSlotBits));
}

// The accumulator of each name met so far. Elements of an unordered_map
// stay where they are when it rehashes, so the pointers stay good; the map
// itself, and so the order it is read in, is what it would be without this.
class NameCache {
 public:
  TotaisProfissional& find(Accumulators& acc, std::string_view nome) {
    Entry& e = slots_[nameSlot(nome)];
    if (e.totals && e.name == nome) return *e.totals;
    auto it = acc.find(nome);
    if (it == acc.end()) it = acc.emplace(std::string(nome), TotaisProfissional{}).first;
    e = {it->first, &it->second};
    return it->second;
  }

 private:
  struct Entry {
    std::string_view name;  // the map's own key
    TotaisProfissional* totals = nullptr;
  };
  std::array<Entry, size_t{1} << kNameSlotBits> slots_{};
};

// The names of one piece of the answer, numbered in the order first met.
class PieceNames {
 public:
  uint32_t indexOf(std::string_view nome) {
    Entry& e = slots_[nameSlot(nome)];
    if (e.set && e.name == nome) return e.index;
    auto it = map_.find(nome);
    if (it == map_.end()) {
      it = map_.emplace(std::string(nome), static_cast<uint32_t>(names_.size())).first;
      names_.push_back(it->first);
    }
    e = {it->first, it->second, true};
    return it->second;
  }
  const std::vector<std::string_view>& names() const { return names_; }
  void clear() {
    map_.clear();
    names_.clear();
    slots_.fill(Entry{});
  }

 private:
  struct Entry {
    std::string_view name;  // the map's own key
    uint32_t index = 0;
    bool set = false;
  };
  std::unordered_map<std::string, uint32_t, NameHash, std::equal_to<>> map_;
  std::vector<std::string_view> names_;
  std::array<Entry, size_t{1} << kNameSlotBits> slots_{};
};

// Adds one row's values, in the order of camposDoRelatorio, to its
// professional's totals; a row without a name counts for nobody.
void addFields(std::span<const std::string_view> v, Accumulators& acc, NameCache& cache);

}  // namespace deskrelay::chargeability

#endif  // DESKRELAY_CHARGEABILITY_NAME_SLOTS_H_
