/*
 * Turns the shadow's properties into a scene graph node by one of two routes. updatePaintNode()
 * packs them into a shape, then either maps a cached picture of the shadow's amounts onto
 * rectangles with PatchMaterial, or lets ShadowMaterial run one of four fragment shaders over the
 * parts to be drawn. The node is kept between paints and rebuilt when the route or the shader kind
 * changes. Vertices are rewritten at each call that draws, while the material is marked dirty only
 * when its data differ. Setters and size changes merely schedule that call.
 */
#include "ui/components/quick/shadow_item.h"

#include <QImage>
#include <QQuickWindow>
#include <QSGGeometry>
#include <QSGGeometryNode>
#include <QSGMaterial>
#include <QSGMaterialShader>
#include <QSGTexture>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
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

// Byte offsets, which must match the block the shaders declare. The matrix fills bytes 0 to 63 and
// the opacity 64 to 67. std140 starts a vec2 on a multiple of 8 and a vec4 on a multiple of 16,
// hence the gaps: size goes to 72, offset to 104 although radius ends at 100, and color to 128
// although spread ends at 120.
constexpr int kSizeAt = 72;
constexpr int kBoxAt = 80;
constexpr int kRadiusAt = 96;
constexpr int kOffsetAt = 104;
constexpr int kSigmaAt = 112;
constexpr int kSpreadAt = 116;
constexpr int kColorAt = 128;
constexpr int kInsetAt = 144;
// The end of the last member, 144 + 4. The buffer may be longer through rounding, so the assertion
// below asks for at least this much.
constexpr int kBlockSize = 148;

// The kinds of shadow, each with a shader of its own.
enum class Kind { DropSharp, DropBlurred, InsetSharp, InsetBlurred };

// A sigma under 0.05 counts as no blur, so a sigma of 0 gets a sharp shader.
Kind kind_of(bool inset, float sigma) {
  const bool sharp = sigma < 0.05f;
  if (inset) return sharp ? Kind::InsetSharp : Kind::InsetBlurred;
  return sharp ? Kind::DropSharp : Kind::DropBlurred;
}

class ShadowMaterial : public QSGMaterial {
 public:
  // Shadows are translucent; without this flag the renderer would treat the material as opaque and
  // not blend it with what lies behind.
  explicit ShadowMaterial(Kind of) : kind(of) { setFlag(Blending); }

  QSGMaterialType* type() const override {
    // The scene graph keeps its shaders by material type, so each kind needs an address of its
    // own. With a shared one, the shader made first would draw all four kinds.
    static QSGMaterialType types[4];
    return &types[static_cast<int>(kind)];
  }
  QSGMaterialShader* createShader(QSGRendererInterface::RenderMode) const override;
  // Qt compares only materials of the same type, so the cast holds. A result of 0 allows two nodes
  // to be drawn together with one set of uniforms, so whatever the shader reads must take part in
  // the comparison. The byte order has no meaning beyond being consistent; the struct is made of
  // floats alone, with no padding to disturb it.
  int compare(const QSGMaterial* other) const override {
    const auto& theirs = static_cast<const ShadowMaterial*>(other)->parameters;
    if (parameters == theirs) return 0;
    return std::memcmp(&parameters, &theirs, sizeof parameters) < 0 ? -1 : 1;
  }

  // Fixed for the material's life, since type() depends on it; another kind needs another node.
  const Kind kind;
  Parameters parameters;
};

class ShadowShader : public QSGMaterialShader {
 public:
  explicit ShadowShader(Kind kind) {
    // In the order of Kind, whose value is the index: InsetSharp is 2 and loads the inset_sharp
    // shader.
    static const char* const names[] = {"drop_sharp", "drop_blurred", "inset_sharp", "inset_blurred"};
    setShaderFileName(VertexStage, QStringLiteral(":/qt/qml/Sorvanel/Components/shaders/shadow.vert.qsb"));
    setShaderFileName(FragmentStage, QStringLiteral(":/qt/qml/Sorvanel/Components/shaders/shadow_%1.frag.qsb")
                                         .arg(QLatin1String(names[static_cast<int>(kind)])));
  }
  // The matrix and opacity are copied only when dirty, as the block keeps their earlier values.
  // The parameters are copied at each call, because one shader serves several shadows of its kind.
  // Returning true reports that the block has changed.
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

QSGMaterialShader* ShadowMaterial::createShader(QSGRendererInterface::RenderMode) const {
  return new ShadowShader(kind);
}

// A shadow drawn from the picture of its amounts (canvas::shadow_patches),
// which the material owns.
class PatchMaterial : public QSGMaterial {
 public:
  PatchMaterial() { setFlag(Blending); }
  ~PatchMaterial() override { delete texture; }
  // A copy would hold the same texture pointer, and the two destructors would delete it twice.
  PatchMaterial(const PatchMaterial&) = delete;
  PatchMaterial& operator=(const PatchMaterial&) = delete;

  QSGMaterialType* type() const override {
    static QSGMaterialType type;
    return &type;
  }
  QSGMaterialShader* createShader(QSGRendererInterface::RenderMode) const override;
  int compare(const QSGMaterial* other) const override {
    const auto* theirs = static_cast<const PatchMaterial*>(other);
    // The address serves only as a consistent order between two live textures.
    if (texture != theirs->texture) return texture < theirs->texture ? -1 : 1;
    if (color == theirs->color) return 0;
    return std::memcmp(color.data(), theirs->color.data(), sizeof color) < 0 ? -1 : 1;
  }

  QSGTexture* texture = nullptr;
  std::array<float, 4> color{};  // premultiplied
};

// The opacity ends at 68 and a vec4 starts on a multiple of 16, so the colour sits at 80 and the
// block ends at 80 + 16 = 96.
constexpr int kPatchColorAt = 80;
constexpr int kPatchBlockSize = 96;

class PatchShader : public QSGMaterialShader {
 public:
  PatchShader() {
    setShaderFileName(VertexStage, QStringLiteral(":/qt/qml/Sorvanel/Components/shaders/shadow_patch.vert.qsb"));
    setShaderFileName(FragmentStage, QStringLiteral(":/qt/qml/Sorvanel/Components/shaders/shadow_patch.frag.qsb"));
  }

  bool updateUniformData(RenderState& state, QSGMaterial* material, QSGMaterial*) override {
    QByteArray* block = state.uniformData();
    Q_ASSERT(block->size() >= kPatchBlockSize);
    char* at = block->data();
    if (state.isMatrixDirty()) std::memcpy(at, state.combinedMatrix().constData(), 64);
    if (state.isOpacityDirty()) {
      const float opacity = state.opacity();
      std::memcpy(at + 64, &opacity, 4);
    }
    std::memcpy(at + kPatchColorAt, static_cast<PatchMaterial*>(material)->color.data(), 16);
    return true;
  }

  void updateSampledImage(RenderState& state, int, QSGTexture** texture, QSGMaterial* material,
                          QSGMaterial*) override {
    QSGTexture* t = static_cast<PatchMaterial*>(material)->texture;
    // Queues the texture's pending upload with the current batch. Without it a new picture would
    // be sampled before its pixels had reached the graphics memory.
    t->commitTextureOperations(state.rhi(), state.resourceUpdateBatch());
    *texture = t;
  }
};

QSGMaterialShader* PatchMaterial::createShader(QSGRendererInterface::RenderMode) const { return new PatchShader; }

// The amounts as the picture keeps them: sixteen bits each, the high byte
// in red and the low one in green, opaque so that nothing premultiplies
// them.
QImage picture_of(const canvas::ShadowPatches& p) {
  QImage image(p.columns, p.rows, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < p.rows; ++y) {
    uchar* line = image.scanLine(y);
    for (int x = 0; x < p.columns; ++x) {
      const float amount = p.amounts[static_cast<std::size_t>(y) * static_cast<std::size_t>(p.columns) +
                                     static_cast<std::size_t>(x)];
      // Clamping keeps the number within sixteen bits. An amount of 0.5 rounds to 32768, stored as
      // 128 in red and 0 in green.
      const auto bits = static_cast<unsigned>(std::lround(std::clamp(amount, 0.0f, 1.0f) * 65535.0f));
      line[4 * x] = static_cast<uchar>(bits >> 8);
      line[4 * x + 1] = static_cast<uchar>(bits & 0xff);
      line[4 * x + 2] = 0;
      line[4 * x + 3] = 255;
    }
  }
  return image;
}

// The ownership flags make deleting the node free its geometry and material, and with a
// PatchMaterial its texture too, so updatePaintNode() can drop a node with a plain delete. The
// geometry starts without vertices; set_rects() allocates them.
QSGGeometryNode* new_node(QSGMaterial* material) {
  auto* node = new QSGGeometryNode;
  node->setGeometry(new QSGGeometry(QSGGeometry::defaultAttributes_TexturedPoint2D(), 0));
  node->geometry()->setDrawingMode(QSGGeometry::DrawTriangles);
  node->setFlag(QSGNode::OwnsGeometry);
  node->setMaterial(material);
  node->setFlag(QSGNode::OwnsMaterial);
  return node;
}

// Two triangles a rectangle of the item, each corner carrying the texture
// coordinate `texel` gives it.
template <typename Texel>
void set_rects(QSGGeometryNode* node, std::size_t count, const std::function<canvas::Rect(std::size_t)>& rect_at,
               const Texel& texel) {
  QSGGeometry* geometry = node->geometry();
  // Six vertices a rectangle, with no index buffer: 3 rectangles take 18. The old contents are not
  // kept, so the loop must write each vertex.
  geometry->allocate(static_cast<int>(count) * 6);
  QSGGeometry::TexturedPoint2D* v = geometry->vertexDataAsTexturedPoint2D();
  for (std::size_t i = 0; i < count; ++i) {
    const canvas::Rect r = rect_at(i);
    // `fx` and `fy` are 0 or 1 and choose the corner: for a 30x40 rectangle at (10, 20), corner(1,
    // 0) is the point (40, 20).
    const auto corner = [&](float fx, float fy) {
      const auto [u, t] = texel(i, fx, fy);
      (v++)->set(r.x + fx * r.w, r.y + fy * r.h, u, t);
    };
    // The first triangle covers the top left half and the second the bottom right; they share the
    // diagonal from top right to bottom left.
    corner(0, 0);
    corner(1, 0);
    corner(0, 1);
    corner(1, 0);
    corner(1, 1);
    corner(0, 1);
  }
  node->markDirty(QSGNode::DirtyGeometry);
}

}  // namespace

ShadowItem::ShadowItem(QQuickItem* parent) : QQuickItem(parent) {
  // Without this flag Qt never calls updatePaintNode().
  setFlag(ItemHasContents);
  connect(this, &ShadowItem::changed, this, &QQuickItem::update);
}

template <typename T>
void ShadowItem::set(T& field, const T& value) {
  // QPointF and QRectF compare approximately, so a minute change of the box or offset counts as
  // none.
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
  // The base class does its own work on a geometry change, such as emitting the width and height
  // signals, so this call must stay.
  QQuickItem::geometryChange(now, before);
  if (now.size() != before.size()) update();
}

// The steps depend on each other: the shape decides whether the cached picture still serves, the
// picture and the box's place decide the route, and the route decides whether `old` can be reused.
// `old` must end up returned or deleted here, as the returned node takes its place.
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
  const float a = rgb.alphaF();
  // The scene graph blends premultiplied colours, so each channel is multiplied by alpha: pure red
  // at alpha 0.5 becomes {0.5, 0, 0, 0.5}.
  const std::array<float, 4> color{f(rgb.redF()) * a, f(rgb.greenF()) * a, f(rgb.blueF()) * a, a};

  // The picture of the amounts serves every size of the item it fits, so
  // a card that grows or shrinks keeps it; it is worked out again only for
  // another shadow, or a size it does not fit.
  const PatchKey key{shape.box.x, shape.box.y, shape.radius, shape.offset_x, shape.offset_y,
                     shape.sigma, shape.spread, shape.inset};
  const QSizeF size(width(), height());
  const bool fits = patches_ && key == patches_key_ && canvas::patches_fit(shape, *patches_);
  // The second test remembers a failure: when shadow_patches() gave no picture for this shadow at
  // this size, it is not asked again until either changes. Without it, a shadow that gets no
  // picture would repeat that work at each paint. With a picture in hand, patches_misfit_ is the
  // invalid QSizeF(), which matches no real size.
  if (!fits && !(key == patches_key_ && patches_misfit_ == size)) {
    patches_key_ = key;
    patches_ = canvas::shadow_patches(shape);
    patches_misfit_ = patches_ ? QSizeF() : size;
    patches_changed_ = true;
  }
  // The picture holds the shader's values at the pixels' centres of a box
  // whose edges lie between pixels; elsewhere (a box moving, or at a
  // fraction of a pixel) the shader draws it.
  const QPointF corner = mapToScene(box_.topLeft());
  // Allows for rounding in the scene transform: 12.004 counts as whole, 12.3 does not.
  const auto whole = [](qreal v) { return std::abs(v - std::round(v)) < 0.01; };
  // Only at a ratio of 1.0 is one unit one pixel; at 1.5 a whole coordinate of 3 would fall at
  // pixel 4.5. Testing one corner and the size settles the other edges as well.
  const bool on_pixels = window()->effectiveDevicePixelRatio() == 1.0 && whole(corner.x()) && whole(corner.y()) &&
                         whole(box_.width()) && whole(box_.height());
  const bool patched = on_pixels && patches_ && canvas::patches_fit(shape, *patches_);
  const std::vector<canvas::PatchPart> patch_parts =
      patched ? canvas::shadow_patch_parts(shape, *patches_) : std::vector<canvas::PatchPart>{};
  const std::vector<canvas::Rect> parts = patched ? std::vector<canvas::Rect>{} : canvas::shadow_parts(shape);
  // Returning null tells Qt that the item has no node any more. The cached amounts stay in the
  // item for a later paint.
  if (patch_parts.empty() && parts.empty()) {
    delete old;
    return nullptr;
  }

  auto* node = static_cast<QSGGeometryNode*>(old);
  const Kind kind = kind_of(shape.inset, shape.sigma);
  // The material tells which route made the node: new_node() is given one of two classes here, so
  // one that is not a ShadowMaterial is a PatchMaterial.
  const auto* shaded = node != nullptr ? dynamic_cast<ShadowMaterial*>(node->material()) : nullptr;
  const bool was_patched = node != nullptr && shaded == nullptr;
  // The static casts below rely on the material's class matching the route, and a material's kind
  // is const, so a change of either needs a new node.
  if (node != nullptr && (was_patched != patched || (shaded != nullptr && shaded->kind != kind))) {
    delete node;
    node = nullptr;
  }
  if (patched) {
    if (node == nullptr) {
      node = new_node(new PatchMaterial);
      // A new material has no texture even when the cached amounts are unchanged, so the upload
      // below is forced.
      patches_changed_ = true;
    }
    auto* material = static_cast<PatchMaterial*>(node->material());
    if (patches_changed_) {
      QSGTexture* texture = window()->createTextureFromImage(picture_of(*patches_));
      // Filtering blends the red and green bytes separately. As the amount is a linear sum of
      // them, high times 256 plus low, this equals blending the whole amounts.
      texture->setFiltering(QSGTexture::Linear);
      // The material owns its texture, so the replaced one is freed here; in a new material it is
      // null, which delete accepts.
      delete material->texture;
      material->texture = texture;
      patches_changed_ = false;
      node->markDirty(QSGNode::DirtyMaterial);
    }
    if (material->color != color) {
      material->color = color;
      node->markDirty(QSGNode::DirtyMaterial);
    }
    const auto columns = static_cast<float>(patches_->columns);
    const auto rows = static_cast<float>(patches_->rows);
    set_rects(
        node, patch_parts.size(), [&](std::size_t i) { return patch_parts[i].at; },
        [&](std::size_t i, float fx, float fy) {
          const canvas::Rect& t = patch_parts[i].texels;
          // Dividing by the picture's size turns texels into coordinates from 0 to 1: texel 8 of
          // 32 columns gives 0.25.
          return std::pair{(t.x + fx * t.w) / columns, (t.y + fy * t.h) / rows};
        });
    return node;
  }

  if (node == nullptr) node = new_node(new ShadowMaterial(kind));
  // Each corner carries its place in the item as the texture coordinate
  // the shader reads.
  set_rects(
      node, parts.size(), [&](std::size_t i) { return parts[i]; },
      [&](std::size_t i, float fx, float fy) {
        const canvas::Rect& r = parts[i];
        // In an item 200 wide, a corner at x = 50 carries 0.25.
        return std::pair{(r.x + fx * r.w) / shape.width, (r.y + fy * r.h) / shape.height};
      });

  Parameters p;
  p.size = {shape.width, shape.height};
  p.box = {shape.box.x, shape.box.y, shape.box.w, shape.box.h};
  p.radius = shape.radius;
  p.offset = {shape.offset_x, shape.offset_y};
  p.sigma = shape.sigma;
  p.spread = shape.spread;
  p.color = color;
  p.inset = inset_ ? 1.0f : 0.0f;
  auto* material = static_cast<ShadowMaterial*>(node->material());
  // Comparing first spares the renderer a material update when only the geometry has changed.
  if (!(material->parameters == p)) {
    material->parameters = p;
    node->markDirty(QSGNode::DirtyMaterial);
  }
  return node;
}

}  // namespace Sorvanel::components
