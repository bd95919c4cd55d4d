// Entries kept in memory within a bound in bytes, the least recently used
// going first: the one cache the reader's kept groups and the window app's
// pages are held in. Each entry is kept with the bytes its owner measured
// for it (what it holds on to, not just its own size), and the sum of those
// never passes the bound: keeping an entry lets go of the least recently
// used ones until the sum is within it again, and an entry larger than the
// whole bound is not kept at all. Finding an entry counts as a use.
//
// Not locked: an owner shared between threads holds it under its own mutex.
#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <utility>

namespace sorvanel_core {

template <typename T>
class RecentCache {
 public:
  struct Entry {
    T value;
    std::size_t bytes = 0;
  };

  explicit RecentCache(std::size_t limit) : limit_(limit) {}

  // The most recently used entry for which `match` holds, now the most
  // recently used of all; none when there is none.
  template <typename Match>
  T* find(Match&& match) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (match(it->value)) {
        entries_.splice(entries_.begin(), entries_, it);
        return &entries_.front().value;
      }
    }
    return nullptr;
  }

  // The same without counting as a use, for looking at what is kept.
  template <typename Match>
  const T* peek(Match&& match) const {
    for (const Entry& e : entries_) {
      if (match(e.value)) return &e.value;
    }
    return nullptr;
  }

  // Takes out the most recently used entry for which `match` holds.
  template <typename Match>
  std::optional<T> take(Match&& match) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (match(it->value)) {
        std::optional<T> out(std::move(it->value));
        bytes_ -= it->bytes;
        entries_.erase(it);
        return out;
      }
    }
    return std::nullopt;
  }

  // Keeps `value`, of `bytes`, as the most recently used entry, in place of
  // every entry `replaces` holds for; then lets go of the least recently
  // used until the bound holds. Gives the kept value, none when it alone is
  // larger than the bound (the entries it replaces are gone all the same).
  template <typename Replaces>
  T* keep(T value, std::size_t bytes, Replaces&& replaces) {
    erase_if(replaces);
    if (bytes > limit_) return nullptr;
    bytes_ += bytes;
    entries_.push_front(Entry{std::move(value), bytes});
    while (bytes_ > limit_) {
      bytes_ -= entries_.back().bytes;
      entries_.pop_back();
    }
    return &entries_.front().value;
  }

  // Lets go of every entry for which `drop` holds.
  template <typename Drop>
  void erase_if(Drop&& drop) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (drop(it->value)) {
        bytes_ -= it->bytes;
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void clear() {
    entries_.clear();
    bytes_ = 0;
  }

  // The entries, most recently used first.
  const std::list<Entry>& entries() const { return entries_; }
  std::size_t bytes() const { return bytes_; }
  std::size_t limit() const { return limit_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::size_t limit_;
  std::list<Entry> entries_;
  std::size_t bytes_ = 0;
};

}  // namespace sorvanel_core
