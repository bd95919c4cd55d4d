// Row identifiers of the apps, hosts and ips tables, as distinct types so
// that one cannot be passed for another.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace sorvanel_core::ids {

template <typename Tag>
struct RowId {
  std::int64_t value = 0;

  friend constexpr auto operator<=>(RowId, RowId) = default;
};

using AppId = RowId<struct AppTag>;
using HostId = RowId<struct HostTag>;
using IpId = RowId<struct IpTag>;

}  // namespace sorvanel_core::ids

template <typename Tag>
struct std::hash<sorvanel_core::ids::RowId<Tag>> {
  std::size_t operator()(sorvanel_core::ids::RowId<Tag> id) const noexcept {
    return std::hash<std::int64_t>{}(id.value);
  }
};
