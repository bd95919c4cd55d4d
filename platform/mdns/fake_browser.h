// A browser for tests, on a virtual clock: each browsed type yields the
// events a test scheduled for it, each at a time after the browse started.
// Waiting for an event moves the clock to it (or to the deadline) instead
// of sleeping, so windows of seconds pass at once.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/mdns/browser.h"

namespace sorvanel_platform::mdns {

class VirtualClock {
 public:
  using Clock = Stream::Clock;

  Clock::time_point now() const { return now_; }
  void advance(Clock::duration step) { now_ += step; }
  void advance_to(Clock::time_point t) { now_ = std::max(now_, t); }

 private:
  Clock::time_point now_{std::chrono::hours(1)};
};

struct ScheduledEvent {
  Stream::Clock::duration after;  // since the browse started
  Event event;
};

class FakeBrowser final : public Browser {
 public:
  explicit FakeBrowser(std::shared_ptr<VirtualClock> clock) : clock_(std::move(clock)) {}

  // What a browse of `type` yields after its SearchStarted.
  void schedule(const std::string& type, std::vector<ScheduledEvent> events) {
    scheduled_[type] = std::move(events);
  }
  // A browse of `type` fails to start.
  void refuse(const std::string& type) { refused_.insert(type); }

  const std::vector<std::string>& browsed() const { return browsed_; }
  const std::vector<std::string>& stopped() const { return stopped_; }

  std::expected<std::unique_ptr<Stream>, Error> browse(std::string_view service_type) override {
    const std::string type(service_type);
    if (refused_.contains(type)) return std::unexpected(Error{"refused " + type});
    browsed_.push_back(type);
    std::vector<Timed> events{{clock_->now(), SearchStarted{}}};
    for (const ScheduledEvent& e : scheduled_[type]) events.push_back({clock_->now() + e.after, e.event});
    std::stable_sort(events.begin(), events.end(), [](const Timed& a, const Timed& b) { return a.at < b.at; });
    return std::make_unique<FakeStream>(clock_, std::move(events));
  }

  std::expected<void, Error> stop_browse(std::string_view service_type) override {
    stopped_.emplace_back(service_type);
    return {};
  }

 private:
  struct Timed {
    Stream::Clock::time_point at;
    Event event;
  };

  class FakeStream final : public Stream {
   public:
    FakeStream(std::shared_ptr<VirtualClock> clock, std::vector<Timed> events)
        : clock_(std::move(clock)), events_(std::move(events)) {}

    std::optional<Event> next_until(Clock::time_point deadline) override {
      if (next_ < events_.size() && events_[next_].at <= deadline) {
        clock_->advance_to(events_[next_].at);
        return events_[next_++].event;
      }
      clock_->advance_to(deadline);
      return std::nullopt;
    }
    std::optional<Event> try_next() override {
      if (next_ < events_.size() && events_[next_].at <= clock_->now()) return events_[next_++].event;
      return std::nullopt;
    }

   private:
    std::shared_ptr<VirtualClock> clock_;
    std::vector<Timed> events_;
    std::size_t next_ = 0;
  };

  std::shared_ptr<VirtualClock> clock_;
  std::map<std::string, std::vector<ScheduledEvent>> scheduled_;
  std::set<std::string> refused_;
  std::vector<std::string> browsed_;
  std::vector<std::string> stopped_;
};

}  // namespace sorvanel_platform::mdns
