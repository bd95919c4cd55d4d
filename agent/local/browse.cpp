/*
 * Gathers the mDNS sightings of one scan. The type list is settled first, then a stream is opened
 * per type, the streams are drained for a fixed window, and each resolved service becomes one
 * Observation per address. Stopping takes the same list that was browsed, and the caller owns the
 * streams in between. Deadlines and pauses come from the ScanClock passed in.
 */
#include "agent/local/browse.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace sorvanel_agent::local {

namespace {

using namespace std::chrono_literals;
using sorvanel_core::net::IpAddr;

constexpr auto kEnumeration = 3s;
constexpr auto kWindow = 8s;
constexpr auto kPoll = 200ms;

// Cuts the type and the dots before it off the full name: "Den._ipp._tcp.local." with the type
// "_ipp._tcp.local." leaves "Den". A name equal to its type gives an empty string, not none.
std::optional<std::string> instance_of(const mdns::ResolvedService& service) {
  if (!service.fullname.ends_with(service.service_type)) return std::nullopt;
  std::string_view rest(service.fullname);
  rest.remove_suffix(service.service_type.size());
  while (rest.ends_with('.')) rest.remove_suffix(1);
  return std::string(rest);
}

std::optional<std::string> model_of(const mdns::ResolvedService& service) {
  // The order is the preference: "model" wins over "md" and "md" over "am", wherever they stand in
  // the record.
  for (const std::string_view key : {"model", "md", "am"}) {
    if (auto value = service.txt_value(key)) return value;
  }
  return std::nullopt;
}

// Compact, in announced order; a repeated key keeps its place and takes the
// later value. Keys that are not UTF-8 are written with replacement marks.
std::string txt_json(const mdns::ResolvedService& service) {
  auto object = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, where the plain json type would sort the keys.
  for (const mdns::TxtEntry& e : service.txt) object[e.key] = e.text();
  // By default dump throws on invalid UTF-8, and one odd record would then end the scan.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The suffix is 7 bytes long: "_ipp._tcp.local." becomes "_ipp._tcp".
std::string without_local(std::string_view type) {
  while (type.ends_with(".local.")) type.remove_suffix(7);
  return std::string(type);
}

}  // namespace

// The limit counts the 14 fixed types too, so at most 50 announced ones join them. Names are
// compared byte for byte.
bool keep_announced_type(const std::vector<std::string>& list, std::string_view name) {
  return name.starts_with('_') && name.size() >= 12 &&
         (name.ends_with("._tcp.local.") || name.ends_with("._udp.local.")) &&
         std::ranges::find(list, name) == list.end() && list.size() < kMaxServiceTypes;
}

std::vector<std::string> enumerate_service_types(mdns::Browser& browser, const ScanClock& clock) {
  std::vector<std::string> list(SERVICE_TYPES.begin(), SERVICE_TYPES.end());
  auto stream = browser.browse(mdns::kServiceTypesQuery);
  // Without the enumeration the scan still covers the fixed types.
  if (!stream) return list;
  const auto deadline = clock.now() + kEnumeration;
  while (clock.now() < deadline) {
    // One deadline serves every pass, so events that keep arriving do not stretch the window.
    auto event = (*stream)->next_until(deadline);
    if (!event) break;
    if (const auto* found = std::get_if<mdns::ServiceFound>(&*event);
        found && keep_announced_type(list, found->fullname)) {
      list.push_back(found->fullname);
    }
  }
  (void)browser.stop_browse(mdns::kServiceTypesQuery);
  return list;
}

std::vector<std::unique_ptr<mdns::Stream>> browse_service_types(mdns::Browser& browser,
                                                                const std::vector<std::string>& types) {
  std::vector<std::unique_ptr<mdns::Stream>> streams;
  for (const std::string& type : types) {
    // A type whose browse fails is skipped, so a stream's position need not match its type's
    // position.
    if (auto stream = browser.browse(type)) streams.push_back(std::move(*stream));
  }
  return streams;
}

std::vector<Observation> collect_service_sightings(std::vector<std::unique_ptr<mdns::Stream>>& streams,
                                                   const Mac& gateway, const ScanClock& clock) {
  std::vector<Observation> out;
  const auto deadline = clock.now() + kWindow;
  while (clock.now() < deadline) {
    for (auto& stream : streams) {
      // Takes all that is waiting in one stream before turning to the next. The deadline is tested
      // only between passes, so a pass under way is finished, and the last pause can run past the
      // window.
      while (auto event = stream->try_next()) {
        if (const auto* resolved = std::get_if<mdns::ServiceResolved>(&*event)) {
          for (Observation& o : service_observations(resolved->service, gateway)) out.push_back(std::move(o));
        }
      }
    }
    clock.sleep(kPoll);
  }
  return out;
}

void stop_service_browsing(mdns::Browser& browser, const std::vector<std::string>& types) {
  for (const std::string& type : types) (void)browser.stop_browse(type);
}

std::vector<Observation> service_observations(const mdns::ResolvedService& service, const Mac& gateway) {
  std::vector<IpAddr> addresses;
  for (const mdns::ScopedAddress& a : service.addresses) {
    const auto ip = IpAddr::from_bytes(a.bytes);
    // The comparison leaves out the scope, so an address reported under two scopes gives one
    // sighting.
    if (ip && std::ranges::find(addresses, *ip) == addresses.end()) addresses.push_back(*ip);
  }
  std::vector<Observation> out;
  if (addresses.empty()) return out;
  // The MAC stays unset here; discover_local_devices fills it in from the neighbour tables.
  Observation base;
  base.network.assign(gateway.begin(), gateway.end());
  base.source = "mdns";
  base.hostname = service.hostname;
  base.instance = instance_of(service);
  base.model = model_of(service);
  base.services = {without_local(service.service_type)};
  base.txt = txt_json(service);
  for (const IpAddr& ip : addresses) {
    out.push_back(base);
    out.back().addr = ip;
  }
  return out;
}

}  // namespace sorvanel_agent::local
