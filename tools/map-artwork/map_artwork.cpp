// Draws the world map's pictures from the world atlas (as decode_topology.js
// writes it) through the map's own projection: for each appearance the world
// picture, 8192 x 4070 pixels covering the whole world rectangle, and the
// 128 x 128 glow sprite of the markers.
// Usage: sorvanel-map-artwork <atlas.json> <output folder>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ui/map/projection.h"

namespace {

using nlohmann::json;
using Sorvanel::map::project;
using Sorvanel::map::WORLD_HEIGHT;
using Sorvanel::map::WORLD_WIDTH;

// The paths are scaled by width on both axes, while the ground gradient is scaled by height. The
// two sizes must therefore keep the proportions of WORLD_WIDTH and WORLD_HEIGHT, or the belts
// drift off the land.
constexpr int kWidth = 8192;
constexpr int kHeight = 4070;
constexpr int kGlow = 128;

// The palettes below fill this by position, so a change in the order of the fields must be made
// there too.
struct Palette {
  QColor sea_top, sea_bottom;
  QColor land, dry_land;
  QColor coast, border;
  QColor glow;
};

const Palette kLight{QColor(168, 207, 232), QColor(140, 188, 222), QColor(214, 232, 196), QColor(236, 226, 198),
                     QColor(150, 178, 160), QColor(166, 176, 160), QColor(27, 121, 167)};
const Palette kDark{QColor(18, 30, 58), QColor(12, 22, 46), QColor(74, 82, 52), QColor(92, 90, 58),
                    QColor(104, 112, 76), QColor(112, 118, 84), QColor(110, 214, 247)};

// A ring of (longitude, latitude) points as a closed path in pixels. A ring
// that crosses the antimeridian is unwrapped (its longitudes kept
// continuous) and drawn again one world to either side, so that the part
// beyond the picture's edge comes in at the other edge.
void add_ring(QPainterPath& path, const json& ring, double scale) {
  QPainterPath one;
  float previous = 0;
  float shift = 0;
  bool first = true;
  for (const json& point : ring) {
    const float longitude = point[0].get<float>();
    // From 179 to -179 the difference is -358, so shift grows by 360 and the point is projected at
    // 181, next to its neighbour. On the way back the difference is 358 and shift returns to 0.
    // The comparison uses the raw longitudes, which is why previous is stored without the shift.
    if (!first && longitude - previous > 180.0f) shift -= 360.0f;
    if (!first && longitude - previous < -180.0f) shift += 360.0f;
    previous = longitude;
    const auto p = project(longitude + shift, point[1].get<float>());
    const QPointF at(static_cast<double>(p.x) * scale, static_cast<double>(p.y) * scale);
    if (first) {
      one.moveTo(at);
      first = false;
    } else {
      one.lineTo(at);
    }
  }
  one.closeSubpath();
  const double world = static_cast<double>(WORLD_WIDTH) * scale;
  const QRectF bounds = one.boundingRect();
  path.addPath(one);
  // A ring reaching 50 pixels past the right edge, to 8242, is repeated 8192 further left, where
  // that part ends at 50.
  if (bounds.left() < 0) path.addPath(one.translated(world, 0));
  if (bounds.right() > world) path.addPath(one.translated(-world, 0));
}

// Takes a FeatureCollection or a single feature and gathers its rings into one path. Geometry
// other than Polygon and MultiPolygon adds nothing.
QPainterPath land_path(const json& land, double scale) {
  QPainterPath path;
  // With this rule a ring inside another cuts a hole, whichever way its points run.
  path.setFillRule(Qt::OddEvenFill);
  auto add_geometry = [&](const json& geometry) {
    const std::string type = geometry.at("type");
    const json& coordinates = geometry.at("coordinates");
    if (type == "Polygon") {
      for (const json& ring : coordinates) add_ring(path, ring, scale);
    } else if (type == "MultiPolygon") {
      for (const json& polygon : coordinates) {
        for (const json& ring : polygon) add_ring(path, ring, scale);
      }
    }
  };
  if (land.at("type") == "FeatureCollection") {
    for (const json& feature : land.at("features")) add_geometry(feature.at("geometry"));
  } else {
    add_geometry(land.at("geometry"));
  }
  return path;
}

QPainterPath border_path(const json& borders, double scale) {
  QPainterPath path;
  for (const json& line : borders.at("coordinates")) {
    bool first = true;
    float previous = 0;
    for (const json& point : line) {
      // A border never crosses the picture: a jump across the antimeridian starts a new line.
      const float longitude = point[0].get<float>();
      // From 179.5 to -179.5 the jump is 359, so the pen is lifted and the line goes on from the
      // other edge.
      if (!first && std::abs(longitude - previous) > 180.0f) first = true;
      previous = longitude;
      const auto p = project(longitude, point[1].get<float>());
      const QPointF at(static_cast<double>(p.x) * scale, static_cast<double>(p.y) * scale);
      if (first) {
        path.moveTo(at);
        first = false;
      } else {
        path.lineTo(at);
      }
    }
  }
  return path;
}

// Paints back to front: the sea covers every pixel of the still uninitialised image, then the land
// with its coast, then the borders on top.
QImage world(const Palette& palette, const QPainterPath& land, const QPainterPath& borders) {
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sea(0, 0, 0, kHeight);
  sea.setColorAt(0, palette.sea_top);
  sea.setColorAt(1, palette.sea_bottom);
  painter.fillRect(image.rect(), sea);

  // Land: green, turning dry in the desert belts around 25 degrees north and south.
  auto y_of = [](float latitude) { return project(0, latitude).y * static_cast<float>(kHeight) / WORLD_HEIGHT; };
  QLinearGradient ground(0, 0, 0, kHeight);
  for (float latitude : {84.0f, 45.0f, 32.0f, 22.0f, 12.0f, -12.0f, -20.0f, -30.0f, -40.0f, -57.0f}) {
    // The stops at 32, 22, -20 and -30 are dry and the others green. The ground thus fades from
    // green to dry between 45 and 32, stays dry to 22 and is green again at 12, with the same
    // pattern in the south.
    const bool dry = (latitude <= 32 && latitude >= 15) || (latitude <= -18 && latitude >= -32);
    // Gradient stops must lie between 0 and 1, so a latitude beyond the picture is held at its
    // edge.
    ground.setColorAt(static_cast<qreal>(std::clamp(y_of(latitude) / kHeight, 0.0f, 1.0f)),
                      dry ? palette.dry_land : palette.land);
  }
  painter.setPen(QPen(palette.coast, 2.0));
  painter.setBrush(ground);
  painter.drawPath(land);
  // Without this the open border lines would be filled with the ground colour as well.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(palette.border, 1.5));
  painter.drawPath(borders);
  painter.end();
  return image.convertToFormat(QImage::Format_RGBA8888);
}

QImage glow(const QColor& colour) {
  QImage image(kGlow, kGlow, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QRadialGradient gradient(kGlow / 2.0, kGlow / 2.0, kGlow / 2.0);
  QColor core = colour;
  QColor rim = colour;
  QColor outside = colour;
  rim.setAlphaF(0.35f);
  outside.setAlphaF(0.0f);
  gradient.setColorAt(0.0, core);
  gradient.setColorAt(0.3, core);
  gradient.setColorAt(0.55, rim);
  gradient.setColorAt(1.0, outside);
  painter.setPen(Qt::NoPen);
  painter.setBrush(gradient);
  painter.drawEllipse(QRectF(0, 0, kGlow, kGlow));
  painter.end();
  return image.convertToFormat(QImage::Format_RGBA8888);
}

bool save(const QImage& image, const std::filesystem::path& file) {
  if (!image.save(QString::fromStdString(file.string()), "PNG")) {
    std::fprintf(stderr, "sorvanel-map-artwork: cannot write %s\n", file.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Returns 2 for wrong usage, 1 for an unusable atlas or a picture that could not be written, and 0
// when all four are saved.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sorvanel-map-artwork ATLAS.json OUTPUT-FOLDER\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  const json atlas = json::parse(in, nullptr, false);
  // A file that cannot be opened also parses to a discarded value and ends here.
  if (atlas.is_discarded() || !atlas.contains("land") || !atlas.contains("borders")) {
    std::fprintf(stderr, "sorvanel-map-artwork: %s is not a decoded atlas\n", argv[1]);
    return 1;
  }
  const std::filesystem::path out = argv[2];
  std::filesystem::create_directories(out);
  // Pixels per unit of the projection. The paths built with it serve both palettes.
  const double scale = kWidth / static_cast<double>(WORLD_WIDTH);
  const QPainterPath land = land_path(atlas.at("land"), scale);
  const QPainterPath borders = border_path(atlas.at("borders"), scale);
  bool ok = true;
  // save stands to the left of && so that it runs even after an earlier picture has failed.
  ok = save(world(kLight, land, borders), out / "world-map-light.png") && ok;
  ok = save(world(kDark, land, borders), out / "world-map-dark.png") && ok;
  ok = save(glow(kLight.glow), out / "map-glow-light.png") && ok;
  ok = save(glow(kDark.glow), out / "map-glow-dark.png") && ok;
  return ok ? 0 : 1;
}
