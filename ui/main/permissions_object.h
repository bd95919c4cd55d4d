// The main window's permissions model as its pages see it: the states of
// the network extension and the background service, the rows the Settings
// page shows for them, the missing-permissions callout they call for, and
// the request a row's button makes. Lives on the UI thread.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <memory>

#include "ui/setup/permissions.h"

namespace Sorvanel {

class PermissionsObject : public QObject {
  Q_OBJECT
  // -1 while not known yet, else the state's kind: 0 off, 1 needs approval,
  // 2 enabled, 3 stopped, 4 restart needed, 5 failed.
  Q_PROPERTY(int extensionState READ extension_state NOTIFY changed)
  Q_PROPERTY(int agentState READ agent_state NOTIFY changed)
  // The rows: { title, description, control ("none", "button", "enabled"), button }.
  Q_PROPERTY(QVariantMap extensionRow READ extension_row NOTIFY changed)
  Q_PROPERTY(QVariantMap agentRow READ agent_row NOTIFY changed)
  // -1 for none, else 0 the extension's trouble, 1 the agent's, 2 missing.
  Q_PROPERTY(int calloutKind READ callout_kind NOTIFY changed)
  // A request for the service would be ignored now.
  Q_PROPERTY(bool extensionHeld READ extension_held NOTIFY changed)
  Q_PROPERTY(bool agentHeld READ agent_held NOTIFY changed)

 public:
  explicit PermissionsObject(std::shared_ptr<permissions::Permissions> model, QObject* parent = nullptr);

  permissions::Permissions& model() { return *model_; }

  int extension_state() const;
  int agent_state() const;
  QVariantMap extension_row() const;
  QVariantMap agent_row() const;
  int callout_kind() const;
  bool extension_held() const { return model_->ignores_request(false); }
  bool agent_held() const { return model_->ignores_request(true); }

  // The callout's { colour, title, description } for `kind` in the
  // appearance.
  Q_INVOKABLE QVariantMap callout(int kind, bool dark) const;
  // A row's button: 0 the extension, 1 the background service.
  Q_INVOKABLE void request(int kind);

 signals:
  void changed();

 private:
  std::shared_ptr<permissions::Permissions> model_;
};

}  // namespace Sorvanel
