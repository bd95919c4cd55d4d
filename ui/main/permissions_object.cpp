/*
 * Translates the permissions model into plain numbers and maps that QML can bind to. Nothing is
 * cached: each getter asks the model afresh, and any change in the model raises the one changed
 * signal, after which QML reads the properties again.
 */
#include "ui/main/permissions_object.h"

#include <QColor>

#include "ui/components/quick/palette.h"
#include "ui/settings/settings_view.h"

namespace Sorvanel {

namespace {

using views::settings::PermissionRow;
using views::settings::RowKind;

// The number is the enum's own value, so reordering the state's kinds would change what the pages
// compare against.
int kind_of(const std::optional<permissions::ServiceState>& state) {
  return state ? static_cast<int>(state->kind) : -1;
}

// The names are picked by the control's enum value, so their order must stay that of the enum.
QVariantMap to_map(const PermissionRow& row) {
  static const char* const kControls[] = {"none", "button", "enabled"};
  return {{"title", QString::fromStdString(row.title)},
          {"description", QString::fromStdString(row.description)},
          {"control", QString::fromLatin1(kControls[static_cast<int>(row.control)])},
          {"button", QString::fromStdString(row.button)}};
}

}  // namespace

PermissionsObject::PermissionsObject(std::shared_ptr<permissions::Permissions> model, QObject* parent)
    : QObject(parent), model_(std::move(model)) {
  model_->observe([this] { emit changed(); });
}

int PermissionsObject::extension_state() const { return kind_of(model_->extension_state()); }
int PermissionsObject::agent_state() const { return kind_of(model_->agent_state()); }

QVariantMap PermissionsObject::extension_row() const {
  return to_map(views::settings::permission_row(RowKind::Extension, model_->extension_state()));
}

QVariantMap PermissionsObject::agent_row() const {
  return to_map(views::settings::permission_row(RowKind::BackgroundService, model_->agent_state()));
}

int PermissionsObject::callout_kind() const {
  const auto kind = views::settings::callout_kind(model_->extension_state(), model_->agent_state());
  return kind ? static_cast<int>(*kind) : -1;
}

// The range check comes before the cast. The -1 that callout_kind gives for no callout therefore
// yields an empty map.
QVariantMap PermissionsObject::callout(int kind, bool dark) const {
  if (kind < 0 || kind > 2) return {};
  const permissions::MissingCallout c = permissions::missing_callout(static_cast<permissions::CalloutKind>(kind), dark);
  return {{"colour", components::to_qcolor(c.colour)},
          {"title", QString::fromStdString(c.title)},
          {"description", QString::fromStdString(c.description)}};
}

// The model takes a flag, true for the background service; any other number asks for the
// extension.
void PermissionsObject::request(int kind) { model_->request(kind == static_cast<int>(RowKind::BackgroundService)); }

}  // namespace Sorvanel
