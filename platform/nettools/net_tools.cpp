// Stand-ins for the macOS network tools route, arp and ndp, for running the
// agent's local discovery here: one program that acts as the tool it is
// named after and prints the macOS output form from Linux's tables in
// /proc/net (SORVANEL_NET_PROC names another folder with the same files).
//
//   route -n get default   the default route, or "not in table"
//   arp -n ADDRESS         one ARP entry, "(incomplete)" when unresolved
//   arp -an                every ARP entry
//   ndp -an                the header only: Linux keeps its IPv6
//                          neighbours behind netlink, not in /proc
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::filesystem::path proc_file(const char* name) {
  const char* dir = std::getenv("SORVANEL_NET_PROC");
  return std::filesystem::path(dir != nullptr && *dir != '\0' ? dir : "/proc/net") / name;
}

// The white-space-separated fields of every line after the header.
std::vector<std::vector<std::string>> table(const char* name) {
  std::ifstream in(proc_file(name));
  std::vector<std::vector<std::string>> rows;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string f; fields >> f;) row.push_back(f);
    if (!row.empty()) rows.push_back(std::move(row));
  }
  return rows;
}

// /proc/net/route keeps IPv4 addresses as hex of the bytes in memory order.
std::optional<std::string> route_address(const std::string& hex) {
  unsigned long value = 0;
  try {
    value = std::stoul(hex, nullptr, 16);
  } catch (...) {
    return std::nullopt;
  }
  return std::to_string(value & 0xff) + "." + std::to_string(value >> 8 & 0xff) + "." +
         std::to_string(value >> 16 & 0xff) + "." + std::to_string(value >> 24 & 0xff);
}

int route(const std::vector<std::string>& args) {
  if (args != std::vector<std::string>{"-n", "get", "default"}) {
    std::cerr << "usage: route -n get default\n";
    return 64;
  }
  for (const auto& row : table("route")) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    if (row.size() < 8 || row[1] != "00000000" || row[7] != "00000000") continue;
    const auto gateway = route_address(row[2]);
    if (!gateway) continue;
    std::cout << "   route to: default\n"
              << "destination: default\n"
              << "       mask: default\n"
              << "    gateway: " << *gateway << "\n"
              << "  interface: " << row[0] << "\n"
              << "      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING>\n";
    return 0;
  }
  std::cerr << "route: writing to routing socket: not in table\n";
  return 1;
}

// "02:fc:00:00:00:05" as macOS prints it: "2:fc:0:0:0:5".
std::string short_mac(const std::string& mac) {
  std::string out;
  std::istringstream groups(mac);
  for (std::string g; std::getline(groups, g, ':');) {
    if (!out.empty()) out += ':';
    const std::size_t first = g.find_first_not_of('0');
    out += first == std::string::npos ? "0" : g.substr(first);
  }
  return out;
}

void arp_line(const std::vector<std::string>& row) {
  // IP address, HW type, Flags, HW address, Mask, Device; flags 0x0: unresolved.
  const bool complete = row[2] != "0x0" && row[3] != "00:00:00:00:00:00";
  std::cout << "? (" << row[0] << ") at " << (complete ? short_mac(row[3]) : "(incomplete)") << " on " << row[5]
            << " ifscope [ethernet]\n";
}

int arp(const std::vector<std::string>& args) {
  const auto rows = table("arp");
  if (args == std::vector<std::string>{"-an"}) {
    for (const auto& row : rows) {
      if (row.size() >= 6) arp_line(row);
    }
    return 0;
  }
  if (args.size() != 2 || args[0] != "-n") {
    std::cerr << "usage: arp -an | arp -n address\n";
    return 64;
  }
  for (const auto& row : rows) {
    if (row.size() >= 6 && row[0] == args[1]) {
      arp_line(row);
      return 0;
    }
  }
  std::cout << args[1] << " (" << args[1] << ") -- no entry\n";
  return 1;
}

int ndp(const std::vector<std::string>& args) {
  if (args != std::vector<std::string>{"-an"}) {
    std::cerr << "usage: ndp -an\n";
    return 64;
  }
  std::cout << "Neighbor                        Linklayer Address  Netif Expire    St Flgs Prbs\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = std::filesystem::path(argv[0]).filename().string();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (name == "route") return route(args);
  if (name == "arp") return arp(args);
  if (name == "ndp") return ndp(args);
  std::cerr << name << ": run me as route, arp or ndp\n";
  return 64;
}
