// The data check of the refresh: whether the database changed since the
// last look, and if so the app identities and their icons. Runs on the
// background executor with the check pool's mutex held.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/query/identities.h"
#include "ui/load/reader_pool.h"

namespace Sorvanel::load {

using Identities = std::unordered_map<sorvanel_core::query::AppGroup, sorvanel_core::query::AppIdentity>;
// Encoded PNG bytes, decoded when drawn.
using Image = std::shared_ptr<const std::vector<std::uint8_t>>;
// Icon key text to image.
using Icons = std::unordered_map<std::string, Image>;

// The stored icon of every identity with a path, under the icon key of the
// path, each key read once; absent icons are left out.
std::expected<Icons, Error> app_icons(const Identities& identities, Reader& reader);

}  // namespace Sorvanel::load

namespace Sorvanel::state {

struct DataCheck {
  std::int64_t version = 0;
  load::Identities identities;
  load::Icons icons;
};

// None when the pool is not ready or the data version of its first reader
// equals `last`; else the new version with all identities and their icons.
// Keeps to the same pooled reader, whose data version it compares.
std::expected<std::optional<DataCheck>, load::Error> check_data_version(std::optional<std::int64_t> last,
                                                                         load::ReaderPool& pool);

}  // namespace Sorvanel::state
