/*
 * Holds a scroll offset and a maximum as independent values, without clamping one to the other;
 * setting an equal value emits nothing, which lets two-way bindings come to rest.
 */
#include "ui/components/quick/scroll_handle.h"

namespace Sorvanel::components {

ScrollHandle::ScrollHandle(QObject* parent) : QObject(parent) {}

void ScrollHandle::set_offset(qreal offset) {
  if (offset == offset_) return;
  offset_ = offset;
  emit offsetChanged();
}

void ScrollHandle::set_maximum(qreal maximum) {
  if (maximum == maximum_) return;
  maximum_ = maximum;
  emit maximumChanged();
}

}  // namespace Sorvanel::components
