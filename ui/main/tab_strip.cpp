#include "ui/main/tab_strip.h"

namespace Sorvanel {

TabStrip::TabStrip(Build build, QObject* parent) : QObject(parent), build_(std::move(build)), tabs_(build_()) {}

QString TabStrip::name() const {
  QString id = QString::fromUtf8(tabs_.id.data(), static_cast<qsizetype>(tabs_.id.size()));
  if (tabs_.number) id += QString::number(*tabs_.number);
  return id;
}

QStringList TabStrip::labels() const {
  QStringList list;
  for (const auto& label : tabs_.labels) list.append(QString::fromStdString(*label));
  return list;
}

void TabStrip::refresh() {
  tabs_ = build_();
  emit changed();
}

void TabStrip::choose(int index) {
  if (index < 0) return;
  // The callback may change the state this strip shows and so rebuild it:
  // it runs on a copy.
  const components::text_tabs::TextTabs tabs = tabs_;
  tabs.choose(static_cast<std::size_t>(index));
}

}  // namespace Sorvanel
