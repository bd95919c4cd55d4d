// Items of a window test's scene by object name, also among the items that
// repeaters, list views and popups made (they are visual children only).
#pragma once

#include <QQuickItem>
#include <QString>

namespace Sorvanel::testing {

// The first item named `name` at or under `root`; with `shown`, the first
// one that is visible.
inline QQuickItem* find_item(QQuickItem* root, const QString& name, bool shown = false) {
  if (root == nullptr) return nullptr;
  if (root->objectName() == name && (!shown || root->isVisible())) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = find_item(child, name, shown)) return found;
  }
  return nullptr;
}

// Every item named `name` at or under `root`, shown or not.
inline QList<QQuickItem*> find_all(QQuickItem* root, const QString& name) {
  QList<QQuickItem*> out;
  if (root == nullptr) return out;
  if (root->objectName() == name) out.append(root);
  for (QQuickItem* child : root->childItems()) out.append(find_all(child, name));
  return out;
}

}  // namespace Sorvanel::testing
