#include "ui/components/quick/shadow_item.h"

#include <QSGGeometry>
#include <QSGGeometryNode>
#include <QSGMaterial>
#include <QSGMaterialShader>
#include <array>
#include <cstring>
#include <vector>

#include "ui/components/canvas.h"

namespace Sorvanel::components {
namespace {

// The shader's parameters after its matrix and opacity, as laid out in its
// uniform block (std140).
struct Parameters {
  std::array<float, 2> size{};
  std::array<float, 4> box{};
  float radius = 0;
  std::array<float, 2> offset{};
  float sigma = 0;
  float spread = 0;
  std::array<float, 4> color{};  // premultiplied
  float inset = 0;
  friend bool operator==(const Parameters&, const Parameters&) = default;
};

constexpr int kSizeAt = 72;
constexpr int kBoxAt = 80;
constexpr int kRadiusAt = 96;
constexpr int kOffsetAt = 104;
constexpr int kSigmaAt = 112;
constexpr int kSpreadAt = 116;
constexpr int kColorAt = 128;
constexpr int kInsetAt = 144;
constexpr int kBlockSize = 148;

class ShadowMaterial : public QSGMaterial {
 public:
  ShadowMaterial() { setFlag(Blending); }

  QSGMaterialType* type() const override {
    static QSGMaterialType type;
    return &type;
  }
  QSGMaterialShader* createShader(QSGRendererInterface::RenderMode) const override;
  int compare(const QSGMaterial* other) const override {
    const auto& theirs = static_cast<const ShadowMaterial*>(other)->parameters;
    if (parameters == theirs) return 0;
    return std::memcmp(&parameters, &theirs, sizeof parameters) < 0 ? -1 : 1;
  }

  Parameters parameters;
};

class ShadowShader : public QSGMaterialShader {
 public:
  ShadowShader() {
    setShaderFileName(VertexStage, QStringLiteral(":/qt/qml/Sorvanel/Components/shaders/shadow.vert.qsb"));
    setShaderFileName(FragmentStage, QStringLiteral(":/qt/qml/Sorvanel/Components/shaders/shadow.frag.qsb"));
  }

  bool updateUniformData(RenderState& state, QSGMaterial* material, QSGMaterial*) override {
    QByteArray* block = state.uniformData();
    Q_ASSERT(block->size() >= kBlockSize);
    char* at = block->data();
    if (state.isMatrixDirty()) std::memcpy(at, state.combinedMatrix().constData(), 64);
    if (state.isOpacityDirty()) {
      const float opacity = state.opacity();
      std::memcpy(at + 64, &opacity, 4);
    }
    const Parameters& p = static_cast<ShadowMaterial*>(material)->parameters;
    std::memcpy(at + kSizeAt, p.size.data(), 8);
    std::memcpy(at + kBoxAt, p.box.data(), 16);
    std::memcpy(at + kRadiusAt, &p.radius, 4);
    std::memcpy(at + kOffsetAt, p.offset.data(), 8);
    std::memcpy(at + kSigmaAt, &p.sigma, 4);
    std::memcpy(at + kSpreadAt, &p.spread, 4);
    std::memcpy(at + kColorAt, p.color.data(), 16);
    std::memcpy(at + kInsetAt, &p.inset, 4);
    return true;
  }
};

QSGMaterialShader* ShadowMaterial::createShader(QSGRendererInterface::RenderMode) const { return new ShadowShader; }

}  // namespace

ShadowItem::ShadowItem(QQuickItem* parent) : QQuickItem(parent) {
  setFlag(ItemHasContents);
  connect(this, &ShadowItem::changed, this, &QQuickItem::update);
}

template <typename T>
void ShadowItem::set(T& field, const T& value) {
  if (field == value) return;
  field = value;
  emit changed();
}

void ShadowItem::set_color(const QColor& color) { set(color_, color); }
void ShadowItem::set_box(const QRectF& box) { set(box_, box); }
void ShadowItem::set_radius(qreal radius) { set(radius_, radius); }
void ShadowItem::set_offset(const QPointF& offset) { set(offset_, offset); }
void ShadowItem::set_sigma(qreal sigma) { set(sigma_, sigma); }
void ShadowItem::set_spread(qreal spread) { set(spread_, spread); }
void ShadowItem::set_inset(bool inset) { set(inset_, inset); }

void ShadowItem::geometryChange(const QRectF& now, const QRectF& before) {
  QQuickItem::geometryChange(now, before);
  if (now.size() != before.size()) update();
}

QSGNode* ShadowItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  const auto f = [](qreal v) { return static_cast<float>(v); };
  const QColor rgb = color_.toRgb();
  const canvas::ShadowShape shape{.width = f(width()),
                                  .height = f(height()),
                                  .box = {f(box_.x()), f(box_.y()), f(box_.width()), f(box_.height())},
                                  .radius = f(radius_),
                                  .offset_x = f(offset_.x()),
                                  .offset_y = f(offset_.y()),
                                  .sigma = f(sigma_),
                                  .spread = f(spread_),
                                  .inset = inset_,
                                  .alpha = rgb.alphaF()};
  const std::vector<canvas::Rect> parts = canvas::shadow_parts(shape);
  if (parts.empty()) {
    delete old;
    return nullptr;
  }
  auto* node = static_cast<QSGGeometryNode*>(old);
  if (node == nullptr) {
    node = new QSGGeometryNode;
    node->setGeometry(new QSGGeometry(QSGGeometry::defaultAttributes_TexturedPoint2D(), 0));
    node->geometry()->setDrawingMode(QSGGeometry::DrawTriangles);
    node->setFlag(QSGNode::OwnsGeometry);
    node->setMaterial(new ShadowMaterial);
    node->setFlag(QSGNode::OwnsMaterial);
  }
  // Two triangles a part, each corner carrying its place in the item as the
  // texture coordinate the shader reads.
  QSGGeometry* geometry = node->geometry();
  geometry->allocate(static_cast<int>(parts.size()) * 6);
  QSGGeometry::TexturedPoint2D* v = geometry->vertexDataAsTexturedPoint2D();
  for (const canvas::Rect& r : parts) {
    const float x0 = r.x;
    const float y0 = r.y;
    const float x1 = r.x + r.w;
    const float y1 = r.y + r.h;
    const auto corner = [&](float x, float y) { (v++)->set(x, y, x / shape.width, y / shape.height); };
    corner(x0, y0);
    corner(x1, y0);
    corner(x0, y1);
    corner(x1, y0);
    corner(x1, y1);
    corner(x0, y1);
  }
  node->markDirty(QSGNode::DirtyGeometry);

  Parameters p;
  p.size = {shape.width, shape.height};
  p.box = {shape.box.x, shape.box.y, shape.box.w, shape.box.h};
  p.radius = shape.radius;
  p.offset = {shape.offset_x, shape.offset_y};
  p.sigma = shape.sigma;
  p.spread = shape.spread;
  const float a = rgb.alphaF();
  p.color = {rgb.redF() * a, rgb.greenF() * a, rgb.blueF() * a, a};
  p.inset = inset_ ? 1.0f : 0.0f;
  auto* material = static_cast<ShadowMaterial*>(node->material());
  if (!(material->parameters == p)) {
    material->parameters = p;
    node->markDirty(QSGNode::DirtyMaterial);
  }
  return node;
}

}  // namespace Sorvanel::components
