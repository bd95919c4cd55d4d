/*
 * Turns the application state, pointer input and pictures into what the map page shows, one frame
 * at a time. Most input and state changes only ask for a frame on a single-shot timer. frame()
 * then renders the map and, from that result, refreshes the pictures, marker list, notice and card
 * before it emits frameChanged, and it asks for a further frame while something moves. Leaving the
 * page schedules a delayed release of the map's data, which coming back calls off. Callbacks that
 * can outlive the model check a weak token before they touch it.
 */
#include "ui/map/page/world_map_model.h"

#include <QDesktopServices>

#include <chrono>
#include <cmath>

#include "core/event.h"
#include "core/memory.h"
#include "core/query/reader.h"
#include "core/query/settled_rows.h"
#include "core/report/place.h"
#include "ui/format/format.h"
#include "ui/geo/geo.h"
#include "ui/main/state_object.h"

namespace Sorvanel::map {

namespace {

using state::Page;

// The wait between a request and its frame; steady motion thus runs at about 1000 / 16 = 62 frames
// a second.
constexpr int kFrameMs = 16;

// All four channels run from 0 to 1, the hue too: 0.585 is 0.585 * 360, about 211 degrees.
QColor hsl(float h, float s, float l, float a = 1) { return QColor::fromHslF(h, s, l, a); }

// The bytes are copied, so the result stays valid after the image is released. A null image gives
// an empty array.
QByteArray bytes_of(const load::Image& image) {
  if (!image) return {};
  return QByteArray(reinterpret_cast<const char*>(image->data()), static_cast<qsizetype>(image->size()));
}

QString text_of(const std::string& s) { return QString::fromStdString(s); }

// Only differences between two readings mean anything. A steady clock does not jump when the
// system time is set, so delays and animations measured with it keep their length.
Instant steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Falls back to the default home when no location is known, so there is a point to project either
// way.
WorldPoint home_point() {
  const auto [longitude, latitude] = geo::home_location().value_or(geo::DEFAULT_HOME);
  return project(longitude, latitude);
}

// The pictures are looked for in the directory that holds the bundled database. Without a database
// the directory is an empty path.
artwork::PictureFiles bundle_pictures() {
  const std::filesystem::path database = geo::bundled_database();
  return artwork::PictureFiles::in(database.empty() ? std::filesystem::path() : database.parent_path());
}

}  // namespace

// A flat list: a valid parent is itself a row and has no children, so it reports none.
int MarkerElements::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// A stale or foreign row number and an unknown role both give an invalid QVariant instead of
// reading past rows_.
QVariant MarkerElements::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows_.size()) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  const MarkerElement& e = row.element;
  switch (role) {
    case Number:
      return QVariant::fromValue(static_cast<qint64>(e.number()));
    case Index:
      return static_cast<int>(e.ref.index);
    case Copy:
      return e.ref.copy;
    case Label:
      return row.label;
    case X:
      return static_cast<qreal>(e.point.x);
    case Y:
      return static_cast<qreal>(e.point.y);
    case IsChip:
      return e.chip;
    case Hovered:
      return e.hovered;
    case Opacity:
      return static_cast<qreal>(e.opacity);
    default:
      return {};
  }
}

// X and Y go out as px and py, which do not clash with the x and y a delegate item already has.
QHash<int, QByteArray> MarkerElements::roleNames() const {
  return {{Number, "number"}, {Index, "markerIndex"}, {Copy, "copy"},     {Label, "label"},    {X, "px"},
          {Y, "py"},          {IsChip, "isChip"},     {Hovered, "hovered"}, {Opacity, "chipOpacity"}};
}

// Works in two passes. The first asks whether the same elements stand in the same order; if not,
// the list is reset and delegates are made anew. If so, the second stores the new values in place
// and tells the views once. Each element's index must lie within the given marker set, as labels
// are read without a check.
void MarkerElements::update(const std::vector<MarkerElement>& elements, const MarkerSet& markers) {
  bool same = elements.size() == rows_.size();
  // Stops at the first difference; since equal sizes are checked beforehand, rows_[i] stays in
  // range. The label is compared too because in a new marker set the same index can stand for
  // another country.
  for (std::size_t i = 0; same && i < elements.size(); ++i) {
    same = elements[i].ref == rows_[i].element.ref && elements[i].chip == rows_[i].element.chip &&
           rows_[i].label == text_of(markers.markers[elements[i].ref.index].label);
  }
  if (!same) {
    // The rows may change only between the begin and end calls, or attached views would work with
    // a wrong row count.
    beginResetModel();
    rows_.clear();
    for (const MarkerElement& e : elements) rows_.push_back({e, text_of(markers.markers[e.ref.index].label)});
    endResetModel();
    return;
  }
  bool changed = false;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const MarkerElement& a = rows_[i].element;
    const MarkerElement& b = elements[i];
    // Compared before the row is overwritten on the next line; afterwards old and new would be
    // equal.
    changed = changed || a.point != b.point || a.hovered != b.hovered || a.opacity != b.opacity;
    rows_[i].element = b;
  }
  // One signal covers the whole list and names no roles, which means all of them. An empty list
  // has no last row to point to.
  if (changed && !rows_.empty()) emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
}

// options_ is declared before map_, so it is already filled when map_ reads the home from it. The
// body sets up the pictures and the timer before it observes the state, because state_changed()
// uses both.
WorldMapModel::WorldMapModel(StateObject& state, Options options)
    : state_(state),
      options_(std::move(options)),
      map_(options_.home.value_or(WorldPoint{})),
      elements_(this) {
  // Defaults fill just the gaps, so a clock or opener passed in stays in use.
  if (!options_.clock) options_.clock = steady_seconds;
  if (!options_.open_url) options_.open_url = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  executor::Executor& executor = options_.executor != nullptr ? *options_.executor : state.state().executor();
  executor_ = &executor;
  // The pictures are drawn from the model's own references with the
  // painter, which keeps no copy of them: letting go of the references
  // frees them.
  artwork_ = std::make_unique<artwork::Artwork>(executor, options_.pictures.value_or(bundle_pictures()),
                                                std::function<void(const artwork::Pictures&)>());
  // Off the page nothing draws the pictures: released ones are let go at
  // once rather than at the next frame.
  artwork_->on_changed = [this] {
    // What a decoding used on the way, or the pictures let go, goes back to
    // the system rather than staying with the allocator: on the map page
    // once the window has drawn the new pictures, with what their drawing
    // used too.
    if (on_map_page()) {
      state_.content_changed();
    } else {
      // Comes before the memory is given back: the old pictures stay allocated for as long as
      // pictures_ refers to them.
      pictures_ = artwork_->images();
      if (!pictures_) emit frameChanged();  // the canvas lets go of what it drew
      sorvanel_core::memory::give_back_freed_memory();
    }
    request_frame();
  };
  // Each frame has to be asked for, so a map at rest has no timer running.
  timer_.setSingleShot(true);
  timer_.setInterval(kFrameMs);
  connect(&timer_, &QTimer::timeout, this, &WorldMapModel::frame);
  // The observer is not removed when the model goes, so it holds a weak token and does nothing
  // once that has expired.
  state.state().observe([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) state_changed();
  });
  // The map may already be the current page, and no change would then come to start the first
  // frame.
  state_changed();
}

// The token goes before the members do, so an observer or posted call that comes later finds it
// expired.
WorldMapModel::~WorldMapModel() { alive_.reset(); }

// The object gets no parent here, so the caller has to see to its lifetime. Everything but the
// home is left to the defaults.
QObject* WorldMapModel::make(StateObject& state) {
  Options options;
  options.home = home_point();
  return new WorldMapModel(state, std::move(options));
}

bool WorldMapModel::on_map_page() const { return state_.state().page().kind == Page::Kind::WorldMap; }

// Runs on each change of the state, not just on a change of page, so every step must stand being
// repeated.
void WorldMapModel::state_changed() {
  const bool shown = on_map_page();
  artwork_->set_in_use(shown);
  // A window of a day or more holds hours' sums; the shorter ones hold
  // little beside the pictures.
  const state::TimeWindow window = state_.state().map_window();
  // Relies on the windows being declared from short to long.
  const bool roomy = shown && window >= state::TimeWindow::Day;
  if (roomy && !roomy_) make_room();
  // Stored before the notify that make_room() posts comes back here. That call then finds roomy_
  // true and does not make room again, which would otherwise repeat without end.
  roomy_ = roomy;
  if (shown) {
    // Back on the map before the delay ran out: the pending release is dropped and the data stays.
    data_release_.reset();
    request_frame();
    return;
  }
  const bool held = map_.has_data() || state_.state().cached(Page::of(Page::Kind::WorldMap)) != nullptr;
  // A release already pending is left alone; otherwise every state change on another page would
  // start the delay afresh.
  if (held && !data_release_) {
    data_release_ = executor::later(*executor_, artwork::RELEASE_DELAY, [this] { release_data(); });
  }
}

void WorldMapModel::make_room() {
  state_.state().forget_left_pages();
  sorvanel_core::query::SettledRows::forget_windows();
  // The list pages' models let go of the rows of data the state no longer
  // keeps when they hear of a change: told on the next turn, while the
  // map's data is read, rather than in the turn that brings it.
  executor_->ui([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) state_.state().notify();
  });
}

void WorldMapModel::release_data() {
  if (data_release_) data_release_->detach();  // this is its own run: nothing to cancel
  data_release_.reset();
  // The user may have come back by the time this runs; the data is then in use and stays.
  if (on_map_page()) return;
  state_.state().forget_page(Page::of(Page::Kind::WorldMap));
  sorvanel_core::query::Reader::forget_map_traffic();
  map_.forget_data();
  // Off the page frame() returns before it reaches the list, card and notice, so they are brought
  // in line with the emptied map here.
  elements_.update(map_.elements(), *map_.markers());
  rebuild_card();
  notice_.clear();
  emit frameChanged();
  // The allocator keeps what was freed for the next allocations: the map's
  // memory goes back to the system.
  sorvanel_core::memory::give_back_freed_memory();
}

// Requests made while the timer runs share one frame. The timer is not restarted, since pointer
// moves arriving faster than every 16 ms would then keep putting the frame off.
void WorldMapModel::request_frame() {
  if (!timer_.isActive()) timer_.start();
}

// The colours change at once through darkChanged; the pictures of the other variant are asked for
// by the next frame.
void WorldMapModel::set_dark(bool dark) {
  if (dark == dark_) return;
  dark_ = dark;
  emit darkChanged();
  request_frame();
}

QColor WorldMapModel::background() const {
  return dark_ ? hsl(0.585f, 0.55f, 0.22f) : hsl(0.5825f, 0.83f, 0.575f);
}
QColor WorldMapModel::chip_background() const {
  return dark_ ? hsl(0.07f, 0.02f, 0.125f) : hsl(0.667f, 0.11f, 0.962f);
}
QColor WorldMapModel::chip_text() const { return dark_ ? hsl(0, 0, 0.96f) : hsl(0.67f, 0.05f, 0.12f); }
QColor WorldMapModel::notice_background() const { return dark_ ? hsl(0.07f, 0.02f, 0.125f) : hsl(0, 0, 1); }
QColor WorldMapModel::notice_text() const { return dark_ ? hsl(0.64f, 0.04f, 0.6f) : hsl(0.67f, 0.03f, 0.42f); }
// Taken from PaintColours rather than written out here, so a change of the marker colour there
// reaches QML too.
QColor WorldMapModel::dot_colour() const { return QColor::fromRgba(PaintColours::for_dark(dark_).marker); }
QColor WorldMapModel::count_badge() const { return dark_ ? hsl(0, 0, 1, 0.07f) : hsl(0, 0, 0, 0.05f); }
QColor WorldMapModel::icon_ring() const { return dark_ ? hsl(0.07f, 0.02f, 0.125f) : hsl(0, 0, 1); }

QString WorldMapModel::credit() const { return QString::fromUtf8(CREDIT_TEXT); }

// Without a card this and the three getters below give 0, so QML bindings have a number to work
// with.
qreal WorldMapModel::card_x() const {
  return map_.card_view() ? static_cast<qreal>(map_.card_view()->placement.x) : 0.0;
}
qreal WorldMapModel::card_top() const {
  return map_.card_view() ? static_cast<qreal>(map_.card_view()->placement.top) : 0.0;
}
qreal WorldMapModel::card_height() const {
  return map_.card_view() ? static_cast<qreal>(map_.card_view()->height) : 0.0;
}
qreal WorldMapModel::card_opacity() const {
  return map_.card_view() ? static_cast<qreal>(map_.card_view()->opacity) : 0.0;
}

void WorldMapModel::layout(float width, float height) {
  if (map_.input().on_layout({0, 0}, {width, height})) request_frame();
}

// Asks for a frame unconditionally: QML hears of a change of `pressed` through frameChanged.
void WorldMapModel::press(Point position) {
  map_.press(options_.clock(), position);
  request_frame();
}

void WorldMapModel::move(Point position) {
  if (map_.move(options_.clock(), position)) request_frame();
}

void WorldMapModel::release() {
  if (map_.release(options_.clock())) request_frame();
}

void WorldMapModel::scroll(const ScrollEvent& event) {
  if (map_.input().on_scroll_wheel(options_.clock(), event)) request_frame();
}

void WorldMapModel::pinch(const PinchEvent& event) {
  if (map_.input().on_pinch(options_.clock(), event)) request_frame();
}

void WorldMapModel::hoverMarker(bool entered, int index, int copy) {
  // Checked before the cast, which would turn -1 into a huge index.
  if (index < 0) return;
  map_.hover(entered, {static_cast<std::size_t>(index), copy}, options_.clock());
  request_frame();
}

void WorldMapModel::clickMarker(int index, int copy) {
  if (index < 0) return;
  if (map_.fly_to({static_cast<std::size_t>(index), copy})) request_frame();
}

void WorldMapModel::pointerMoved(qreal x, qreal y) { move({static_cast<float>(x), static_cast<float>(y)}); }

// Turns a position and size into two corners: y 20 with height 100 gives a bottom edge of 120.
void WorldMapModel::cardLaidOut(qreal x, qreal y, qreal width, qreal height) {
  map_.card_laid_out({static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + width),
                      static_cast<float>(y + height)});
}

// Section numbers count the sections shown, so with no destinations the apps are section 0.
// Positions out of range and rows without a page are ignored.
void WorldMapModel::openRow(int section, int row) {
  if (section < 0 || row < 0 || static_cast<std::size_t>(section) >= row_pages_.size()) return;
  const auto& pages = row_pages_[static_cast<std::size_t>(section)];
  if (static_cast<std::size_t>(row) >= pages.size() || !pages[static_cast<std::size_t>(row)]) return;
  state_.state().set_page(*pages[static_cast<std::size_t>(row)]);
}

void WorldMapModel::openCredit() { options_.open_url(QUrl(QString::fromUtf8(CREDIT_URL))); }

void WorldMapModel::frame() {
  state::AppState& state = state_.state();
  const bool shown = on_map_page();
  if (!shown) {
    // Off the page nothing is drawn or loaded; only released pictures
    // are let go.
    pictures_ = artwork_->images();
    return;
  }
  std::shared_ptr<const load::PageData> data;
  // Until the page's data is cached, the map is rendered with a null pointer.
  if (const auto* found = state.cached(Page::of(Page::Kind::WorldMap))) {
    data = found->data;
  }
  const auto& identities = state.identities();
  // The last argument answers, for an app's key, whether its identity is known.
  const bool moving = map_.render(options_.clock(), data, state.live_map().get(), [&](const std::string& app) {
    return identities.contains(sorvanel_core::query::AppGroup{app});
  });

  // Asked for in each frame on the page, so the frame that set_dark() requests picks up the new
  // variant.
  artwork_->load(dark_ ? artwork::Variant::Dark : artwork::Variant::Light);
  artwork_->set_in_use(true);
  pictures_ = artwork_->images();

  elements_.update(map_.elements(), *map_.markers());
  // Shown only once data has arrived and holds no markers; while it is still loading the notice
  // stays empty.
  notice_ = map_.has_data() && map_.markers()->markers.empty()
                ? QString::fromStdString(no_traffic_notice(state.map_window()))
                : QString();
  // Done before frameChanged, so that when QML sees cardShown turn true the card's contents are
  // already there.
  rebuild_card();
  emit frameChanged();
  if (moving) request_frame();
}

// Builds the card's contents as QML maps, and beside them the page each row opens. It runs every
// frame, so it returns early unless what the card was built from has changed.
void WorldMapModel::rebuild_card() {
  const auto& view = map_.card_view();
  state::AppState& state = state_.state();
  if (!view) {
    // With nothing built there is nothing to clear, and no signal goes out on each frame without a
    // card.
    if (!card_marker_) return;
    card_marker_.reset();
    card_set_.reset();
    card_ = {};
    row_pages_.clear();
    emit cardChanged();
    return;
  }
  // The index alone would not do, as a new set can hold another country there. Comparing pointers
  // is enough for the set: card_set_ keeps the old one alive, so a new one cannot have its
  // address.
  if (card_marker_ == view->marker && card_set_ == map_.markers() && card_identities_ == state.identity_generation()) {
    return;
  }
  card_marker_ = view->marker;
  card_set_ = map_.markers();
  card_identities_ = state.identity_generation();
  row_pages_.clear();
  const Marker& marker = card_set_->markers[view->marker];

  auto section = [](const char* label, const CardPick& pick, QVariantList rows, QVariantList icons) {
    QVariantMap s;
    s["label"] = QString::fromUtf8(label);
    s["total"] = QVariant::fromValue(static_cast<qulonglong>(pick.total));
    s["rows"] = rows;
    s["icons"] = icons;
    // The rest counts what has no row, whether or not it has an icon: 12 items with 3 rows give
    // "+9 more".
    s["rest"] = pick.total > pick.rows.size() ? QStringLiteral("+%1 more").arg(pick.total - pick.rows.size())
                                              : QString();
    return s;
  };
  auto place_item = [&](const sorvanel_core::report::Place& place) {
    using Kind = sorvanel_core::report::Place::Kind;
    QVariantMap item;
    item["placeKind"] = static_cast<int>(place.kind);
    const std::string text = place.kind == Kind::Address ? place.addr.to_string() : place.text;
    item["text"] = text_of(text);
    // The icon is looked up by registrable domain, so hosts under one domain share it. Other kinds
    // get no webIcon entry at all.
    if (place.kind == Kind::Domain || place.kind == Kind::Host) {
      item["webIcon"] = bytes_of(state.web_icon(sorvanel_core::report::registrable_domain(text)));
    }
    return item;
  };
  auto app_item = [&](const std::string& key) {
    QVariantMap item;
    const auto found = state.identities().find(sorvanel_core::query::AppGroup{key});
    // An app whose identity is not known gives an empty item, without a name or picture.
    if (found == state.identities().end()) return item;
    const auto& identity = found->second;
    item["name"] = text_of(
        sorvanel_core::event::AppKey{identity.team_id, identity.signing_id, identity.path}.display_name());
    const state::AppIcon icon = state.app_icon(identity);
    item["iconKind"] = static_cast<int>(icon.kind);
    item["picture"] = bytes_of(icon.image);
    item["appleSystem"] = identity.is_apple_system();
    return item;
  };

  QVariantList sections;
  // An empty section is left out altogether, in step with card_height(), which adds nothing for
  // one.
  if (view->destinations.total > 0) {
    QVariantList rows, icons;
    std::vector<std::optional<Page>> pages;
    for (std::size_t i : view->destinations.rows) {
      const auto& [place, bytes] = marker.destinations[i];
      QVariantMap row = place_item(place);
      row["bytes"] = text_of(format::bytes(bytes));
      using Kind = sorvanel_core::report::Place::Kind;
      const bool target = place.kind == Kind::Domain || place.kind == Kind::Address;
      row["hasTarget"] = target;
      // Every row gets an entry, empty where there is no page to open, so that a row's number in
      // QML finds its own page in openRow().
      pages.push_back(target ? std::optional(Page::destination(place)) : std::nullopt);
      rows.push_back(row);
    }
    for (std::size_t i : view->destinations.icons) icons.push_back(place_item(marker.destinations[i].first));
    sections.push_back(section("Destinations", view->destinations, rows, icons));
    // Added together with its section, which keeps the section numbers of row_pages_ and of the
    // card the same.
    row_pages_.push_back(std::move(pages));
  }
  if (view->apps.total > 0) {
    QVariantList rows, icons;
    std::vector<std::optional<Page>> pages;
    for (std::size_t i : view->apps.rows) {
      const auto& [key, bytes] = marker.apps[i];
      QVariantMap row = app_item(key);
      row["bytes"] = text_of(format::bytes(bytes));
      row["hasTarget"] = true;
      pages.push_back(Page::app_page(key));
      rows.push_back(row);
    }
    for (std::size_t i : view->apps.icons) icons.push_back(app_item(marker.apps[i].first));
    sections.push_back(section("Apps", view->apps, rows, icons));
    row_pages_.push_back(std::move(pages));
  }
  card_ = {{"title", text_of(marker.label)}, {"sections", sections}};
  emit cardChanged();
}

}  // namespace Sorvanel::map
