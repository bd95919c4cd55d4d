// The program behind a flow, resolved cold (the first flow of a process),
// beside the cached look-up every later flow of that process takes.
//
// - TableProgram: a recorded program's token, resolved through a process
//   table of 1,000 entries and a signature store of 1,000 entries;
// - LargeExecutable: a running process whose executable is 64 MB and signed;
//   the first look-up of that file (its hash) is reported apart, as
//   first_hash_ms;
// - Cached: the same token again through the agent's signature checks.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "extension/identity.h"
#include "platform/codesign/signature_store.h"
#include "platform/codesign/signing.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace codesign = sorvanel_platform::codesign;
namespace identity = sorvanel_extension::identity;

// Times how long it takes to name a program from its audit token. All the benchmarks share one
// Machine, built on first use: two JSON tables on disk and a running 64 MB copy of sleep entered
// in the signature store. The cold benchmarks go through resolve_cold, which calls
// identify_audit_token anew in each iteration, while the cached one keeps a single SignatureChecks
// across its loop.
constexpr std::size_t kEntries = 1000;

// Member order matters: settings and big are initialised from dir, so dir must come first.
// Destruction runs backwards, so the child's handle goes before the directory holding its
// executable.
struct Machine {
  sorvanel_platform::testing::TempDir dir;
  codesign::Settings settings{.signature_store = dir / "signatures.json", .process_table = dir / "processes.json"};
  fs::path big = dir / "big";
  std::unique_ptr<sorvanel_platform::testing::ChildProcess> running;
  identity::Token table_token{};
  identity::Token big_token{};
  double first_hash_ms = 0;
  bool ok = false;

  // Lays the eight 32-bit words out as 32 bytes, lowest byte first: 501 (0x1f5) becomes f5 01 00
  // 00, and word 5 fills bytes 20 to 23.
  static identity::Token bytes(const codesign::AuditToken& t) {
    identity::Token out{};
    for (std::size_t i = 0; i < 8; ++i) {
      for (std::size_t b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(t.val[i] >> (8 * b));
    }
    return out;
  }

  // Any early return leaves ok false, which is how resolve_cold learns that the set-up failed.
  Machine() {
    // The tables, written at once rather than entry by entry.
    {
      std::ofstream store(settings.signature_store);
      store << "{\"entries\": [";
      for (std::size_t i = 0; i < kEntries; ++i) {
        store << (i ? "," : "") << "{\"path\": \"/Applications/App" << i << ".app/Contents/MacOS/App" << i
              << "\", \"sha256\": \"" << std::string(64, 'a') << "\", \"identifier\": \"com.example.app" << i
              << "\", \"team\": \"QJ3TXW8KLM\", \"vendor\": false}";
      }
      store << "]}\n";
      std::ofstream table(settings.process_table);
      table << "{\"processes\": [";
      for (std::size_t i = 0; i < kEntries; ++i) {
        codesign::AuditToken t;
        // Only the sixth word differs between entries, which makes each token unique: entry 999
        // gets 0x7f0003e7.
        t.val = {501, 501, 20, 501, 20, static_cast<std::uint32_t>(0x7f000000 + i), 100001, 77};
        // The last entry's token is the one looked up, so its path, App999, must match the one
        // BM_IdentityColdTableProgram expects. Changing kEntries means changing that text.
        if (i == kEntries - 1) table_token = bytes(t);
        table << (i ? "," : "") << "{\"audit_token\": \"" << t.hex() << "\", \"path\": \"/Applications/App" << i
              << ".app/Contents/MacOS/App" << i << "\", \"identifier\": \"com.example.app" << i
              << "\", \"team\": \"QJ3TXW8KLM\", \"vendor\": false, \"valid\": true}";
      }
      table << "]}\n";
    }
    // A 64 MB program: sleep with data after its image.
    fs::copy_file("/bin/sleep", big);
    {
      // Appending leaves the program's image at the front intact, so the copy still runs. The
      // stream must be closed before the file is hashed, and before it is started, since Linux
      // refuses to execute a file that is open for writing.
      std::ofstream out(big, std::ios::app | std::ios::binary);
      const std::string block(1 << 20, '\0');
      for (int i = 0; i < 64; ++i) out << block;
    }
    fs::permissions(big, fs::perms::owner_all);
    // Hashed only once the 64 blocks are on the end, as the stored digest has to be that of the
    // finished file.
    auto digest = codesign::sha256_file(big);
    if (!digest || !codesign::SignatureStore::add(settings.signature_store, {big.string(), *digest,
                                                                              "com.example.big", "QJ3TXW8KLM", false})) {
      return;
    }
    running = std::make_unique<sorvanel_platform::testing::ChildProcess>(big.string(), std::vector<std::string>{"600"},
                                                                         std::vector<std::string>{});
    const pid_t pid = running->pid();
    // Until the child has executed the copy, its exe link does not name it. This polls for up to
    // 200 x 5 ms, about a second, and then goes on regardless; a failed read gives an empty path
    // and counts as not yet.
    for (int i = 0; i < 200; ++i) {
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == big) break;
      usleep(5000);
    }
    auto token = codesign::token_for_process(pid);
    if (!token) return;
    big_token = bytes(*token);
    const codesign::CodeSigning signing(settings);
    // Only guest_for_pid lies between the two clock readings; loading the settings and fetching
    // the token stay outside.
    const auto started = std::chrono::steady_clock::now();
    auto code = signing.guest_for_pid(pid);
    first_hash_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    ok = code && code->valid;
  }
};

Machine& machine() {
  static Machine m;
  return m;
}

void resolve_cold(benchmark::State& state, const identity::Token& token, const char* expected_path) {
  Machine& m = machine();
  if (!m.ok) {
    state.SkipWithError("the large program did not start signed");
    return;
  }
  // Made once before the loop, so its construction is not part of the measured time.
  const codesign::CodeSigning signing(m.settings);
  for (auto _ : state) {
    auto id = identity::identify_audit_token(signing, nullptr, token);
    benchmark::DoNotOptimize(id);
    // A look-up that fails quickly would pass for a fast one, so each result must carry a team,
    // and the expected path when one is given. SkipWithError does not leave the loop by itself,
    // hence the break.
    if (!id.key.team_id || (expected_path != nullptr && id.key.path != expected_path)) {
      state.SkipWithError("the program was not identified");
      break;
    }
  }
  // Measured once while the Machine was built, so both cold benchmarks report the same number.
  state.counters["first_hash_ms"] = m.first_hash_ms;
}

void BM_IdentityColdTableProgram(benchmark::State& state) {
  resolve_cold(state, machine().table_token, "/Applications/App999.app/Contents/MacOS/App999");
}
BENCHMARK(BM_IdentityColdTableProgram)->Unit(benchmark::kMicrosecond);

void BM_IdentityColdLargeExecutable(benchmark::State& state) { resolve_cold(state, machine().big_token, nullptr); }
BENCHMARK(BM_IdentityColdLargeExecutable)->Unit(benchmark::kMicrosecond);

void BM_IdentityCached(benchmark::State& state) {
  Machine& m = machine();
  identity::SignatureChecks checks{codesign::CodeSigning(m.settings)};
  (void)checks.identity(m.big_token);
  for (auto _ : state) {
    auto id = checks.identity(m.big_token);
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_IdentityCached)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
