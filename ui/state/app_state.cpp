/*
 * Holds what the views show and keeps it in step with the database. A repeating tick starts
 * background jobs that re-read the rules and check the data's version, and a changed version leads
 * to a new load of the page in view. Job results come back to methods such as apply_check and
 * apply_load, which change the state and then call the observers. Completions hold weak pointers,
 * so a result that arrives after the state is gone does nothing. On a page switch, loaded data
 * moves between `shown_` and the cache `left_`, so a page can show its earlier data while a new
 * load runs.
 */
#include "ui/state/app_state.h"

#include <cstdio>

#include "core/icons/paths.h"
#include "core/settings.h"
#include "ui/ui_state/ui_state.h"

namespace Sorvanel::state {

using executor::Task;
using sorvanel_core::event::Timestamp;

namespace {

// Takes `fresh` into `kept` for each of its keys; a picture read again with
// the same bytes keeps the one held, so that the views, which make their
// own copy of each picture once, go on sharing it.
void take_icons(load::Icons& kept, load::Icons fresh) {
  for (auto& [key, icon] : fresh) {
    // Adds an empty entry for a new key. A null fresh picture replaces the held one but leaves the
    // key in place, and load_rule_icons takes a present key as already looked up.
    load::Image& held = kept[key];
    if (!held || !icon || *held != *icon) held = std::move(icon);
  }
}

}  // namespace

// SQLite's extended codes carry the primary code in the low byte, so 522 with the label START
// gives "START-10". Errors of other kinds get the code 0.
std::string error_text(std::string_view label, const load::Error& error) {
  const int code = error.kind == load::Error::Kind::Sqlite ? (error.code & 0xff) : 0;
  return std::string(label) + "-" + std::to_string(code);
}

std::shared_ptr<AppState> AppState::create(std::filesystem::path database, executor::Executor& executor,
                                           Services services) {
  std::shared_ptr<AppState> state(new AppState(std::move(database), executor, std::move(services)));
  // The first tick runs at once, the others every 5 s after it.
  auto live = std::make_shared<bool>(true);
  // Started from here rather than from the constructor, because the callback needs a weak pointer
  // to a state that a shared_ptr already owns. The flag is shared with the Task stored below, and
  // the callback does nothing once it is false.
  executor.ui([weak = state->weak(), live] {
    if (!*live) return;
    if (auto s = weak.lock()) {
      s->tick();
      s->schedule_refresh(kRefreshEvery);
    }
  });
  state->refresh_task_ = Task(live);
  return state;
}

// `left_` reads the member `services_`, since the parameter has been moved from by then. That
// relies on `services_` being declared before `left_`, as members are initialised in the order of
// their declaration.
AppState::AppState(std::filesystem::path database, executor::Executor& executor, Services services)
    : database_(std::move(database)),
      executor_(executor),
      services_(std::move(services)),
      left_(services_.left_pages_bytes) {
  const ui_state::UiState stored = ui_state::UiState::load(database_);
  window_ = stored.window;
  map_window_ = stored.map_window;
  refreshed_at_ = services_.now();
  // An empty rule set stands in until the first reload: policy_of and load_rule_icons dereference
  // `rules_` without a null check.
  rules_ = std::make_shared<const rules::set::RuleSet>(rules::set::RuleSet::build(rules::set::LoadedRules{}));
  limit_prompts_ = sorvanel_core::settings::Settings::load(database_).limit_prompts;
  if (services_.reduce_motion) reduce_motion_ = services_.reduce_motion();
  rule_store_ = std::make_shared<LazyRuleStore>(database_);
  // The version check and the rule icons use one pool, page loads and the live map the other, so a
  // long page load does not hold the readers the check needs.
  check_pool_ = std::make_shared<load::ReaderPool>(database_);
  load_pool_ = std::make_shared<load::ReaderPool>(database_);
  load_generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  // An already fulfilled promise, so the first save in set_limit_prompts finds nothing to wait
  // for.
  std::promise<void> done;
  done.set_value();
  last_save_ = done.get_future().share();
}

void AppState::notify() {
  // An observer may subscribe others (a page's model made when its page is
  // first shown): they wait for the next change, and each call runs on a
  // copy that a growing list cannot move away.
  const std::size_t count = observers_.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::function<void()> observer = observers_[i];
    observer();
  }
}

// Sets one delayed tick, whose callback sets the next, so the delay counts from one tick to the
// next rather than by a fixed clock.
void AppState::schedule_refresh(std::chrono::milliseconds delay) {
  refresh_task_ = executor::later(executor_, delay, [weak = weak()] {
    if (auto s = weak.lock()) {
      s->tick();
      s->schedule_refresh(kRefreshEvery);
    }
  });
}

void AppState::tick() {
  if (services_.reduce_motion) {
    // The reading is done in a job, and observers are called only if the value differs from the
    // one held.
    motion_task_ = executor::spawn(executor_, [read = services_.reduce_motion] { return read(); },
                                   [weak = weak()](bool on) {
                                     auto s = weak.lock();
                                     if (!s || s->reduce_motion_ == on) return;
                                     s->reduce_motion_ = on;
                                     s->notify();
                                   });
  }
  // The jobs of set_policy and edit_rules take the same mutex, so a reload never runs in the
  // middle of a rule change.
  rules_task_ = executor::spawn(
      executor_, [store = rule_store_] {
        const std::lock_guard lock(store->mutex);
        return reload_rules(*store);
      },
      [weak = weak()](RuleOutcome outcome) {
        if (auto s = weak.lock()) s->rebuild_rules(std::move(outcome.rules));
      });
  // Until a first version is known, the page is loaded without waiting for the check below;
  // apply_check counts on this.
  if (!data_version_) reload();
  check_task_ = executor::spawn(
      executor_, [last = data_version_, pool = check_pool_] { return check_data_version(last, *pool); },
      [weak = weak()](std::expected<std::optional<DataCheck>, load::Error> result) {
        if (auto s = weak.lock()) s->apply_check(std::move(result));
      });
}

// Takes one of three outcomes: an error, which leaves the data held as it is and sets the error
// text; no value, meaning nothing new; or a new version with its identities and icons.
void AppState::apply_check(std::expected<std::optional<DataCheck>, load::Error> result) {
  refreshed_at_ = services_.now();
  if (!result) {
    std::fprintf(stderr, "Refresh failed: %s\n", result.error().message.c_str());
    set_error("START", result.error());
  } else if (!*result) {
    // A live map follows the clock as well as the data, so it is loaded again even when the
    // version is unchanged.
    if (page_.kind == Page::Kind::WorldMap && map_window_ == TimeWindow::Live) reload();
  } else {
    // Read before the new version is stored. On the first successful check it is false, and no
    // reload follows, because tick() has already started one.
    const bool known = data_version_.has_value();
    DataCheck& check = **result;
    data_version_ = check.version;
    replace_identities(std::move(check.identities));
    // Only the programs the check found keep a picture.
    std::erase_if(app_icons_, [&](const auto& entry) { return !check.icons.contains(entry.first); });
    take_icons(app_icons_, std::move(check.icons));
    error_text_.reset();
    load_rule_icons();
    // Tested against the identities just replaced: if the program whose page is in view is gone,
    // the default page takes its place, and is loaded even on the first check.
    if (page_.kind == Page::Kind::App && !identities_.contains(sorvanel_core::query::AppGroup{page_.app})) {
      show(Page{});
      reload();
    } else if (known) {
      reload();
    }
  }
  // Needed in all three outcomes, since `refreshed_at_` has moved even when nothing else has.
  notify();
}

// The generation goes up only when the set of keys changes, not when an identity's details do.
// With equal sizes it is enough to look up the new keys: going from {a, b} to {a, c}, c is not
// found and the generation rises.
void AppState::replace_identities(load::Identities identities) {
  bool changed = identities.size() != identities_.size();
  for (auto it = identities.begin(); !changed && it != identities.end(); ++it) {
    changed = !identities_.contains(it->first);
  }
  identities_ = std::move(identities);
  if (changed) ++identity_generation_;
}

void AppState::set_error(std::string_view label, const load::Error& error) {
  error_text_ = state::error_text(label, error);
}

TimeWindow AppState::window_in_force(const Page& page) const {
  return page.kind == Page::Kind::WorldMap ? map_window_ : window_;
}

void AppState::reload() {
  // The load starts before the views hear of the change: a page shown for
  // the first time is built on the UI thread while they do, and its data
  // need not wait for that.
  if (map_window_ == TimeWindow::Live && page_.kind == Page::Kind::WorldMap && !live_task_.active()) {
    start_live_map();
  }
  if (page_.kind == Page::Kind::Timeline || page_.kind == Page::Kind::Firewall ||
      page_.kind == Page::Kind::Settings) {
    notify();
    return;
  }
  // fetch_add returns the old value, so with the counter at 0 this load gets number 1. The job
  // receives both its own number and the shared counter, which later loads go on raising.
  const std::uint64_t number = load_generation_->fetch_add(1, std::memory_order_acq_rel) + 1;
  const TimeWindow window = window_in_force(page_);
  load::LoadContext context{services_.now, services_.country};
  // Page and window are captured by value, so the job and its completion keep to what was asked
  // for even if the user moves on meanwhile.
  load_task_ = executor::spawn(
      executor_,
      [page = page_, window, number, counter = load_generation_, pool = load_pool_, context] {
        return load::load_page(page, window, number, *counter, *pool, context);
      },
      [weak = weak(), page = page_, window, number](load::LoadResult result) {
        if (auto s = weak.lock()) s->apply_load(page, window, number, std::move(result));
      });
  notify();
}

void AppState::apply_load(const Page& page, TimeWindow window, std::uint64_t number, load::LoadResult result) {
  if (auto* error = std::get_if<load::Error>(&result)) {
    std::fprintf(stderr, "Loading %s failed: %s\n", std::string(error_label(page.kind)).c_str(),
                 error->message.c_str());
    set_error(error_label(page.kind), *error);
    // Drops the page's cached data as well, so that data from before the failure is not shown
    // again as if it were current.
    forget_page(page);
  } else if (auto* loaded = std::get_if<load::Loaded>(&result)) {
    // A result is kept only if both the page and its window are still the ones in force. If the
    // user changed the window during the load, the older result is dropped here.
    if (page == page_ && window == window_in_force(page_)) {
      replace_identities(std::move(loaded->identities));
      take_icons(web_icons_, std::move(loaded->web_icons));
      shown_ = KeptPage{page, CachedPage{std::make_shared<const load::PageData>(std::move(loaded->data)), window, number}};
      error_text_.reset();
    }
  }
  notify();
}

// Reads recent traffic per country, then sets a timer to run itself again. `live_task_` holds
// first the job and then the timer, so one member stands for the whole chain.
void AppState::start_live_map() {
  live_task_ = executor::spawn(
      executor_,
      [pool = load_pool_, now = services_.now, country = services_.country]()
          -> std::expected<std::optional<LiveMap>, load::Error> {
        const std::lock_guard lock(pool->mutex());
        auto readers = pool->get(1);
        if (!readers) return std::unexpected(readers.error());
        // No readers gives an empty optional, which leaves the map held as it is; an empty
        // LiveMap, as returned without a country lookup, replaces it.
        if (!*readers) return std::nullopt;
        const Timestamp to = now();
        // Covers the last 10,000 ms, and dividing the sums by 10 turns them into bytes per second:
        // 5,000 bytes in the span become 500.
        auto rows = (**readers)[0].map_traffic(Timestamp{to.ms - 10'000}, to, 1);
        if (!rows) return std::unexpected(rows.error());
        LiveMap rates;
        if (!country) return rates;
        for (const auto& row : *rows) {
          const auto found = country(row.address);
          if (!found) continue;
          // Addresses in the same country add up in one entry, which starts at zero.
          auto& [in, out] = rates[found->code];
          in += static_cast<float>(row.bytes_in) / 10;
          out += static_cast<float>(row.bytes_out) / 10;
        }
        return rates;
      },
      [weak = weak()](std::expected<std::optional<LiveMap>, load::Error> result) {
        auto s = weak.lock();
        if (!s) return;
        // Leaving the map ends the chain here. The empty Task matters: reload() starts a new chain
        // only when none is active.
        if (s->page_.kind != Page::Kind::WorldMap) {
          s->live_task_ = Task();
          return;
        }
        // After an error the last rates stay, and the timer below is set all the same, so the next
        // round tries again.
        if (!result) {
          std::fprintf(stderr, "Reading live traffic failed: %s\n", result.error().message.c_str());
        } else if (*result) {
          s->live_map_ = std::make_shared<const LiveMap>(std::move(**result));
        }
        s->notify();
        s->live_task_ = executor::later(s->executor_, kLiveMapEvery, [weak] {
          if (auto again = weak.lock()) again->start_live_map();
        });
      });
}

void AppState::load_rule_icons() {
  std::vector<std::string> domains = rule_domains(*rules_);
  // Only domains without an entry are read; those with a null picture count as known.
  std::erase_if(domains, [this](const std::string& d) { return web_icons_.contains(d); });
  if (domains.empty()) return;
  executor::spawn(
      executor_,
      [domains = std::move(domains), pool = check_pool_] {
        const std::lock_guard lock(pool->mutex());
        auto readers = pool->get(1);
        // A failed read comes back as an empty set and adds no entries, so the same domains are
        // asked for again at the next call.
        if (!readers || !*readers) return load::Icons{};
        auto icons = load::load_website_icons(domains, (**readers)[0]);
        return icons ? std::move(*icons) : load::Icons{};
      },
      [weak = weak()](load::Icons icons) {
        auto s = weak.lock();
        if (!s || icons.empty()) return;
        take_icons(s->web_icons_, std::move(icons));
        s->notify();
      })
      .detach();
}

// For a page not in view this is the window its cached data was loaded with, or the current one if
// nothing is cached.
TimeWindow AppState::window_of(const Page& page) const {
  if (page == page_) return window_;
  const CachedPage* found = cached(page);
  return found == nullptr ? window_ : found->window;
}

// The pointer leads into `shown_` or `left_`, so it must not be kept across a call that changes
// either. peek leaves the entry in the cache, whereas show() takes it out.
const CachedPage* AppState::cached(const Page& page) const {
  if (shown_ && shown_->page == page) return &shown_->cached;
  const KeptPage* left = left_.peek([&](const KeptPage& k) { return k.page == page; });
  return left == nullptr ? nullptr : &left->cached;
}

std::size_t AppState::cached_bytes() const {
  return left_.bytes() + (shown_ && shown_->cached.data ? load::bytes_of(*shown_->cached.data) : 0);
}

void AppState::forget_page(const Page& page) {
  if (shown_ && shown_->page == page) shown_.reset();
  left_.erase_if([&](const KeptPage& k) { return k.page == page; });
}

// Swaps the page in view without loading anything; callers follow it with reload(). Showing the
// same page again keeps its data in place.
void AppState::show(const Page& page) {
  if (page != page_ && shown_) {
    const std::size_t bytes = shown_->cached.data ? load::bytes_of(*shown_->cached.data) : 0;
    // Copied before the move below, since the predicate still has to recognise an older entry of
    // the same page.
    const Page left = shown_->page;
    left_.keep(std::move(*shown_), bytes, [&](const KeptPage& k) { return k.page == left; });
    shown_.reset();
  }
  page_ = page;
  if (!shown_) shown_ = left_.take([&](const KeptPage& k) { return k.page == page; });
}

void AppState::set_window(TimeWindow window) {
  window_ = window;
  ui_state::UiState::update(database_, &ui_state::UiState::window, window);
  reload();
}

void AppState::set_map_window(TimeWindow window) {
  map_window_ = window;
  // Ends the running chain and drops its rates, which belonged to the earlier window. With no
  // active task left, reload() can start a new chain if the new window is Live.
  live_task_ = Task();
  live_map_.reset();
  ui_state::UiState::update(database_, &ui_state::UiState::map_window, window);
  reload();
}

void AppState::set_page(const Page& page) {
  show(page);
  reload();
}

// Unlike set_window, this does not write the window to the stored UI state.
void AppState::restore(const Page& page, TimeWindow window) {
  window_ = window;
  show(page);
  reload();
}

void AppState::set_rules_tab(std::uint8_t tab) {
  rules_tab_ = tab;
  notify();
}

void AppState::set_destination_order(DetailOrder order) {
  destination_order_ = order;
  notify();
}

void AppState::set_app_order(DetailOrder order) {
  app_order_ = order;
  notify();
}

AppIcon AppState::app_icon(const sorvanel_core::query::AppIdentity& identity) const {
  if (!identity.path) return {};
  // Pictures are filed under the icon key, not the full path. A missing path or entry gives an
  // empty AppIcon.
  const auto found = app_icons_.find(std::string(sorvanel_core::icons::icon_key(*identity.path)));
  if (found == app_icons_.end()) return {};
  const bool bundled = sorvanel_core::icons::bundle_path(*identity.path).has_value();
  return {bundled ? AppIcon::Kind::InBundle : AppIcon::Kind::OutsideBundle, found->second};
}

load::Image AppState::web_icon(const std::string& domain) const {
  const auto found = web_icons_.find(domain);
  return found == web_icons_.end() ? nullptr : found->second;
}

void AppState::set_policy_menu(const MenuKey& key, bool open) {
  if (open) {
    // Closing counts only for the menu that is open: if menu B has opened before the close of menu
    // A arrives, B stays open.
    policy_menu_ = key;
  } else if (policy_menu_ && *policy_menu_ == key) {
    policy_menu_.reset();
  }
  notify();
}

void AppState::set_limit_prompts(bool on) {
  limit_prompts_ = on;
  // Each save waits for the one before it, so the database gets the
  // values in the order the switch was used. The write itself is never
  // dropped: the executor finishes queued jobs before the program ends.
  auto done = std::make_shared<std::promise<void>>();
  // Taken before `last_save_` is replaced; otherwise the job would wait for its own promise.
  std::shared_future<void> previous = last_save_;
  last_save_ = done->get_future().share();
  save_task_ = executor::spawn(
      executor_,
      [previous, done, database = database_, on]() -> std::optional<bool> {
        previous.wait();
        auto saved = sorvanel_core::settings::save(database, sorvanel_core::settings::SettingChange::limit_prompts(on));
        // Filled only when the save fails, with the value the database still holds, so that the
        // switch returns to what is really stored.
        std::optional<bool> restore;
        if (!saved) {
          std::fprintf(stderr, "Cannot save the setting: %s\n", saved.error().message.c_str());
          restore = sorvanel_core::settings::Settings::load(database).limit_prompts;
        }
        // Reached after a failed save too, since the next save waits on this promise.
        done->set_value();
        return restore;
      },
      [weak = weak()](std::optional<bool> restore) {
        if (!restore) return;
        if (auto s = weak.lock()) {
          s->limit_prompts_ = *restore;
          s->notify();
        }
      });
  notify();
}

void AppState::rebuild_rules(std::optional<rules::set::LoadedRules> loaded) {
  // No value means there are no new rules, and the set held stays. Otherwise a new set is built
  // rather than the old one changed, so whoever still holds the old pointer sees consistent rules.
  if (!loaded) return;
  rules_ = std::make_shared<const rules::set::RuleSet>(rules::set::RuleSet::build(*loaded));
  load_rule_icons();
  notify();
}

std::optional<rules::policy::Policy> AppState::policy_of(const PolicyTarget& target) const {
  // A destination policy concerns no program, so it needs no identity; the other kinds give no
  // policy when the program is unknown.
  if (target.kind == PolicyTarget::Kind::Destination) return rules_->place_policy(target.scope, target.place);
  const auto found = identities_.find(sorvanel_core::query::AppGroup{target.app});
  if (found == identities_.end()) return std::nullopt;
  const auto& identity = found->second;
  const sorvanel_core::event::AppKey key{identity.team_id, identity.signing_id, identity.path};
  if (target.kind == PolicyTarget::Kind::App) return rules_->app_policy(key, identity.apple);
  return rules_->destination_policy(key, identity.apple, target.scope, target.place);
}

void AppState::set_policy(const PolicyTarget& target, std::uint8_t choice) {
  policy_menu_.reset();
  const std::optional<rules::policy::Policy> policy = policy_of(target);
  if (!policy || !policy->target) {
    // The menu closed all the same: tell the views.
    notify();
    return;
  }
  const std::optional<std::uint8_t> stored =
      policy->stored_action ? std::optional(static_cast<std::uint8_t>(*policy->stored_action)) : std::nullopt;
  // A target without a stored action counts as kDefault, so picking the default there reports no
  // change, though the job below still runs.
  if (stored.value_or(kDefault) != choice) {
    // Indexed by the value of PolicyTarget::Kind, so the words must stay in the order of its
    // enumerators.
    static constexpr std::string_view kTargets[] = {"app", "app_destination", "destination"};
    services_.track(sorvanel_analytics::event::PolicyChanged{
        std::string(choice_word(choice)), std::string(kTargets[static_cast<std::size_t>(target.kind)]),
        analytics_page(page_, rules_tab_)});
  }
  const std::optional<std::int64_t> own = stored ? std::optional(policy->stored_id) : std::nullopt;
  executor::spawn(
      executor_,
      [store = rule_store_, match = *policy->target, choice, own] {
        const std::lock_guard lock(store->mutex);
        return store_policy(*store, match, choice, own);
      },
      [weak = weak()](RuleOutcome outcome) {
        if (auto s = weak.lock()) s->changed_rules(std::move(outcome));
      })
      .detach();
  notify();
}

void AppState::dismiss_rule_error() {
  if (!rule_error_) return;
  rule_error_.reset();
  notify();
}

void AppState::changed_rules(RuleOutcome outcome) {
  // Compared before the failure is moved away in the next line. rebuild_rules notifies by itself,
  // so the separate call is needed only when the failure changed but no rules came.
  const bool news = rule_error_ != outcome.failure;
  rule_error_ = std::move(outcome.failure);
  if (outcome.rules) {
    rebuild_rules(std::move(outcome.rules));
  } else if (news) {
    notify();
  }
}

void AppState::edit_rules(const RuleEdit& edit) {
  policy_menu_.reset();
  // Built from the rules as they are before the edit, so it has to come before the job's result
  // replaces them.
  if (auto event = edit.analytics_event(*rules_, analytics_page(page_, rules_tab_))) services_.track(*event);
  executor::spawn(
      executor_,
      [store = rule_store_, edit] {
        const std::lock_guard lock(store->mutex);
        return apply_rule_edit(*store, edit);
      },
      [weak = weak()](RuleOutcome outcome) {
        if (auto s = weak.lock()) s->changed_rules(std::move(outcome));
      })
      .detach();
  notify();
}

}  // namespace Sorvanel::state
