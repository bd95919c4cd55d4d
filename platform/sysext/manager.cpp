/*
 * Queues extension requests, filter loads and filter saves, and settles them against the shared
 * state each time the program polls. One store update goes through requests, then loads, then
 * saves, changing the state and collecting answers as closures. Entries that need the user's
 * decision stay queued, with a counter noted when the question was put, and are looked at again on
 * later polls. Once the update has succeeded, the queues are adjusted and the answers run.
 */
#include "platform/sysext/manager.h"

namespace sorvanel_platform::sysext {

void Manager::submit(std::shared_ptr<Request> request, Delegate* delegate) {
  requests_.push_back(Pending{std::move(request), delegate});
}

void Manager::load_filter(Completion done) { loads_.push_back(std::move(done)); }

void Manager::save_filter(FilterConfiguration configuration, Completion done) {
  saves_.push_back(Save{std::move(configuration), std::move(done)});
}

bool Manager::poll() {
  // The answers are collected under the store's lock and given after it, so
  // that a delegate may submit again from its answer.
  std::vector<std::function<void()>> answers;
  // Copies stay behind until the state was written: when it cannot be,
  // everything waits for the next poll as it was.
  std::vector<Pending> requests = requests_;
  std::vector<Completion> loads = loads_;
  std::vector<Save> saves = saves_;
  std::vector<Pending> still;
  std::vector<Save> still_saving;
  bool enabled_after = filter_enabled_;

  const auto result = store_->update([&](SystemState& s) {
    for (Pending& p : requests) {
      const Request& r = *p.request;
      Delegate* d = p.delegate;
      // The answer holds its own share of the request, which keeps it alive after its queue entry
      // is gone.
      auto request = p.request;
      if (r.kind() == Request::Kind::Properties) {
        std::vector<Properties> found;
        if (s.extension.installed) {
          found.push_back({s.extension.version, s.extension.enabled, s.extension.awaiting_approval,
                           s.extension.uninstalling});
        }
        answers.push_back([d, request, found] { d->found_properties(*request, found); });
        continue;
      }
      // First look at an activation; one already waiting for the user skips to the checks below.
      // Installing the same version again does not ask the delegate about a replacement.
      if (!p.waiting) {
        if (s.extension.installed && s.extension.version != r.bundle_version()) {
          const Properties existing{s.extension.version, s.extension.enabled, s.extension.awaiting_approval, false};
          const Properties replacement{r.bundle_version(), false, false, false};
          // The delegate's choice is asked for at once: it decides how the
          // installation goes on.
          if (d->replacing(r, existing, replacement) != ReplacementAction::Replace) {
            answers.push_back([d, request] { d->failed(*request, "The extension was not replaced."); });
            continue;
          }
        }
        s.extension.installed = true;
        s.extension.version = r.bundle_version();
        s.extension.uninstalling = false;
        // An approval already on record settles the activation in this same poll, without a
        // question.
        if (s.extension.approved) {
          s.extension.awaiting_approval = false;
          if (s.extension.needs_restart) {
            s.extension.enabled = false;
            s.extension.pending_restart = true;
            answers.push_back([d, request] { d->finished(*request, kWillCompleteAfterReboot); });
          } else {
            s.extension.enabled = true;
            answers.push_back([d, request] { d->finished(*request, kCompleted); });
          }
          continue;
        }
        s.extension.enabled = false;
        s.extension.awaiting_approval = true;
        p.waiting = true;
        // The count as it stood when asking is what later shows a new denial: noted as 2 and found
        // as 3, the user has denied since.
        p.denials = s.extension.denials;
        answers.push_back([d, request] { d->needs_user_approval(*request); });
        still.push_back(std::move(p));
        continue;
      }
      if (s.extension.denials != p.denials) {
        s.extension.awaiting_approval = false;
        // A denied copy stays installed only if it is enabled.
        s.extension.installed = s.extension.enabled;
        const std::string text = s.extension.denial_text;
        answers.push_back([d, request, text] { d->failed(*request, text); });
      } else if (s.extension.pending_restart) {
        // Tested before enabled, so a pending restart is what gets reported when both are set.
        answers.push_back([d, request] { d->finished(*request, kWillCompleteAfterReboot); });
      } else if (s.extension.enabled) {
        answers.push_back([d, request] { d->finished(*request, kCompleted); });
      } else {
        still.push_back(std::move(p));
      }
    }
    for (Completion& done : loads) {
      // A failed load leaves the last known filter_enabled() value as it was.
      if (!s.filter.load_error.empty()) {
        const std::string text = s.filter.load_error;
        answers.push_back([done = std::move(done), text] { done(text); });
        continue;
      }
      // Loads come before saves, so a load sees the filter as it was before the saves of the same
      // poll. Saves never set this value; a new load is needed for filter_enabled() to follow
      // them.
      enabled_after = s.filter.saved && s.filter.enabled;
      answers.push_back([done = std::move(done)] { done(std::nullopt); });
    }
    for (Save& save : saves) {
      if (!save.asking) {
        s.filter.description = save.configuration.description;
        // Switching off needs no question and completes at once, as does switching on a filter
        // that is already saved and enabled.
        if (!save.configuration.enabled) {
          s.filter.saved = true;
          s.filter.enabled = false;
          answers.push_back([done = std::move(save.done)] { done(std::nullopt); });
          continue;
        }
        if (s.filter.saved && s.filter.enabled) {
          answers.push_back([done = std::move(save.done)] { done(std::nullopt); });
          continue;
        }
        s.filter.asking = true;
        save.asking = true;
        save.refusals = s.filter.refusals;
        still_saving.push_back(std::move(save));
        continue;
      }
      // The order matters: a changed refusal count is a no, enabled is a yes, and a question that
      // is gone with neither was dismissed. Otherwise it is still open and the save waits on.
      if (s.filter.refusals != save.refusals) {
        answers.push_back([done = std::move(save.done)] { done(std::string("permission denied")); });
      } else if (s.filter.enabled) {
        answers.push_back([done = std::move(save.done)] { done(std::nullopt); });
      } else if (!s.filter.asking) {
        answers.push_back([done = std::move(save.done)] { done(std::string("The question was dismissed.")); });
      } else {
        still_saving.push_back(std::move(save));
      }
    }
  });
  // The collected answers are dropped with the copies, so nobody hears of a change that was not
  // stored.
  if (!result) return pending();
  // What was submitted from inside the store's change stays queued after
  // what still waits.
  requests_.erase(requests_.begin(), requests_.begin() + static_cast<std::ptrdiff_t>(requests.size()));
  loads_.erase(loads_.begin(), loads_.begin() + static_cast<std::ptrdiff_t>(loads.size()));
  saves_.erase(saves_.begin(), saves_.begin() + static_cast<std::ptrdiff_t>(saves.size()));
  // Waiting entries go back to the front, in their old order.
  requests_.insert(requests_.begin(), still.begin(), still.end());
  saves_.insert(saves_.begin(), std::make_move_iterator(still_saving.begin()), std::make_move_iterator(still_saving.end()));
  filter_enabled_ = enabled_after;
  // Run last, when the queues are settled, so an answer can submit or save again; pending() below
  // then counts that new work too.
  for (auto& answer : answers) answer();
  return pending();
}

}  // namespace sorvanel_platform::sysext
