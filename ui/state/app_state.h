// The main window's one state object: what is shown (page, time windows,
// tabs, orders, the open policy menu), what was read of the database
// (identities, icons, page data), the rules in force, and the background
// tasks that keep all of it in step with the database. Lives on the UI
// thread; every task holds only a weak handle, so a state that is gone
// takes its tasks' results with it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/analytics/lib.h"
#include "core/event.h"
#include "core/recent_cache.h"
#include "core/rules/policy.h"
#include "core/rules/set.h"
#include "platform/workspace/motion.h"
#include "ui/executor/executor.h"
#include "ui/load/data_check.h"
#include "ui/load/page_load.h"
#include "ui/load/reader_pool.h"
#include "ui/state/page.h"
#include "ui/state/rules.h"
#include "ui/state/time_window.h"

namespace Sorvanel::state {

// The order of a detail page's lists: Download, Upload, Recent, Frequent
// (and Live for app lists).
using DetailOrder = std::uint8_t;

// Live per-country download and upload rates, bytes per second.
using LiveMap = std::map<std::string, std::pair<float, float>>;

// The answer of app_icon: the picture of a program inside an application
// bundle, of one outside, or none.
struct AppIcon {
  enum class Kind : std::uint8_t { InBundle, OutsideBundle, NoIcon };
  Kind kind = Kind::NoIcon;
  load::Image image;
};

// One page's cached data with the window it was loaded for and the number
// of the load that brought it.
struct CachedPage {
  std::shared_ptr<const load::PageData> data;
  TimeWindow window = TimeWindow::Hour;
  std::uint64_t stamp = 0;
};

// A page's cached data with the page it is of.
struct KeptPage {
  Page page;
  CachedPage cached;
};

// The most the data of pages left takes, kept for going back to them: the
// Overview and Destinations pages of 30 days on a busy machine hold some
// 12 MB each.
inline constexpr std::size_t kLeftPagesBytes = std::size_t{24} << 20;

// What the state reads besides the database; tests replace them.
struct StateServices {
  std::function<sorvanel_core::event::Timestamp()> now = [] { return sorvanel_core::event::Timestamp::now(); };
  std::function<void(const sorvanel_analytics::UsageEvent&)> track = [](const sorvanel_analytics::UsageEvent& e) {
    sorvanel_analytics::track(e);
  };
  load::CountryLookup country;
  // The desktop's reduce-motion setting; it may run a program, so the
  // refresh asks it on a background thread.
  std::function<bool()> reduce_motion = [] { return sorvanel_platform::workspace::reduce_motion(); };
  // The bound of the pages left (tests make it small).
  std::size_t left_pages_bytes = kLeftPagesBytes;
};

class AppState : public std::enable_shared_from_this<AppState> {
 public:
  static constexpr std::chrono::milliseconds kRefreshEvery{5'000};
  static constexpr std::chrono::milliseconds kLiveMapEvery{2'000};

  using Services = StateServices;

  // Makes the state and starts its refresh loop, whose first tick runs as
  // soon as the executor runs UI tasks.
  static std::shared_ptr<AppState> create(std::filesystem::path database, executor::Executor& executor,
                                          Services services = {});
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Called after every change; views redraw from the state.
  void observe(std::function<void()> observer) { observers_.push_back(std::move(observer)); }
  void notify();

  // Navigation and choices.
  const Page& page() const { return page_; }
  TimeWindow window() const { return window_; }
  TimeWindow map_window() const { return map_window_; }
  std::uint8_t rules_tab() const { return rules_tab_; }
  DetailOrder destination_order() const { return destination_order_; }
  DetailOrder app_order() const { return app_order_; }
  const std::optional<MenuKey>& policy_menu() const { return policy_menu_; }
  bool limit_prompts() const { return limit_prompts_; }
  // Whether the desktop asks for motion to be kept to a minimum: read when
  // the state is made and again on every refresh, never per frame.
  bool reduce_motion() const { return reduce_motion_; }

  // What was read.
  const std::filesystem::path& database_path() const { return database_; }
  // The state's clock of the wall time.
  sorvanel_core::event::Timestamp now() const { return services_.now(); }
  // Where the state's work runs; views that run their own loads share it.
  executor::Executor& executor() const { return executor_; }
  std::optional<std::int64_t> data_version() const { return data_version_; }
  const load::Identities& identities() const { return identities_; }
  std::uint64_t identity_generation() const { return identity_generation_; }
  // The cached data of `page`: the shown page's for as long as it is
  // shown, whatever its size; a page left, while the pages left fit in
  // their bound (left_pages_bytes; the least recently shown go first).
  // None when not loaded or let go.
  const CachedPage* cached(const Page& page) const;
  // The bytes the cached pages hold: the shown one's and those left.
  std::size_t cached_bytes() const;
  const std::shared_ptr<const LiveMap>& live_map() const { return live_map_; }
  sorvanel_core::event::Timestamp refreshed_at() const { return refreshed_at_; }
  const std::optional<std::string>& error_text() const { return error_text_; }
  const std::shared_ptr<const rules::set::RuleSet>& rules() const { return rules_; }
  // What went wrong in the user's last change of the rules, as printed;
  // none once a change works.
  const std::optional<std::string>& rule_error() const { return rule_error_; }
  void dismiss_rule_error();
  // Whether the live-map loop runs.
  bool live_map_running() const { return live_task_.active(); }

  TimeWindow window_of(const Page& page) const;
  void set_window(TimeWindow window);
  void set_map_window(TimeWindow window);
  void set_page(const Page& page);
  // Drops the cached data of `page`; a later visit loads it again.
  void forget_page(const Page& page);
  // Drops the cached data of the pages left; the shown page's stays.
  void forget_left_pages() { left_.clear(); }
  // Back or forward through the history: the page and the main window of
  // that visit, without writing the window state file.
  void restore(const Page& page, TimeWindow window);
  void set_rules_tab(std::uint8_t tab);
  void set_destination_order(DetailOrder order);
  void set_app_order(DetailOrder order);
  AppIcon app_icon(const sorvanel_core::query::AppIdentity& identity) const;
  load::Image web_icon(const std::string& domain) const;
  void set_policy_menu(const MenuKey& key, bool open);
  void set_limit_prompts(bool on);

  // Background refresh.
  void reload();
  void load_rule_icons();

  // Rules.
  void rebuild_rules(std::optional<rules::set::LoadedRules> loaded);
  std::optional<rules::policy::Policy> policy_of(const PolicyTarget& target) const;
  void set_policy(const PolicyTarget& target, std::uint8_t choice);
  void edit_rules(const RuleEdit& edit);

 private:
  // The end of a change of the rules the user asked for.
  void changed_rules(RuleOutcome outcome);
  AppState(std::filesystem::path database, executor::Executor& executor, Services services);

  void schedule_refresh(std::chrono::milliseconds delay);
  void tick();
  void apply_check(std::expected<std::optional<DataCheck>, load::Error> result);
  void apply_load(const Page& page, TimeWindow window, std::uint64_t number, load::LoadResult result);
  void start_live_map();
  void replace_identities(load::Identities identities);
  void set_error(std::string_view label, const load::Error& error);
  TimeWindow window_in_force(const Page& page) const;
  // Makes `page` the shown one: the data of the page shown until now goes
  // among those left, and `page`'s is taken from them.
  void show(const Page& page);
  std::weak_ptr<AppState> weak() { return weak_from_this(); }

  std::filesystem::path database_;
  executor::Executor& executor_;
  Services services_;
  std::vector<std::function<void()>> observers_;

  Page page_;
  TimeWindow window_ = TimeWindow::Hour;
  TimeWindow map_window_ = TimeWindow::Live;
  std::uint8_t rules_tab_ = 0;
  DetailOrder destination_order_ = 0;
  DetailOrder app_order_ = 0;
  std::optional<MenuKey> policy_menu_;
  bool limit_prompts_ = true;
  bool reduce_motion_ = false;

  std::optional<std::int64_t> data_version_;
  load::Identities identities_;
  std::uint64_t identity_generation_ = 0;
  load::Icons app_icons_;
  load::Icons web_icons_;
  std::optional<KeptPage> shown_;
  sorvanel_core::RecentCache<KeptPage> left_;
  std::shared_ptr<const LiveMap> live_map_;
  sorvanel_core::event::Timestamp refreshed_at_;
  std::optional<std::string> error_text_;
  std::optional<std::string> rule_error_;

  std::shared_ptr<const rules::set::RuleSet> rules_;
  std::shared_ptr<LazyRuleStore> rule_store_;

  std::shared_ptr<load::ReaderPool> check_pool_;
  std::shared_ptr<load::ReaderPool> load_pool_;
  std::shared_ptr<std::atomic<std::uint64_t>> load_generation_;

  executor::Task refresh_task_;
  executor::Task save_task_;
  // Set when the last setting save has reached the database (or failed).
  std::shared_future<void> last_save_;
  executor::Task rules_task_;
  executor::Task check_task_;
  executor::Task load_task_;
  executor::Task live_task_;
  executor::Task motion_task_;
};

// "APPS-5": a page's label and the SQLite primary result code of the
// error (0 for an error that is not SQLite's).
std::string error_text(std::string_view label, const load::Error& error);

}  // namespace Sorvanel::state
