/*
 * Fills a new SQLite file with made-up flows and one-second traffic rows, rolls them up, and
 * measures files made this way. Programs, hosts and addresses go in first, because flows refer to
 * them by row ids computed from their insertion order. Flows and their traffic follow in a single
 * pass over time, and the per-minute sums, sightings and destinations are then derived from those
 * rows with SQL. The hourly roll-up runs last, over committed data. Randomness comes from one
 * generator with a fixed seed, so the order of draws is part of the result.
 */
#include "tools/reader-db/reader_db.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <queue>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/aggregate/aggregate.h"
#include "core/net/ip.h"
#include "core/report/place.h"
#include "core/store/db.h"

namespace sorvanel_tools::reader_db {

namespace {

using sorvanel_core::sqlite::Connection;
using sorvanel_core::sqlite::Error;
using sorvanel_core::sqlite::Statement;
namespace net = sorvanel_core::net;

constexpr std::int64_t kHourMs = 3'600'000;
// Traffic rows per transaction.
constexpr std::int64_t kRowsPerCommit = 500'000;

// Hosts 800 apart share a domain: h5 and h805 are both under site5.com. With 4000 hosts that makes
// 800 domains of five hosts, which the destinations then group by.
std::string host_name(int i) {
  return "h" + std::to_string(i) + ".site" + std::to_string(i % 800) + ".com";
}

// Internet addresses, one local network's devices, a DNS resolver and the
// multicast-DNS group.
net::IpAddr internet_address(int i) {
  const auto n = static_cast<std::uint32_t>(0x5DB80000u + static_cast<std::uint32_t>(i) * 7u);
  return net::IpAddr::v4({static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
}
constexpr int kLocalDevices = 12;

// Everything a flows row holds, drawn once per flow.
struct FlowRow {
  // Row ids in apps and ips, counted from 1.
  std::int64_t app = 0;
  std::int64_t ip = 0;
  // Stays empty, and so NULL in the table, for a flow whose name is unknown or ambiguous.
  std::optional<std::int64_t> host;
  std::int64_t port = 443;
  std::int64_t protocol = 6;
  std::int64_t direction = 2;
  std::int64_t started = 0;
  std::int64_t ended = 0;
  std::string_view host_source = "unknown";
  std::string_view verdict = "allow";
  // Number of traffic rows still to be written for the flow, one second apart; 0 for a denied
  // flow.
  int rows = 0;
  std::int64_t bytes_in = 0;
  std::int64_t bytes_out = 0;
};

class Maker {
 public:
  // The seed is fixed, so the same scale gives the same rows. An added, removed or reordered draw
  // changes the ones after it, and then kGeneratorVersion has to change too.
  Maker(Connection& conn, const Scale& scale) : conn_(conn), scale_(scale), rng_(18) {}

  // One transaction is open from here to the final COMMIT, though flows_and_traffic() commits and
  // reopens it on the way. An early return on error therefore leaves the batches already committed
  // in the file. The per-minute statement rounds down for negative times as well, since SQLite's %
  // keeps the sign: 125,000 goes to minute 120,000 and -1 to -60,000.
  std::expected<void, Error> make() {
    // A negative cache size counts KiB, so this is 256 MiB.
    if (auto r = conn_.execute_batch("PRAGMA cache_size = -262144"); !r) return r;
    if (auto r = conn_.execute_batch("BEGIN IMMEDIATE"); !r) return r;
    if (auto r = names(); !r) return r;
    if (auto r = flows_and_traffic(); !r) return r;
    // The writer keeps each flow's bytes per minute beside its traffic rows.
    if (auto r = conn_.execute_batch(
            "INSERT INTO traffic_minutely (flow_id, minute_ms, bytes_in, bytes_out)\n"
            "SELECT flow_id, time_ms - ((time_ms % 60000) + 60000) % 60000, SUM(bytes_in),"
            " SUM(bytes_out) FROM traffic GROUP BY 1, 2");
        !r) {
      return r;
    }
    // Needs the finished flows, as it takes its times from them.
    if (auto r = destinations(); !r) return r;
    return conn_.execute_batch("COMMIT");
  }

 private:
  // Inserts into empty tables, so that the n-th row gets id n. The rest of the class computes ids
  // from that and doesn't read them back.
  std::expected<void, Error> names() {
    auto app = conn_.prepare(
        "INSERT INTO apps (team_id, signing_id, path, apple) VALUES (?1, ?2, ?3, ?4)");
    if (!app) return std::unexpected(std::move(app.error()));
    for (int i = 0; i < scale_.apps; ++i) {
      const bool apple = i % 10 == 0;
      const std::string team = apple ? "" : "TEAM" + std::to_string(i % 17);
      const std::string id = (apple ? "com.apple.tool" : "com.example.app") + std::to_string(i);
      const std::string path = apple ? "/usr/libexec/tool" + std::to_string(i)
                                     : "/Applications/App" + std::to_string(i) +
                                           ".app/Contents/MacOS/App";
      if (auto r = app->bind_all(team, id, path, apple ? 1 : 0); !r) return r;
      if (auto r = app->run(); !r) return r;
      // SQLite takes new bindings on a statement that has run only after a reset.
      app->reset();
    }
    auto host = conn_.prepare("INSERT INTO hosts (name, domain) VALUES (?1, ?2)");
    if (!host) return std::unexpected(std::move(host.error()));
    for (int i = 0; i < scale_.hosts; ++i) {
      const std::string name = host_name(i);
      if (auto r = host->bind_all(name, sorvanel_core::report::registrable_domain_of(name)); !r)
        return r;
      if (auto r = host->run(); !r) return r;
      host->reset();
    }
    auto ip = conn_.prepare("INSERT INTO ips (addr) VALUES (?1)");
    if (!ip) return std::unexpected(std::move(ip.error()));
    auto add_ip = [&](const net::IpAddr& a) -> std::expected<void, Error> {
      if (auto r = ip->bind_all(a.bytes()); !r) return r;
      if (auto r = ip->run(); !r) return r;
      ip->reset();
      return {};
    };
    // The order from here on fixes the ids that local_ip(), resolver_ip() and mdns_ip() return:
    // internet addresses, local devices, router, multicast group. Change both together.
    for (int i = 0; i < scale_.addrs; ++i) {
      if (auto r = add_ip(internet_address(i)); !r) return r;
    }
    for (int i = 0; i < kLocalDevices; ++i) {
      if (auto r = add_ip(net::IpAddr::v4({192, 168, 1, static_cast<std::uint8_t>(10 + i)})); !r)
        return r;
    }
    if (auto r = add_ip(net::IpAddr::v4({192, 168, 1, 1})); !r) return r;
    if (auto r = add_ip(net::IpAddr::v4({224, 0, 0, 251})); !r) return r;
    return {};
  }

  // With 6000 internet addresses, the devices are 6001 to 6012, the resolver 6013 and the
  // multicast group 6014.
  std::int64_t local_ip(int i) const { return scale_.addrs + 1 + i; }
  std::int64_t resolver_ip() const { return scale_.addrs + kLocalDevices + 1; }
  std::int64_t mdns_ip() const { return scale_.addrs + kLocalDevices + 2; }

  // A number from 0 to n - 1; n must not be 0, so a scale needs at least one program and one
  // address. Plain remainder is used because the standard fixes what mt19937 yields, but not how
  // its distributions turn that into a range.
  std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }

  // A few programs make most of the traffic.
  std::int64_t pick_app() {
    // The smaller of two even draws leans towards low numbers: of 60 programs, the first 15 get
    // about 44% of the flows. Adding 1 turns the index into a row id.
    const auto a = pick(static_cast<std::uint32_t>(scale_.apps));
    const auto b = pick(static_cast<std::uint32_t>(scale_.apps));
    return std::min(a, b) + 1;
  }

  // Of 100 flows, about 4 are DNS, 2 multicast DNS, 4 local and 90 to the internet. Fields a
  // branch leaves alone keep the defaults of FlowRow.
  FlowRow draw(std::int64_t started) {
    FlowRow f;
    f.app = pick_app();
    f.started = started;
    f.rows = scale_.rows_per_flow;
    const auto kind = pick(100);
    if (kind < 4) {
      // DNS to the router.
      f.ip = resolver_ip();
      f.port = 53;
      f.protocol = 17;
      f.rows = 1;
    } else if (kind < 6) {
      // Multicast DNS.
      f.ip = mdns_ip();
      f.port = 5353;
      f.protocol = 17;
      f.rows = 2;
    } else if (kind < 10) {
      // A device on the local network, sometimes reaching us.
      f.ip = local_ip(static_cast<int>(pick(kLocalDevices)));
      f.port = 8009;
      if (pick(3) == 0) f.direction = 1;
    } else {
      f.ip = pick(static_cast<std::uint32_t>(scale_.addrs)) + 1;
      f.port = pick(10) == 0 ? 80 : 443;
      if (pick(5) == 0) f.protocol = 17;
      const auto naming = pick(100);
      // Half of the internet flows have an observed name, a quarter one from DNS, 5% are ambiguous
      // and the remaining 20% stay unknown. The host follows from the address, so an address
      // doesn't change its name between flows: with 4000 hosts, addresses 1 and 4001 both belong
      // to host 1.
      if (naming < 50) {
        f.host = (f.ip - 1) % scale_.hosts + 1;
        f.host_source = "observed";
      } else if (naming < 75) {
        f.host = (f.ip - 1) % scale_.hosts + 1;
        f.host_source = "dns";
      } else if (naming < 80) {
        f.host_source = "ambiguous";
      }
    }
    // Comes after the kinds so that it overrides their row count. A denied flow carries no traffic
    // and ends at the moment it starts.
    if (pick(100) == 0) {
      f.verdict = "deny";
      f.rows = 0;
    }
    // The first row falls one second after the start, so this is the time of the last one: 78 rows
    // end 78,000 ms after it.
    f.ended = started + std::int64_t{f.rows} * 1000;
    return f;
  }

  std::expected<void, Error> flows_and_traffic() {
    auto flow = conn_.prepare(
        "INSERT INTO flows (app_id, ip_id, host_id, pid, port, protocol, direction, started_ms, "
        "ended_ms, bytes_in, bytes_out, host_source, verdict) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    if (!flow) return std::unexpected(std::move(flow.error()));
    auto traffic = conn_.prepare(
        "INSERT INTO traffic (flow_id, time_ms, bytes_in, bytes_out) VALUES (?1, ?2, ?3, ?4)");
    if (!traffic) return std::unexpected(std::move(traffic.error()));
    auto totals = conn_.prepare("UPDATE flows SET bytes_in = ?1, bytes_out = ?2 WHERE id = ?3");
    if (!totals) return std::unexpected(std::move(totals.error()));

    const std::int64_t start = scale_.end_ms - std::int64_t{scale_.hours} * kHourMs;
    const std::int64_t flows = std::int64_t{scale_.hours} * scale_.flows_per_hour;
    // Flows start evenly over the history, each early enough for its
    // rows to end by its end; rows are written in the order of time, as
    // the writer writes them.
    const std::int64_t span = std::int64_t{scale_.hours} * kHourMs -
                              std::int64_t{scale_.rows_per_flow + 1} * 1000;
    // A flow with rows still to write: the time of its next row, how many are left, and the sums
    // of those written.
    struct Open {
      std::int64_t next_ms;
      std::int64_t flow_id;
      int left;
      std::int64_t bytes_in;
      std::int64_t bytes_out;
    };
    // The queue puts its greatest element on top, so ordering by "later" brings out the earliest
    // row. Ties go by flow id, which settles which row gets which random bytes.
    auto later = [](const Open& a, const Open& b) {
      return a.next_ms != b.next_ms ? a.next_ms > b.next_ms : a.flow_id > b.flow_id;
    };
    std::priority_queue<Open, std::vector<Open>, decltype(later)> open(later);
    std::int64_t rows = 0;

    // Writes one row of a flow already taken off the queue, then puts the flow back with its next
    // time, or stores its totals if that was its last row. It works on its own copy, as the sums
    // and the time change.
    auto write_row = [&](Open o) -> std::expected<void, Error> {
      const std::int64_t in = 200 + pick(20'000);
      const std::int64_t out = 50 + pick(2'000);
      if (auto r = traffic->bind_all(o.flow_id, o.next_ms, in, out); !r) return r;
      if (auto r = traffic->run(); !r) return r;
      traffic->reset();
      o.bytes_in += in;
      o.bytes_out += out;
      if (--o.left == 0) {
        // The flow's totals are the sums of its rows.
        if (auto r = totals->bind_all(o.bytes_in, o.bytes_out, o.flow_id); !r) return r;
        if (auto r = totals->run(); !r) return r;
        totals->reset();
      } else {
        o.next_ms += 1000;
        open.push(o);
      }
      // The prepared statements outlive the commit. The busy scale commits about twenty times
      // here, the small one not at all.
      if (++rows % kRowsPerCommit == 0) {
        if (auto r = conn_.execute_batch("COMMIT; BEGIN IMMEDIATE"); !r) return r;
      }
      return {};
    };

    for (std::int64_t i = 0; i < flows; ++i) {
      // The busy scale spaces flows about 1,799 ms apart, and the draw shifts each by up to 996
      // ms. The spare second in `span` absorbs that shift at the history's end. A first row comes
      // 1,000 ms after its flow's start, so it is later than the rows already written even where
      // two starts swap places.
      const std::int64_t started = start + i * span / flows + pick(997);
      // Rows due up to this start go out before the new flow is added, which keeps the traffic
      // table in time order.
      while (!open.empty() && open.top().next_ms <= started) {
        const Open o = open.top();
        open.pop();
        if (auto r = write_row(o); !r) return r;
      }
      const FlowRow f = draw(started);
      if (auto r = flow->bind_all(f.app, f.ip, f.host, std::int64_t{1000 + f.app}, f.port,
                                  f.protocol, f.direction, f.started, f.ended, std::int64_t{0},
                                  std::int64_t{0}, f.host_source, f.verdict);
          !r) {
        return r;
      }
      if (auto r = flow->run(); !r) return r;
      flow->reset();
      // Must be read before the next traffic insert, which would replace it. The flow went in with
      // zero totals; write_row() fills them in through this id.
      const std::int64_t id = sqlite3_last_insert_rowid(conn_.handle());
      // write_row() stops when the count reaches exactly 0, so a flow without rows must not enter
      // the queue.
      if (f.rows > 0) open.push(Open{f.started + 1000, id, f.rows, 0, 0});
    }
    // Flows that are still running after the last start write their remaining rows.
    while (!open.empty()) {
      const Open o = open.top();
      open.pop();
      if (auto r = write_row(o); !r) return r;
    }
    return {};
  }

  // What the writer keeps beside the flows: each program's first and last
  // sighting, the DNS answers and the destinations seen.
  std::expected<void, Error> destinations() {
    // A program without flows gets NULL sightings, since MIN and MAX over no rows are NULL. Names
    // are grouped by domain, so hosts of one site share a destination.
    if (auto r = conn_.execute_batch(
            "UPDATE apps SET first_seen_ms = (SELECT MIN(started_ms) FROM flows WHERE app_id = "
            "apps.id), last_seen_ms = (SELECT MAX(COALESCE(ended_ms, started_ms)) FROM flows "
            "WHERE app_id = apps.id);\n"
            "INSERT INTO resolutions (ip_id, host_id, last_seen_ms)\n"
            "SELECT ip_id, host_id, MAX(started_ms) FROM flows WHERE host_source = 'dns'\n"
            "GROUP BY ip_id, host_id;\n"
            "INSERT INTO destinations (scope, kind, value, first_seen_ms, last_seen_ms)\n"
            "SELECT 'internet', 'name', h.domain, MIN(f.started_ms),\n"
            "MAX(COALESCE(f.ended_ms, f.started_ms))\n"
            "FROM flows f JOIN hosts h ON h.id = f.host_id WHERE f.host_source != 'ambiguous'\n"
            "GROUP BY h.domain;");
        !r) {
      return r;
    }
    // Flows without a name count for their address; DNS and multicast get
    // no row.
    auto unnamed = conn_.prepare(
        "SELECT i.addr, MIN(f.started_ms), MAX(COALESCE(f.ended_ms, f.started_ms))\n"
        "FROM flows f JOIN ips i ON i.id = f.ip_id\n"
        "WHERE f.host_id IS NULL AND f.port NOT IN (53, 5353) GROUP BY i.addr");
    if (!unnamed) return std::unexpected(std::move(unnamed.error()));
    auto insert = conn_.prepare(
        "INSERT INTO destinations (scope, kind, value, first_seen_ms, last_seen_ms)\n"
        "VALUES (?1, 'ip', ?2, ?3, ?4)");
    if (!insert) return std::unexpected(std::move(insert.error()));
    // Inserting while the query is still being stepped doesn't disturb it, as it reads flows and
    // ips and not destinations. Ambiguous flows have no host and so count here for their address.
    return unnamed->each_row([&]() -> std::expected<void, Error> {
      auto row = unnamed->row<std::vector<std::uint8_t>, std::int64_t, std::int64_t>();
      if (!row) return std::unexpected(std::move(row.error()));
      const auto& [bytes, first, last] = *row;
      const auto addr = net::IpAddr::from_bytes(bytes);
      if (!addr) return {};
      // The first byte is enough to tell them apart: the devices are in 192.168.1.x and the
      // internet addresses start at 93.184.
      const std::string_view scope = bytes[0] == 192 ? "local" : "internet";
      if (auto r = insert->bind_all(scope, addr->to_string(), first, last); !r) return r;
      if (auto r = insert->run(); !r) return r;
      insert->reset();
      return {};
    });
  }

  // Both are references, so the connection and the scale must outlive the Maker.
  Connection& conn_;
  const Scale& scale_;
  std::mt19937 rng_;
};

}  // namespace

// Busy gives reader-v4-72h-2000f-78r-60a-4000h-6000i-1765702800000.db. cached() finds files by
// this name alone, so a new field that affects the rows has to appear in it.
std::string Scale::file_name() const {
  return "reader-v" + std::to_string(kGeneratorVersion) + "-" + std::to_string(hours) + "h-" +
         std::to_string(flows_per_hour) + "f-" + std::to_string(rows_per_flow) + "r-" +
         std::to_string(apps) + "a-" + std::to_string(hosts) + "h-" + std::to_string(addrs) +
         "i-" + std::to_string(end_ms) + ".db";
}

// The roll-up starts after the Maker's last COMMIT and takes the scale's end, not the clock, as
// its time. The store closes on return, which cached() needs before it renames the file.
std::expected<void, Error> make(const std::filesystem::path& path, const Scale& scale) {
  auto store = sorvanel_core::store::db::Store::open(path);
  if (!store) return std::unexpected(std::move(store.error()));
  if (auto r = Maker(store->conn, scale).make(); !r) return r;
  // The aggregation's own pass at the history's end rolls up every settled
  // hour.
  return sorvanel_core::aggregate::run_at(store->conn, std::chrono::milliseconds(0),
                                          sorvanel_core::event::Timestamp{scale.end_ms},
                                          [](std::chrono::milliseconds) {});
}

std::expected<std::filesystem::path, Error> cached(const std::filesystem::path& dir,
                                                   const Scale& scale) {
  const std::filesystem::path path = dir / scale.file_name();
  std::error_code ec;
  // The final name is given only after make() has succeeded, so a file that has it is complete.
  if (std::filesystem::exists(path, ec)) return path;
  std::filesystem::create_directories(dir, ec);
  const std::filesystem::path partial = dir / (scale.file_name() + ".partial");
  // Clears what an interrupted attempt left, as make() needs a path that doesn't exist. The log
  // files go too, since SQLite looks for them by the database's name.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(partial.string() + suffix, ec);
  }
  if (auto r = make(partial, scale); !r) return std::unexpected(std::move(r.error()));
  // make() closed its connection, which checkpointed the log into the file.
  std::filesystem::rename(partial, path, ec);
  if (ec) {
    return std::unexpected(Error::from_code(SQLITE_CANTOPEN, "cannot rename " + partial.string() +
                                                                 ": " + ec.message()));
  }
  return path;
}

std::expected<Size, Error> size_of(const std::filesystem::path& path) {
  auto conn = Connection::open(path, SQLITE_OPEN_READONLY);
  if (!conn) return std::unexpected(std::move(conn.error()));
  Size size;
  // Each query with the field its result goes to. The last time is that of the last traffic row,
  // which lies before the scale's end.
  const std::pair<const char*, std::int64_t*> counts[] = {
      {"SELECT COUNT(*) FROM flows", &size.flows},
      {"SELECT COUNT(*) FROM traffic", &size.traffic_rows},
      {"SELECT COUNT(*) FROM traffic_hourly", &size.hourly_rows},
      {"SELECT MIN(started_ms) FROM flows", &size.first_ms},
      {"SELECT MAX(time_ms) FROM traffic", &size.last_ms},
  };
  // MIN and MAX give NULL on an empty table, which becomes 0.
  for (const auto& [sql, out] : counts) {
    auto v = conn->query_int64(sql);
    if (!v) return std::unexpected(std::move(v.error()));
    *out = v->value_or(0);
  }
  std::error_code ec;
  size.file_bytes = std::filesystem::file_size(path, ec);
  if (ec) {
    return std::unexpected(
        Error::from_code(SQLITE_CANTOPEN, "cannot read the size of " + path.string() + ": " + ec.message()));
  }
  return size;
}

}  // namespace sorvanel_tools::reader_db

namespace sorvanel_tools::reader_db {

// Uses the reader's own window and range conditions, so it covers the rows a reader query would.
// In SQLite, CROSS JOIN keeps traffic as the outer table, and adding app_id to the sum makes the
// join read the flow's row. COALESCE keeps a part without rows from turning the whole sum into
// NULL.
double bare_scan_ms(sorvanel_core::query::Reader& reader, std::int64_t from, std::int64_t to,
                    std::uint64_t buckets) {
  namespace query = sorvanel_core::query;
  using sorvanel_core::event::Timestamp;
  const auto window = must(reader.window(Timestamp{from}, Timestamp{to}, buckets), "window");
  const std::string sql =
      "SELECT (SELECT COALESCE(SUM(t.bytes_in + t.bytes_out + f.app_id), 0)\n"
      "FROM traffic t CROSS JOIN flows f ON f.id = t.flow_id WHERE " +
      query::raw_range_sql("t.time_ms", "?1", "?2", "?4", "?6") +
      ")\n"
      "+ (SELECT COALESCE(SUM(bytes_in + bytes_out + app_id), 0) FROM traffic_hourly WHERE " +
      std::string(query::kHourlyRange) + ")";
  // The window is worked out before the clock starts; preparing and binding the statement are
  // timed with the scan.
  const auto start = std::chrono::steady_clock::now();
  auto stmt = must(reader.connection().prepare(sql), "bare scan");
  if (!query::bind_window(stmt, window, query::FilterSql{})) std::abort();
  // The statement returns a single row, so this one step does the whole scan.
  if (!must(stmt.step(), "bare scan")) std::abort();
  // Read, so that the scan is not skipped.
  volatile std::int64_t sum = must(stmt.get<std::int64_t>(0), "bare scan");
  (void)sum;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace sorvanel_tools::reader_db
