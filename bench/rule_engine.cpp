// Decisions per second and rule-set build time for rule sets of mixed kinds
// (domains, hosts, address ranges, path prefixes, port ranges).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "core/rules/set.h"

namespace {

using namespace sorvanel_core::rules;
using types::Action;
using types::AppMatch;
using types::Cidr;
using types::DestMatch;
using types::PortRange;
using types::Rule;
using types::RuleId;

// Counts heap allocations so the benchmark can report allocations per decision.
std::size_t g_allocations = 0;

// Seeded with a constant and drawn from only through % on raw engine output, so the same n gives
// the same rules on every run, and a smaller set is the beginning of a larger one. Adding or
// reordering a draw changes every rule after it.
std::vector<Rule> mixed_rules(int n) {
  std::mt19937 rng(42);
  std::vector<Rule> rules;
  rules.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    Rule r;
    r.id = RuleId::stored(i + 1);
    r.action = static_cast<Action>(rng() % 3);
    const std::string team = "TEAM" + std::to_string(rng() % 500);
    switch (i % 6) {
      case 0:
        r.app = AppMatch::team(team);
        r.dest = DestMatch::domain("site" + std::to_string(i) + ".example.com");
        break;
      case 1:
        r.app = AppMatch::any();
        r.dest = DestMatch::host("host" + std::to_string(i) + ".cdn.net");
        break;
      case 2: {
        const std::string net = std::to_string(10 + i % 200) + "." + std::to_string(i % 256) + ".0.0/" +
                                std::to_string(8 + i % 17);
        r.app = AppMatch::signing(team, "com.example.app" + std::to_string(rng() % 200));
        r.dest = DestMatch::range(*Cidr::parse(net));
        break;
      }
      case 3:
        r.app = AppMatch::path_prefix("/Applications/App" + std::to_string(i) + ".app");
        r.dest = DestMatch::any();
        break;
      case 4: {
        // The range starts at 1000 to 5999 and spans at most 99 more, so its end stays at or below
        // 6098 and fits 16 bits.
        const auto from = static_cast<std::uint16_t>(1000 + rng() % 5000);
        r.app = AppMatch::exact_path("/usr/local/bin/tool" + std::to_string(rng() % 300));
        r.dest = DestMatch::any();
        r.ports = PortRange{from, static_cast<std::uint16_t>(from + rng() % 100)};
        break;
      }
      case 5:
        r.app = AppMatch::any();
        r.dest = DestMatch::domain("tracker" + std::to_string(i) + ".ads.com");
        // Replaces the random action; the draw for it has still been made, which keeps the
        // sequence in step.
        r.action = Action::Deny;
        break;
    }
    rules.push_back(std::move(r));
  }
  return rules;
}

// The first three hosts fall under the names mixed_rules gives at i = 6, 7 and 11, so even the
// smallest set has them; the last two match none of its host or domain rules.
std::vector<flow::Flow> sample_flows() {
  std::vector<flow::Flow> flows;
  const char* hosts[] = {"www.site6.example.com", "host7.cdn.net", "a.b.tracker11.ads.com",
                         "img.unrelated.org", "api.github.com"};
  for (int i = 0; i < 64; ++i) {
    flow::Flow f;
    // i * 6 + 3 lands on the indexes that get a path prefix: i = 1 gives App9. With 100 rules only
    // flows up to i = 16 can find theirs.
    f.app = flow::App{"TEAM" + std::to_string(i % 500), "com.example.app" + std::to_string(i % 200),
                      i % 3 ? "/Applications/App" + std::to_string(i * 6 + 3) + ".app/Contents/MacOS/x"
                            : "/usr/local/bin/tool" + std::to_string(i % 300),
                      false};
    f.host = hosts[i % 5];
    f.address = *sorvanel_core::net::IpAddr::parse(std::to_string(10 + i % 200) + ".7.1.2");
    f.port = static_cast<std::uint16_t>(i % 2 ? 443 : 1000 + i * 70);
    flows.push_back(std::move(f));
  }
  return flows;
}

void BM_Decide(benchmark::State& state) {
  const set::RuleSet rs = set::RuleSet::build({mixed_rules(static_cast<int>(state.range(0))), {}, set::Mode::Ask});
  const std::vector<flow::Flow> flows = sample_flows();
  const types::Timestamp now{1'700'000'000'000};
  std::size_t i = 0;
  // Read after the rules and flows are built, so their allocations stay out of the count.
  const std::size_t before = g_allocations;
  for (auto _ : state) {
    // The mask cycles through the flows without a division and relies on sample_flows returning
    // exactly 64.
    auto d = rs.engine().decide_skipping(flows[i++ & 63], now, std::nullopt);
    benchmark::DoNotOptimize(d);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_decision"] =
      static_cast<double>(g_allocations - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Decide)->Arg(100)->Arg(10'000)->Arg(100'000);

// Each iteration also times the destruction of the set it built. Items are rules, so the rate
// reads as rules per second.
void BM_Build(benchmark::State& state) {
  const std::vector<Rule> rules = mixed_rules(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    set::RuleSet rs = set::RuleSet::build({rules, {}, set::Mode::Ask});
    benchmark::DoNotOptimize(rs);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Build)->Arg(100)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

// GCC pairs the replaced operator new with the library's delete and warns;
// both sides here use malloc and free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  // The library's default array new calls this one, so arrays are counted too.
  ++g_allocations;
  // malloc may return null for zero bytes, while operator new must return a non-null pointer,
  // hence at least one byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

BENCHMARK_MAIN();
