// The root view of the main window as QML sees it: the sidebar's fold and
// reveal with the overlay's placement, the sidebar's entries, the history
// swipe with its stage, and the error state. It takes the window's wheel,
// pointer-move and pointer-leave events before the items do (the swipe
// handles the page area's trackpad scrolls, the pointer at the left edge
// slides a folded sidebar out). Lives on the UI thread; its timers (the
// reveal delay, the swipe watchdog, animation frames) run on the executor,
// whose clock it reads, and are cancelled with it.
#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include "ui/executor/executor.h"
#include "ui/fold/fold.h"
#include "ui/views/swipe.h"

class QQuickItem;
class QQuickWindow;

namespace Sorvanel {

class StateObject;

class RootObject : public QObject {
  Q_OBJECT
  // Sidebar and fold.
  Q_PROPERTY(double foldProgress READ fold_progress NOTIFY foldChanged)
  Q_PROPERTY(double reveal READ reveal NOTIFY foldChanged)
  Q_PROPERTY(bool collapsed READ collapsed NOTIFY foldChanged)
  Q_PROPERTY(bool revealOpen READ reveal_open NOTIFY foldChanged)
  Q_PROPERTY(double sidebarWidth READ sidebar_width NOTIFY foldChanged)
  Q_PROPERTY(QVariantMap placement READ placement NOTIFY foldChanged)
  Q_PROPERTY(QString foldTooltip READ fold_tooltip NOTIFY foldChanged)
  Q_PROPERTY(QVariantList entries READ entries CONSTANT)
  Q_PROPERTY(QString activeEntry READ active_entry NOTIFY pageChanged)
  // Page card.
  Q_PROPERTY(double windowWidth READ window_width WRITE set_window_width NOTIFY stageChanged)
  Q_PROPERTY(double stageWidth READ stage_width NOTIFY stageChanged)
  Q_PROPERTY(bool showsError READ shows_error NOTIFY pageChanged)
  Q_PROPERTY(bool worldMap READ world_map NOTIFY pageChanged)
  // Swipe.
  Q_PROPERTY(bool swiping READ swiping NOTIFY swipeChanged)
  Q_PROPERTY(double swipeProgress READ swipe_progress NOTIFY swipeChanged)
  Q_PROPERTY(QVariantMap stage READ stage NOTIFY swipeChanged)
  Q_PROPERTY(QUrl neighbourSource READ neighbour_source NOTIFY swipeChanged)
  Q_PROPERTY(QObject* neighbourModel READ neighbour_model NOTIFY swipeChanged)
  // The two together, {source, model}.
  Q_PROPERTY(QVariantMap neighbourView READ neighbour_view NOTIFY swipeChanged)
  Q_PROPERTY(bool neighbourIsMap READ neighbour_is_map NOTIFY swipeChanged)
  Q_PROPERTY(bool reduceMotion READ reduce_motion WRITE set_reduce_motion NOTIFY reduceMotionChanged)

 public:
  RootObject(StateObject& state, executor::Executor& executor, fold::SidebarFold fold, QObject* parent = nullptr);
  ~RootObject() override;

  // Takes the window's input events from now on.
  void attach(QQuickWindow* window);

  const fold::SidebarFold& fold() const { return fold_; }
  const views::root::Swipe& swipe() const { return swipe_; }
  double fold_progress() const { return static_cast<double>(fold_.progress()); }
  double reveal() const { return static_cast<double>(fold_.reveal()); }
  bool collapsed() const { return fold_.collapsed(); }
  bool reveal_open() const { return fold_.reveal_open(); }
  double sidebar_width() const { return static_cast<double>(fold_.width()); }
  QVariantMap placement() const;
  QString fold_tooltip() const;
  QVariantList entries() const;
  QString active_entry() const;
  double window_width() const { return window_width_; }
  void set_window_width(double width);
  double stage_width() const;
  bool shows_error() const;
  bool world_map() const;
  bool swiping() const;
  double swipe_progress() const { return static_cast<double>(drawn_.value_or(0)); }
  QVariantMap stage() const;
  QUrl neighbour_source() const;
  QObject* neighbour_model() const;
  QVariantMap neighbour_view() const;
  bool neighbour_is_map() const;
  bool reduce_motion() const { return reduce_motion_; }
  void set_reduce_motion(bool on);
  bool reveal_pending() const { return reveal_task_.active(); }
  bool watchdog_running() const { return swipe_task_.active(); }

  // One scroll event over the page area (pixel deltas from a trackpad, or
  // lines from a wheel); true when the swipe took it.
  bool wheel(views::root::TouchPhase touch, bool pixels, float dx, float dy);
  // The pointer moved to `x` in the window, or left it.
  void track_pointer(bool inside, float x);
  // One step back or forward; a swipe under way ends.
  void navigate(bool forward);
  // The state showed another page than the current visit.
  void page_visited();
  // The state notified: the page, its error or its data changed.
  void state_changed();

  Q_INVOKABLE void toggleFold();
  // Looks by the palette: {background, border, shadow} of a sidebar entry,
  // {opacity, background} of the fold button.
  Q_INVOKABLE QVariantMap entryLook(bool dark, bool active, bool hovered, bool pressed) const;
  Q_INVOKABLE QVariantMap foldButtonLook(bool dark, bool hovered, bool pressed) const;
  Q_INVOKABLE QColor overlayBackground(bool dark, double card) const;
  // The warm glow at the top of the page area.
  Q_INVOKABLE QColor pageGlow(bool dark) const;
  // "card", "control" or "popover".
  Q_INVOKABLE QVariantList shadow(const QString& which, bool dark) const;

 signals:
  void foldChanged();
  void pageChanged();
  void stageChanged();
  void swipeChanged();
  void reduceMotionChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What a render does before it draws: advance the fold and the swipe, and
  // ask for another frame while either moves.
  void render();
  void request_frame();
  void watchdog_round(float width);
  void reveal_after_delay();
  // Keys go to the window's root again (and so reach its shortcuts).
  void focus_root();

  StateObject& state_;
  executor::Executor& executor_;
  fold::SidebarFold fold_;
  views::root::Swipe swipe_;
  std::optional<float> drawn_;
  double window_width_ = 1120;
  bool reduce_motion_ = false;
  executor::Task swipe_task_;
  executor::Task reveal_task_;
  executor::Task frame_task_;
  // The window as an object: events still arrive while it is being
  // destroyed, when it must no longer be taken for a Quick window.
  QPointer<QObject> window_;
  QQuickWindow* quick_window() const;
  QPointer<QQuickItem> page_area_;
};

}  // namespace Sorvanel
