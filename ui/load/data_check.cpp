/*
 * Rereads the app identities and their icons only when the database's data version differs from
 * the last one seen. The pool's mutex is taken before the reader is fetched and is held to the
 * end, and the first failing step ends the check with its error, so a caller gets a whole
 * DataCheck or none.
 */
#include "ui/load/data_check.h"

#include "core/icons/paths.h"

namespace Sorvanel::load {

std::expected<Icons, Error> app_icons(const Identities& identities, Reader& reader) {
  Icons icons;
  std::unordered_map<std::string, bool> seen;
  for (const auto& [group, identity] : identities) {
    if (!identity.path) continue;
    const std::string key(sorvanel_core::icons::icon_key(*identity.path));
    // The key is noted before the read, so a key without a stored icon is not asked for again
    // either.
    if (key.empty() || !seen.emplace(key, true).second) continue;
    auto bytes = reader.icon(key);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) continue;
    icons.emplace(key, std::make_shared<const std::vector<std::uint8_t>>(std::move(**bytes)));
  }
  return icons;
}

}  // namespace Sorvanel::load

namespace Sorvanel::state {

std::expected<std::optional<DataCheck>, load::Error> check_data_version(std::optional<std::int64_t> last,
                                                                         load::ReaderPool& pool) {
  const std::lock_guard lock(pool.mutex());
  auto readers = pool.get(1);
  if (!readers) return std::unexpected(readers.error());
  if (!*readers) return std::nullopt;
  load::Reader& reader = (**readers)[0];
  auto version = reader.data_version();
  if (!version) return std::unexpected(version.error());
  // An empty last matches no version, so a first check goes on to read everything.
  if (last && *last == *version) return std::nullopt;
  auto identities = reader.app_identities();
  if (!identities) return std::unexpected(identities.error());
  auto icons = load::app_icons(*identities, reader);
  if (!icons) return std::unexpected(icons.error());
  return DataCheck{*version, std::move(*identities), std::move(*icons)};
}

}  // namespace Sorvanel::state
