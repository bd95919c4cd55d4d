/*
 * Looks up TXT entries of a resolved service by key and gives their values as text.
 */
#include "platform/mdns/browser.h"

#include "platform/mdns/utf8.h"

namespace sorvanel_platform::mdns {

namespace {

// Changes ASCII letters only, whatever the locale, so bytes of UTF-8 characters pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ascii_case_blind(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// The pointer refers into txt and lasts only until that vector changes or goes.
const TxtEntry* ResolvedService::txt_entry(std::string_view key) const {
  for (const TxtEntry& e : txt) {
    if (same_ascii_case_blind(e.key, key)) return &e;
  }
  return nullptr;
}

std::optional<std::string> ResolvedService::txt_value(std::string_view key) const {
  const TxtEntry* e = txt_entry(key);
  // A missing key gives none, while a bare key or a value that is not UTF-8 gives an empty string.
  if (e == nullptr) return std::nullopt;
  return e->text();
}

std::string TxtEntry::text() const {
  if (!value || !valid_utf8(*value)) return {};
  return *value;
}

}  // namespace sorvanel_platform::mdns
