// The world map page as its QML sees it: the chips and dots of the current
// frame as a list model, the card's place and contents, the notice, the
// page's colours, and the operations the chips, the card and the credit
// call. It owns the map's state between frames (WorldMap) and the map's
// pictures (Artwork), follows the application state, and runs frames on a
// timer only while something moves. Lives on the UI thread for as long as
// the main window's state object.
#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/map/artwork.h"
#include "ui/map/world_map.h"

namespace Sorvanel {
class StateObject;
}

namespace Sorvanel::map {

// The chips and dots of one frame. Rows keep their delegates while the same
// elements stay on screen; only a change of which elements are shown
// resets the list.
class MarkerElements : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { Number = Qt::UserRole + 1, Index, Copy, Label, X, Y, IsChip, Hovered, Opacity };

  explicit MarkerElements(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  void update(const std::vector<MarkerElement>& elements, const MarkerSet& markers);

 private:
  struct Row {
    MarkerElement element;
    QString label;
  };
  std::vector<Row> rows_;
};

class WorldMapModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QAbstractItemModel* elements READ elements CONSTANT)
  Q_PROPERTY(bool dark READ dark WRITE set_dark NOTIFY darkChanged)
  Q_PROPERTY(QColor background READ background NOTIFY darkChanged)
  Q_PROPERTY(QColor chipBackground READ chip_background NOTIFY darkChanged)
  Q_PROPERTY(QColor chipText READ chip_text NOTIFY darkChanged)
  Q_PROPERTY(QColor noticeBackground READ notice_background NOTIFY darkChanged)
  Q_PROPERTY(QColor noticeText READ notice_text NOTIFY darkChanged)
  Q_PROPERTY(QColor secondaryText READ notice_text NOTIFY darkChanged)
  Q_PROPERTY(QColor dotColour READ dot_colour NOTIFY darkChanged)
  Q_PROPERTY(QColor countBadge READ count_badge NOTIFY darkChanged)
  Q_PROPERTY(QColor iconRing READ icon_ring NOTIFY darkChanged)
  Q_PROPERTY(bool pressed READ pressed NOTIFY frameChanged)
  Q_PROPERTY(QString notice READ notice NOTIFY frameChanged)
  Q_PROPERTY(QString credit READ credit CONSTANT)
  Q_PROPERTY(bool cardShown READ card_shown NOTIFY frameChanged)
  Q_PROPERTY(qreal cardX READ card_x NOTIFY frameChanged)
  Q_PROPERTY(qreal cardTop READ card_top NOTIFY frameChanged)
  Q_PROPERTY(qreal cardHeight READ card_height NOTIFY frameChanged)
  Q_PROPERTY(qreal cardOpacity READ card_opacity NOTIFY frameChanged)
  Q_PROPERTY(QVariantMap card READ card NOTIFY cardChanged)

 public:
  // Seconds on a steady clock.
  using Clock = std::function<Instant()>;

  // What the page uses besides the state; tests replace them.
  struct Options {
    Clock clock;                                   // the steady clock by default
    executor::Executor* executor = nullptr;        // the state's by default
    std::optional<artwork::PictureFiles> pictures;  // the bundle's by default
    std::function<void(const QUrl&)> open_url;     // the desktop's browser by default
    std::optional<WorldPoint> home;                // the time zone's by default
  };

  WorldMapModel(StateObject& state, Options options);
  ~WorldMapModel() override;

  // The page model for the registry.
  static QObject* make(StateObject& state);

  QAbstractItemModel* elements() { return &elements_; }
  bool dark() const { return dark_; }
  void set_dark(bool dark);
  QColor background() const;
  QColor chip_background() const;
  QColor chip_text() const;
  QColor notice_background() const;
  QColor notice_text() const;
  QColor dot_colour() const;
  QColor count_badge() const;
  QColor icon_ring() const;
  bool pressed() const { return map_.input().pressed(); }
  QString notice() const { return notice_; }
  QString credit() const;
  bool card_shown() const { return map_.card_view().has_value(); }
  qreal card_x() const;
  qreal card_top() const;
  qreal card_height() const;
  qreal card_opacity() const;
  QVariantMap card() const { return card_; }

  // The canvas: its size, the pointer over it (canvas px) and the wheel.
  void layout(float width, float height);
  void press(Point position);
  void move(Point position);
  void release();
  void scroll(const ScrollEvent& event);
  void pinch(const PinchEvent& event);

  // The chips, dots and card.
  Q_INVOKABLE void hoverMarker(bool entered, int index, int copy);
  Q_INVOKABLE void clickMarker(int index, int copy);
  Q_INVOKABLE void pointerMoved(qreal x, qreal y);
  Q_INVOKABLE void cardLaidOut(qreal x, qreal y, qreal width, qreal height);
  // A click on a card row: its page becomes the current one.
  Q_INVOKABLE void openRow(int section, int row);
  Q_INVOKABLE void openCredit();

  // Runs one frame now.
  void frame();

  const WorldMap& map() const { return map_; }
  WorldMap& map() { return map_; }
  artwork::Artwork& artwork() { return *artwork_; }
  // The pictures the canvas draws; none until they are decoded.
  const std::optional<artwork::Pictures>& pictures() const { return pictures_; }

 signals:
  void darkChanged();
  void frameChanged();
  void cardChanged();

 private:
  void request_frame();
  void state_changed();
  // On coming to the map with a window of a day or more (or choosing one
  // on it): the other pages' data kept for going back to them is let go,
  // the data of the pages left and the whole windows their reports were
  // made of (the hours those hold stay, so that going back works the report
  // out again without reading them), and the list pages' rows made of that
  // data. The map's hours and pictures take their room while it shows.
  void make_room();
  // Lets go of the map's window data once the map has been left for the
  // pictures' release delay.
  void release_data();
  bool on_map_page() const;
  void rebuild_card();

  StateObject& state_;
  Options options_;
  WorldMap map_;
  std::unique_ptr<artwork::Artwork> artwork_;
  std::optional<artwork::Pictures> pictures_;
  executor::Executor* executor_ = nullptr;
  std::optional<executor::Task> data_release_;
  // Whether the map page was shown with a window of a day or more at the
  // last change of the state.
  bool roomy_ = false;
  MarkerElements elements_;
  QTimer timer_;
  bool dark_ = false;
  QString notice_;
  QVariantMap card_;
  // What the card was built from: its marker, the marker set and the
  // identities it showed.
  std::optional<std::size_t> card_marker_;
  std::shared_ptr<const MarkerSet> card_set_;
  std::uint64_t card_identities_ = 0;
  // The rows' pages, by section and row.
  std::vector<std::vector<std::optional<state::Page>>> row_pages_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Sorvanel::map
