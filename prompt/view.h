// The root view of the popup: it shows the current question of the queue on
// the card, runs the question's deadline, turns clicks and actions into
// answers and dismissals, and moves on to the next question with the
// window's leave and arrival transitions. It holds every value the card's
// QML binds to; the QML only lays them out and draws them.
//
// Lives on the UI thread, as long as its window. Its timed work goes through
// an `Executor`, so tests drive its clock.
#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "fire/layer.h"
#include "prompt/images.h"
#include "prompt/menu_state.h"
#include "prompt/palette.h"
#include "prompt/protocol.h"
#include "prompt/queue_handle.h"
#include "prompt/row_model.h"
#include "prompt/transport.h"

namespace sorvanel_prompt::view {

// The UI thread's clock and one-shot timers.
class Executor {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~Executor() = default;
  virtual Clock::time_point now() const = 0;
  // Runs `task` on the UI thread once `delay` has passed.
  virtual void after(std::chrono::nanoseconds delay, std::function<void()> task) = 0;
};

// What the view does to the window it is drawn in.
class ViewWindow {
 public:
  virtual ~ViewWindow() = default;
  virtual std::optional<sorvanel_fire::layer::Fire> attach_fire(const sorvanel_fire::layer::CardFrame& card,
                                                                float intensity) = 0;
  virtual void arrive(float pivot_y) = 0;
  virtual void leave(float pivot_y) = 0;
  virtual void reset_transition() = 0;
  // Lets clicks outside the card, of this height, and outside the open
  // menu through to the windows behind.
  virtual void follow_pointer(float card_height, const std::optional<MenuBox>& menu) = 0;
  // The number of lines the headline takes in the card.
  virtual int headline_lines(const std::string& headline) const = 0;
  // Closes the window, and the view with it.
  virtual void remove() = 0;
  virtual queue::Appearance appearance() const = 0;
};

class PromptView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The popup creates its view")

  Q_PROPERTY(bool siteQuestion READ site_question NOTIFY changed)
  Q_PROPERTY(QString headline READ headline NOTIFY changed)
  Q_PROPERTY(qreal cardHeight READ card_height NOTIFY changed)
  Q_PROPERTY(QString appImage READ app_image NOTIFY changed)
  Q_PROPERTY(QString appBadgeText READ app_badge_text NOTIFY changed)
  Q_PROPERTY(QColor appBadgeColor READ app_badge_colour NOTIFY changed)
  Q_PROPERTY(QString hostImage READ host_image NOTIFY changed)
  Q_PROPERTY(QString hostBadgeText READ host_badge_text NOTIFY changed)
  Q_PROPERTY(QColor hostBadgeColor READ host_badge_colour NOTIFY changed)
  Q_PROPERTY(bool countdownVisible READ countdown_visible NOTIFY changed)
  Q_PROPERTY(qreal countdownFraction READ countdown_fraction NOTIFY changed)
  Q_PROPERTY(QString scopeLabel READ scope_label NOTIFY changed)
  Q_PROPERTY(QString anySiteLabel READ any_site_label NOTIFY changed)
  Q_PROPERTY(bool scopeIsApp READ scope_is_app NOTIFY changed)
  Q_PROPERTY(QString durationLabel READ duration_label NOTIFY changed)
  Q_PROPERTY(int duration READ duration_number NOTIFY changed)
  Q_PROPERTY(QString leftLabel READ left_label NOTIFY changed)
  Q_PROPERTY(QString rightLabel READ right_label NOTIFY changed)
  Q_PROPERTY(qreal denyHoverAmount READ deny_hover_amount NOTIFY changed)
  Q_PROPERTY(qreal allowHoverAmount READ allow_hover_amount NOTIFY changed)
  Q_PROPERTY(QVariantList palette READ palette NOTIFY changed)
  Q_PROPERTY(QColor badgeBorderColor READ badge_border_colour NOTIFY changed)
  Q_PROPERTY(QColor badgeTextColor READ badge_text_colour NOTIFY changed)
  Q_PROPERTY(bool menuOpen READ menu_open NOTIFY changed)
  Q_PROPERTY(QVariantList menuEntries READ menu_entries NOTIFY changed)
  Q_PROPERTY(int menuHighlight READ menu_highlight NOTIFY changed)
  Q_PROPERTY(QRectF menuBox READ menu_box NOTIFY changed)
  Q_PROPERTY(qreal menuPadding READ menu_padding CONSTANT)
  Q_PROPERTY(qreal menuEntryHeight READ menu_entry_height CONSTANT)
  Q_PROPERTY(qreal menuRadius READ menu_radius CONSTANT)
  Q_PROPERTY(sorvanel_prompt::view::RowModel* sites READ sites CONSTANT)
  Q_PROPERTY(sorvanel_prompt::view::RowModel* details READ details CONSTANT)

 public:
  // Shows the current question of `queue`; the program stops when there is
  // none, as the popup is only opened for one. With `flame` the card gets a
  // flame when the window can carry one.
  PromptView(queue::QueueHandle& queue, transport::AnswerSender answers, bool flame,
             std::unique_ptr<ViewWindow> window, Executor& executor, QObject* parent = nullptr);
  ~PromptView() override;

  // Brings the view up to date with the queue: the question on show keeps
  // its choices and deadline and takes the new counts; another question is
  // shown in its place with fresh choices and deadline.
  void refresh();
  // The per-draw work: refresh, palette, hover easing, countdown, labels and
  // the details tip. Asks for further frames while something moves.
  void draw();

  bool leaving() const { return leaving_; }
  const protocol::Question& question() const { return question_; }
  protocol::Scope scope() const { return scope_; }
  protocol::Duration duration() const { return duration_; }

  // The answer buttons: the left one denies a site or asks per site for an
  // app, the right one allows. Ignored within 400 ms of the question's
  // appearance and while leaving.
  Q_INVOKABLE void answerLeft();
  Q_INVOKABLE void answerRight();
  void answer(protocol::Verdict verdict);

  // The actions of the Escape key and the menus.
  Q_INVOKABLE void dismiss();
  Q_INVOKABLE void destination();
  Q_INVOKABLE void anyDestination();
  Q_INVOKABLE void once();
  Q_INVOKABLE void today();
  Q_INVOKABLE void always();

  // The menus, at a point of the window: a click on a menu button opens
  // its menu there; the pointer moving over the open menu highlights the
  // entry under it, a click on an entry chooses it, a press outside the
  // menu closes it.
  Q_INVOKABLE void openScopeMenu(qreal x, qreal y);
  Q_INVOKABLE void openDurationMenu(qreal x, qreal y);
  Q_INVOKABLE void menuPointer(qreal x, qreal y);
  Q_INVOKABLE void menuClick(qreal x, qreal y);
  Q_INVOKABLE void closeMenu();
  // The keys of the open menu.
  Q_INVOKABLE void menuUp() { menu_key(MenuKey::Up); }
  Q_INVOKABLE void menuDown() { menu_key(MenuKey::Down); }
  Q_INVOKABLE void menuReturn() { menu_key(MenuKey::Return); }
  // The Escape key: closes the open menu, or else dismisses the question.
  Q_INVOKABLE void escape();

  // Text `pixels` high when that is not a whole number: laid out at the
  // whole pixel size, drawn at the scale.
  Q_INVOKABLE int textPixels(qreal pixels) const;
  Q_INVOKABLE qreal textScale(qreal pixels) const;

  Q_INVOKABLE void setDenyHovered(bool hovered);
  Q_INVOKABLE void setAllowHovered(bool hovered);

  // The window moved to this screen origin: the flame follows it.
  void window_moved(float x, float y);

  // Asks for a draw as soon as the UI thread is free.
  void request_draw();

  bool site_question() const;
  QString headline() const { return headline_; }
  qreal card_height() const { return static_cast<qreal>(card_height_); }
  QString app_image() const { return app_image_.url(); }
  QString app_badge_text() const { return app_badge_.first; }
  QColor app_badge_colour() const { return app_badge_.second; }
  QString host_image() const { return host_image_.url(); }
  QString host_badge_text() const { return host_badge_.first; }
  QColor host_badge_colour() const { return host_badge_.second; }
  bool countdown_visible() const { return deadline_.has_value(); }
  qreal countdown_fraction() const { return countdown_fraction_; }
  QString scope_label() const;
  QString any_site_label() const;
  bool scope_is_app() const { return scope_ == protocol::Scope::App; }
  QString duration_label() const;
  int duration_number() const { return static_cast<int>(duration_); }
  QString left_label() const;
  QString right_label() const;
  qreal deny_hover_amount() const { return static_cast<qreal>(deny_hover_amount_); }
  qreal allow_hover_amount() const { return static_cast<qreal>(allow_hover_amount_); }
  QVariantList palette() const { return palette_; }
  QColor badge_border_colour() const;
  QColor badge_text_colour() const;
  bool menu_open() const { return menu_.is_open(); }
  QVariantList menu_entries() const;
  int menu_highlight() const { return menu_.highlighted(); }
  QRectF menu_box() const;
  static qreal menu_padding() { return kMenuPadding; }
  static qreal menu_entry_height() { return kMenuEntryHeight; }
  static qreal menu_radius() { return kMenuRadius; }
  RowModel* sites() { return &sites_; }
  RowModel* details() { return &details_; }

 signals:
  void changed();

 private:
  using Clock = Executor::Clock;

  // Takes `question` as the one on show: images, height, choices, deadline.
  void show(const protocol::Question& question);
  void attach_fire();
  // The card's height for `question`, by its headline's lines in the window.
  float height_for(const protocol::Question& question) const;
  std::vector<MenuEntry> menu_entries_for(MenuKind kind) const;
  void arm_deadline();
  void leave();
  void follow_pointer_loop();
  void follow_pointer();
  void open_menu(MenuKind kind, qreal x, qreal y);
  void menu_key(MenuKey key);
  void perform(MenuAction action);
  // Closes the open menu, and gives the window its input region back.
  void drop_menu();
  void send(protocol::FromPrompt message);

  queue::QueueHandle& queue_;
  transport::AnswerSender answers_;
  std::unique_ptr<ViewWindow> window_;
  Executor& executor_;
  const bool flame_;

  protocol::Question question_;
  protocol::Scope scope_ = protocol::Scope::Destination;
  protocol::Duration duration_ = protocol::Duration::Always;
  Clock::time_point shown_at_;
  std::optional<Clock::time_point> deadline_;
  Clock::duration lifetime_{};
  Clock::time_point last_frame_;
  PublishedImage app_image_;
  PublishedImage host_image_;
  std::vector<PublishedImage> site_images_;
  bool deny_hovered_ = false;
  bool allow_hovered_ = false;
  float deny_hover_amount_ = 0;
  float allow_hover_amount_ = 0;
  float card_height_ = 0;
  std::optional<sorvanel_fire::layer::Fire> fire_;
  bool leaving_ = false;
  MenuState menu_;

  // What the card shows, as of the last draw.
  QString headline_;
  std::pair<QString, QColor> app_badge_;
  std::pair<QString, QColor> host_badge_;
  double countdown_fraction_ = 0;
  QVariantList palette_;
  RowModel sites_{{"name", "image", "badgeText", "badgeColor"}};
  RowModel details_{{"label", "value"}};
  bool draw_pending_ = false;   // a draw asked for as soon as possible
  bool frame_pending_ = false;  // the next animation frame
};

// An hsla colour of the palette as a Qt colour.
QColor to_qcolor(const queue::Hsla& colour);

}  // namespace sorvanel_prompt::view
