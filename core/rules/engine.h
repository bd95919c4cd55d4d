// The rule engine: rules indexed once by program and destination, and the
// decision for one flow by a fixed priority in four stages, the mode last.
// An Engine never changes once built and is read from many threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/rules/flow.h"
#include "core/rules/mode.h"
#include "core/rules/types.h"
#include "core/strings.h"

namespace sorvanel_core::rules::engine {

using types::Action;
using types::Rule;
using types::RuleId;
using types::Timestamp;

using EntryList = std::vector<std::uint32_t>;

// How specific a rule is; compared field by field, larger wins, then by id.
struct Priority {
  std::uint32_t dest_specificity = 0;
  std::uint8_t port_specificity = 0;
  std::uint32_t app_specificity = 0;
  std::uint8_t action_rank = 0;

  static Priority of(const Rule& r);
  friend constexpr auto operator<=>(const Priority&, const Priority&) = default;
};

struct Entry {
  Rule rule;  // normalised
  Priority priority;
};

// True when `a` outranks `b`: a greater priority, or an equal one and an id
// that wins (stored over built-in, the lower stored id, the built-in name
// that sorts first).
bool outranks(const Entry& a, const Entry& b);

// The address-range rules of one family and prefix length.
struct RangeSet {
  net::IpAddr::Family family;
  std::uint8_t prefix;
  std::unordered_map<net::IpAddr, EntryList> nets;
};

// The rules of one program key (or of every program), by destination.
struct Index {
  EntryList any, local, internet, discovery;
  std::vector<RangeSet> ranges;
  TextMap<EntryList> domains;
  TextMap<EntryList> hosts;
  std::unordered_map<net::IpAddr, EntryList> ips;
  bool has_names = false;

  void add(const Rule& r, std::uint32_t entry);
  // Calls `f` with every entry number the index holds.
  template <typename F>
  void for_each(F&& f) const;
};

// The programs whose every flow (but inbound ones, always allowed) the rules
// in force at one time deny, as the rules name programs: a program is denied
// when one of `programs` covers it, none of that entry's `unless` does, and
// none of `unless` does. `unless` holds the programs of the protected rules
// and of every rule about a program and a destination, port or protocol that
// does not deny; an entry's own `unless`, the programs of the blanket rules
// that outrank its denial without denying.
struct DeniedPrograms {
  struct Denied {
    types::AppMatch program;
    std::vector<types::AppMatch> unless;

    friend bool operator==(const Denied&, const Denied&) = default;
  };
  std::vector<Denied> programs;
  std::vector<types::AppMatch> unless;

  bool covers(const flow::App& app) const;
  bool empty() const { return programs.empty(); }

  friend bool operator==(const DeniedPrograms&, const DeniedPrograms&) = default;
};

struct Decision {
  enum class Source : std::uint8_t { Fixed, Rule, Mode };
  Source source = Source::Mode;
  std::uint8_t stage = 0;          // 1 to 4 for Source::Rule
  set::Mode mode = set::Mode::Ask;  // for Source::Mode
  std::optional<RuleId> rule;      // none for Source::Mode
  Action action = Action::Ask;

  friend bool operator==(const Decision&, const Decision&) = default;
};

class Engine {
 public:
  Engine(std::vector<Rule> protected_rules, set::Mode mode);

  // Appends an entry for a normalised, checked rule and indexes it.
  void insert(const Rule& rule);

  // The decision for a flow at `now`, leaving out the rule `skip`.
  Decision decide_skipping(const flow::Flow& flow, Timestamp now,
                           const std::optional<RuleId>& skip) const;
  // The decision, or none while the flow has no host name and a name rule
  // could still change the outcome.
  std::optional<Decision> decide_early(const flow::Flow& flow, Timestamp now) const;
  // The programs the rules in force at `now` deny every flow of, whatever
  // its destination, port or protocol: those no protected rule covers, whose
  // every rule about a destination, port or protocol denies, and which
  // either a rule that denies every program everywhere or their best blanket
  // rule denies.
  DeniedPrograms denied_programs(Timestamp now) const;

  set::Mode mode() const { return mode_; }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  struct Search;
  struct ProgramIndexes {
    const Index* by_path = nullptr;
    const Index* by_signing = nullptr;
    const Index* by_team = nullptr;
  };
  ProgramIndexes narrowed_for(const flow::App& app) const;
  // Stage 3: the program's blanket rules and those of its class and folders.
  void blanket(Search& s, const flow::App& app) const;

  std::vector<Entry> entries_;
  std::vector<Rule> protected_;
  Index any_deny_;
  // Blanket PathPrefix rules by folder; a path is looked up under each of
  // its folders, so the cost follows the path's depth, not the rule count.
  TextMap<EntryList> path_prefixes_;
  EntryList system_, signed_, unsigned_, browser_;
  TextMap<EntryList> base_by_path_;
  TextMap<TextMap<EntryList>> base_by_signing_;
  TextMap<EntryList> base_by_team_;
  Index any_allow_;
  TextMap<Index> narrowed_by_path_;
  TextMap<TextMap<Index>> narrowed_by_signing_;
  TextMap<Index> narrowed_by_team_;
  set::Mode mode_;
};

template <typename F>
void Index::for_each(F&& f) const {
  for (const EntryList* list : {&any, &local, &internet, &discovery}) {
    for (std::uint32_t n : *list) f(n);
  }
  for (const RangeSet& set : ranges) {
    for (const auto& [net, list] : set.nets) {
      for (std::uint32_t n : list) f(n);
    }
  }
  for (const auto* map : {&domains, &hosts}) {
    for (const auto& [name, list] : *map) {
      for (std::uint32_t n : list) f(n);
    }
  }
  for (const auto& [address, list] : ips) {
    for (std::uint32_t n : list) f(n);
  }
}

}  // namespace sorvanel_core::rules::engine
