// One row of text tabs as QML sees it: the strip's element id, labels and
// highlighted tab, rebuilt from the state it shows whenever that state
// changes, and the click that reaches the strip's setter. On the UI thread.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "ui/components/text_tabs.h"

namespace Sorvanel {

class TabStrip : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString name READ name NOTIFY changed)
  Q_PROPERTY(QStringList labels READ labels NOTIFY changed)
  Q_PROPERTY(int selected READ selected NOTIFY changed)

 public:
  using Build = std::function<components::text_tabs::TextTabs()>;

  explicit TabStrip(Build build, QObject* parent = nullptr);

  QString name() const;
  QStringList labels() const;
  int selected() const { return static_cast<int>(tabs_.selected); }

  // Builds the strip again from its state.
  void refresh();
  Q_INVOKABLE void choose(int index);

 signals:
  void changed();

 private:
  Build build_;
  components::text_tabs::TextTabs tabs_;
};

}  // namespace Sorvanel
