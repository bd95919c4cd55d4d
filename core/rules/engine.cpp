/*
 * Files each rule under the program and destination it names, so that deciding a flow only visits
 * lists that can match and keeps the highest-ranked entry. Rules that name a program and narrow
 * the flow come first, then denials for every program, then blanket program rules, then the other
 * rules for every program, and last the mode. The lists hold positions in entries_, so entries may
 * only be appended. The lookups must agree with AppMatch::matches and Rule::matches, which the
 * protected rules and denied_programs rely on.
 */
#include "core/rules/engine.h"

#include <algorithm>

namespace sorvanel_core::rules::engine {

using types::AppMatch;
using types::DestMatch;
using types::DestScope;

// Each kind of destination or program gets its own band of 0x10000, and the detail added within a
// band is too small to reach the next. The destination is compared first, so a rule for one host
// beats a rule for any destination, however exact the latter's port or program.
Priority Priority::of(const Rule& r) {
  Priority p;
  switch (r.dest.kind) {
    case DestMatch::Kind::Any: p.dest_specificity = 0; break;
    case DestMatch::Kind::Scope:
      // A Discovery flow searches the Local rules too; the extra 1 lets a Discovery rule win
      // there.
      p.dest_specificity = 0x10000 + (r.dest.scope == DestScope::Discovery ? 1u : 0u);
      break;
    case DestMatch::Kind::Cidr: p.dest_specificity = 0x20000 + r.dest.cidr.prefix; break;
    case DestMatch::Kind::Domain:
      // More labels rank higher: "b.c" gives 0x30002 and "a.b.c" gives 0x30003.
      p.dest_specificity = 0x30000 + 1 +
          static_cast<std::uint32_t>(std::count(r.dest.name.begin(), r.dest.name.end(), '.'));
      break;
    case DestMatch::Kind::Host:
    case DestMatch::Kind::Ip: p.dest_specificity = 0x40000; break;
  }
  // A single port scores 4, a range 2, and a protocol adds 1. A single port alone (4) therefore
  // still beats a range with a protocol (3).
  if (r.ports) p.port_specificity = r.ports->from == r.ports->to ? 4 : 2;
  if (r.protocol) p.port_specificity = static_cast<std::uint8_t>(p.port_specificity + 1);
  switch (r.app.kind) {
    case AppMatch::Kind::PathPrefix:
      // A longer folder path wins. The cap keeps even a huge path at 0x1ffff, below the Team band.
      p.app_specificity =
          0x10000 + static_cast<std::uint32_t>(std::min<std::size_t>(r.app.path.size(), 0xffff));
      break;
    case AppMatch::Kind::Team: p.app_specificity = 0x20000; break;
    case AppMatch::Kind::Signing: p.app_specificity = 0x30000; break;
    case AppMatch::Kind::Path: p.app_specificity = 0x40000; break;
    // All class kinds tie at 0, so between a Browser and a Signed blanket rule the action decides,
    // then the id.
    default: p.app_specificity = 0; break;
  }
  // At equal specificity the stricter action wins: Deny over Allow, Allow over Ask.
  switch (r.action) {
    case Action::Deny: p.action_rank = 2; break;
    case Action::Allow: p.action_rank = 1; break;
    case Action::Ask: p.action_rank = 0; break;
  }
  return p;
}

namespace {

// True when id `a` wins over id `b` at equal priority.
bool id_wins(const RuleId& a, const RuleId& b) {
  if (a.is_builtin() != b.is_builtin()) return !a.is_builtin();
  if (!a.is_builtin()) return a.id < b.id;
  return a.name < b.name;
}

}  // namespace

bool outranks(const Entry& a, const Entry& b) {
  if (a.priority != b.priority) return a.priority > b.priority;
  // The id settles ties, so the winner does not depend on the order in which the lists are
  // searched.
  return id_wins(a.rule.id, b.rule.id);
}

void Index::add(const Rule& r, std::uint32_t entry) {
  switch (r.dest.kind) {
    case DestMatch::Kind::Any: any.push_back(entry); break;
    case DestMatch::Kind::Scope:
      switch (r.dest.scope) {
        case DestScope::Local: local.push_back(entry); break;
        case DestScope::Internet: internet.push_back(entry); break;
        case DestScope::Discovery: discovery.push_back(entry); break;
      }
      break;
    case DestMatch::Kind::Domain:
      domains[r.dest.name].push_back(entry);
      // decide_early reads this flag to learn whether a host name could bring further rules into
      // play.
      has_names = true;
      break;
    case DestMatch::Kind::Host:
      hosts[r.dest.name].push_back(entry);
      has_names = true;
      break;
    case DestMatch::Kind::Ip: ips[r.dest.addr].push_back(entry); break;
    case DestMatch::Kind::Cidr: {
      const auto family = r.dest.cidr.addr.family();
      auto it = std::find_if(ranges.begin(), ranges.end(), [&](const RangeSet& s) {
        return s.family == family && s.prefix == r.dest.cidr.prefix;
      });
      if (it == ranges.end()) {
        ranges.push_back(RangeSet{family, r.dest.cidr.prefix, {}});
        // push_back may have moved the vector, so the iterator is taken afresh.
        it = ranges.end() - 1;
      }
      // The key must be the network address with its host bits cleared, because the search looks
      // up the flow's address masked to the same prefix.
      it->nets[r.dest.cidr.addr].push_back(entry);
      break;
    }
  }
}

Engine::Engine(std::vector<Rule> protected_rules, set::Mode mode)
    : protected_(std::move(protected_rules)), mode_(mode) {}

// Files the rule either as narrowed, by program and then destination, or as blanket, by program
// alone. The entry number is taken before the push_back at the end, so both must stay in one call
// with no other insertion between them.
void Engine::insert(const Rule& rule) {
  const auto n = static_cast<std::uint32_t>(entries_.size());
  const bool narrowed = rule.app.kind == AppMatch::Kind::Any || rule.protocol || rule.ports ||
                        rule.dest.kind != DestMatch::Kind::Any;
  using K = AppMatch::Kind;
  if (narrowed) {
    switch (rule.app.kind) {
      // Ask rules for every program share the index with the Allow ones; stage 4 tells them apart.
      case K::Any: (rule.action == Action::Deny ? any_deny_ : any_allow_).add(rule, n); break;
      case K::Path: narrowed_by_path_[rule.app.path].add(rule, n); break;
      case K::Signing:
        narrowed_by_signing_[rule.app.team_id][rule.app.signing_id].add(rule, n);
        break;
      case K::Team: narrowed_by_team_[rule.app.team_id].add(rule, n); break;
      default: break;  // refused by the rule check; kept as an entry only
    }
  } else {
    switch (rule.app.kind) {
      case K::System: system_.push_back(n); break;
      case K::Signed: signed_.push_back(n); break;
      case K::Unsigned: unsigned_.push_back(n); break;
      case K::Browser: browser_.push_back(n); break;
      case K::PathPrefix: path_prefixes_[rule.app.path].push_back(n); break;
      case K::Path: base_by_path_[rule.app.path].push_back(n); break;
      case K::Team: base_by_team_[rule.app.team_id].push_back(n); break;
      case K::Signing: base_by_signing_[rule.app.team_id][rule.app.signing_id].push_back(n); break;
      case K::Any: break;  // an Any rule is always narrowed
    }
  }
  entries_.push_back(Entry{rule, Priority::of(rule)});
}

// One search for the best entry among those a lookup finds.
struct Engine::Search {
  const std::vector<Entry>& entries;
  const flow::Flow& flow;
  Timestamp now;
  const std::optional<RuleId>& skip;
  const Entry* best = nullptr;

  // Tests only what the lists do not encode: the skipped rule, expiry, ports and protocol. Program
  // and destination are already settled by the lookup that found the list.
  void consider(std::uint32_t n) {
    const Entry& e = entries[n];
    const Rule& r = e.rule;
    if (skip && r.id == *skip) return;
    // The expiry moment itself is out: a rule that expires at 1000 no longer applies when `now` is
    // 1000.
    if (r.expires_ms && *r.expires_ms <= now) return;
    if (r.ports && !r.ports->contains(flow.port)) return;
    if (r.protocol && *r.protocol != flow.protocol) return;
    if (!best || outranks(e, *best)) best = &e;
  }

  void all(const EntryList& list) {
    for (std::uint32_t n : list) consider(n);
  }

  void all(const EntryList* list) {
    if (list) all(*list);
  }

  void index(const Index* ix) {
    if (!ix) return;
    all(ix->any);
    switch (flow.scope) {
      case DestScope::Local: all(ix->local); break;
      case DestScope::Internet: all(ix->internet); break;
      // Discovery counts as part of Local but not the other way round, as in Rule::matches.
      case DestScope::Discovery:
        all(ix->local);
        all(ix->discovery);
        break;
    }
    if (flow.host) {
      std::string_view name = *flow.host;
      all(find_in(ix->hosts, name));
      if (!ix->domains.empty()) {
        // Drops one label at a time: "a.b.c" is looked up as "a.b.c", "b.c" and "c". Cutting at
        // dots keeps a rule for "b.c" from catching "ab.c".
        while (true) {
          all(find_in(ix->domains, name));
          const std::size_t dot = name.find('.');
          if (dot == std::string_view::npos) break;
          name.remove_prefix(dot + 1);
        }
      }
    }
    if (flow.address) {
      if (const auto it = ix->ips.find(*flow.address); it != ix->ips.end()) all(it->second);
      // One masked lookup for each prefix length in use, however many networks share that length.
      for (const RangeSet& set : ix->ranges) {
        if (set.family != flow.address->family()) continue;
        if (const auto it = set.nets.find(flow.address->masked(set.prefix)); it != set.nets.end()) {
          all(it->second);
        }
      }
    }
  }
};

namespace {

template <typename V>
const V* find_pair(const TextMap<TextMap<V>>& map, std::string_view a, std::string_view b) {
  const TextMap<V>* inner = find_in(map, a);
  return inner ? find_in(*inner, b) : nullptr;
}

// Signing rules without a team are filed under the empty team and are meant for Apple programs. A
// program with neither a team nor the apple flag must not be looked up there, which is also what
// AppMatch::matches demands.
bool signing_lookup(const flow::App& app) { return !app.team_id.empty() || app.apple; }

Decision from_rule(const Entry& e, std::uint8_t stage) {
  // The mode means nothing for a rule's decision; a fixed value keeps two equal decisions equal
  // under ==.
  return Decision{Decision::Source::Rule, stage, set::Mode::Ask, e.rule.id, e.rule.action};
}

}  // namespace

Engine::ProgramIndexes Engine::narrowed_for(const flow::App& app) const {
  ProgramIndexes p;
  p.by_path = find_in(narrowed_by_path_, app.path);
  if (signing_lookup(app)) p.by_signing = find_pair(narrowed_by_signing_, app.team_id, app.signing_id);
  if (!app.team_id.empty()) p.by_team = find_in(narrowed_by_team_, app.team_id);
  return p;
}

// All lists feed one search, so the order of the calls does not matter: outranks chooses among
// path, signing, team, class and folder rules together.
void Engine::blanket(Search& s, const flow::App& app) const {
  s.all(find_in(base_by_path_, app.path));
  if (signing_lookup(app)) s.all(find_pair(base_by_signing_, app.team_id, app.signing_id));
  if (!app.team_id.empty()) s.all(find_in(base_by_team_, app.team_id));
  switch (app.app_class()) {
    case flow::AppClass::System: s.all(system_); break;
    case flow::AppClass::Signed: s.all(signed_); break;
    case flow::AppClass::Unsigned: s.all(unsigned_); break;
    // A browser is also a signed program, so both lists apply, in line with class_covers.
    case flow::AppClass::Browser:
      s.all(browser_);
      s.all(signed_);
      break;
  }
  if (!path_prefixes_.empty() && !app.path.empty()) {
    // Every folder that covers the path: "/" for an absolute path, each
    // prefix that ends before a "/", and the path itself.
    const std::string_view path = app.path;
    // For "/a/b" the lookups are "/", "/a" and "/a/b". The search for slashes starts at 1 because
    // the leading one is handled here.
    if (path.front() == '/') s.all(find_in(path_prefixes_, "/"));
    for (std::size_t slash = path.find('/', 1); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
      s.all(find_in(path_prefixes_, path.substr(0, slash)));
    }
    // The path "/" was already looked up above.
    if (path != "/") s.all(find_in(path_prefixes_, path));
  }
}

Decision Engine::decide_skipping(const flow::Flow& flow, Timestamp now,
                                 const std::optional<RuleId>& skip) const {
  // Inbound flows are allowed before any rule is looked at, denials included.
  if (flow.inbound) {
    return Decision{Decision::Source::Fixed, 0, set::Mode::Ask, RuleId::builtin("inbound"),
                    Action::Allow};
  }
  // The first match in the given order decides, with Allow whatever action the rule carries.
  // `skip` has no effect on protected rules.
  for (const Rule& r : protected_) {
    if (r.matches(flow, now)) {
      return Decision{Decision::Source::Fixed, 0, set::Mode::Ask, r.id, Action::Allow};
    }
  }
  const flow::App& app = flow.app;

  // The three indexes compete in one search: a team rule for one host beats a path rule that only
  // names a port.
  Search s1{entries_, flow, now, skip};
  const ProgramIndexes narrowed = narrowed_for(app);
  s1.index(narrowed.by_path);
  s1.index(narrowed.by_signing);
  s1.index(narrowed.by_team);
  if (s1.best) return from_rule(*s1.best, 1);

  // A denial for every program overrides a program's blanket Allow, but not a narrowed rule that
  // matched in stage 1.
  Search s2{entries_, flow, now, skip};
  s2.index(&any_deny_);
  if (s2.best) return from_rule(*s2.best, 2);

  Search s3{entries_, flow, now, skip};
  blanket(s3, app);
  // A blanket Ask is held back, since an Allow for every program may still answer the question.
  if (s3.best && s3.best->rule.action != Action::Ask) return from_rule(*s3.best, 3);

  Search s4{entries_, flow, now, skip};
  s4.index(&any_allow_);
  // Here the stage 3 result can only be Ask. It yields to an Allow from stage 4; with an Ask or
  // nothing there, it stands.
  if (s3.best) {
    if (s4.best && s4.best->rule.action == Action::Allow) return from_rule(*s4.best, 4);
    return from_rule(*s3.best, 3);
  }
  if (s4.best) return from_rule(*s4.best, 4);
  return Decision{Decision::Source::Mode, 0, mode_, std::nullopt, set::action_of(mode_)};
}

// Decides as if no name will come, then checks whether the stages up to the deciding one hold name
// rules. The check is coarse: it ignores ports, protocol and expiry, so it may hold back a
// decision that a name would not have changed.
std::optional<Decision> Engine::decide_early(const flow::Flow& flow, Timestamp now) const {
  Decision d = decide_skipping(flow, now, std::nullopt);
  if (flow.host || d.source == Decision::Source::Fixed) return d;
  // The last stage whose rules could matter; 5 means that the mode decided.
  int reached = 5;
  if (d.source == Decision::Source::Rule) {
    // An Ask from stage 3 counts as 4, because an Allow for every program could replace it.
    reached = (d.stage == 3 && d.action == Action::Ask) ? 4 : d.stage;
  }
  const ProgramIndexes narrowed = narrowed_for(flow.app);
  // Checked even after a stage 1 result, since a host or domain rule could outrank the one found.
  for (const Index* ix : {narrowed.by_path, narrowed.by_signing, narrowed.by_team}) {
    if (ix && ix->has_names) return std::nullopt;
  }
  if (reached > 1 && any_deny_.has_names) return std::nullopt;
  // With a blanket Allow, `reached` is 3: names among the denials for every program still matter,
  // but those in this index do not.
  if (reached > 3 && any_allow_.has_names) return std::nullopt;
  return d;
}

bool DeniedPrograms::covers(const flow::App& app) const {
  const auto any_covers = [&app](const std::vector<AppMatch>& matches) {
    return std::ranges::any_of(matches, [&app](const AppMatch& m) { return m.matches(app); });
  };
  if (any_covers(unless)) return false;
  return std::ranges::any_of(programs, [&](const DeniedPrograms::Denied& d) {
    return d.program.matches(app) && !any_covers(d.unless);
  });
}

namespace {

// Adds `m` unless it is there already.
void add_once(std::vector<AppMatch>& list, const AppMatch& m) {
  if (std::ranges::find(list, m) == list.end()) list.push_back(m);
}

}  // namespace

// Works through the stages in the order decide_skipping uses, so a change to one has to be carried
// into the other. The mode plays no part: only denials by rules are listed.
DeniedPrograms Engine::denied_programs(Timestamp now) const {
  DeniedPrograms denied;
  for (const Rule& r : protected_) {
    // Protected rules allow what they match, so their programs are exempt. One that names every
    // program makes covers false for every app.
    if (r.in_force(now)) add_once(denied.unless, r.app);
  }
  // Stage 1 decides every flow such a rule matches: a program with one that
  // does not deny is not denied outright.
  const auto rescues = [&](std::uint32_t n) {
    const Rule& r = entries_[n].rule;
    if (r.in_force(now) && r.action != Action::Deny) add_once(denied.unless, r.app);
  };
  for (const auto& [path, ix] : narrowed_by_path_) ix.for_each(rescues);
  for (const auto& [team, by_signing] : narrowed_by_signing_) {
    for (const auto& [signing, ix] : by_signing) ix.for_each(rescues);
  }
  for (const auto& [team, ix] : narrowed_by_team_) ix.for_each(rescues);
  // Stage 2: a denial of every destination, port and protocol decides every
  // program before any blanket rule.
  for (std::uint32_t n : any_deny_.any) {
    const Rule& r = entries_[n].rule;
    if (r.in_force(now) && !r.ports && !r.protocol) {
      // No blanket rule can matter after this, so stage 3 is left out; the exemptions gathered so
      // far still apply.
      denied.programs.push_back({AppMatch::any(), {}});
      return denied;
    }
  }
  // Stage 3: blanket rules have no port or protocol, so every flow of a
  // program finds the same best one; a denial is best for the programs that
  // no blanket rule outranking it without denying covers.
  std::vector<const Entry*> blanket_denials, blanket_others;
  for (const Entry& e : entries_) {
    if (!e.rule.is_base() || !e.rule.in_force(now)) continue;
    (e.rule.action == Action::Deny ? blanket_denials : blanket_others).push_back(&e);
  }
  for (const Entry* e : blanket_denials) {
    DeniedPrograms::Denied d{e->rule.app, {}};
    for (const Entry* other : blanket_others) {
      // With no port or destination set, the program kind decides: an Allow for a path (0x40000)
      // exempts that path from a team's denial (0x20000), while an Allow for all signed programs
      // (0) does not.
      if (outranks(*other, *e)) add_once(d.unless, other->rule.app);
    }
    denied.programs.push_back(std::move(d));
  }
  return denied;
}

}  // namespace sorvanel_core::rules::engine
