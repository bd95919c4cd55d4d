// The question queue as the UI shares it: one object for the program's
// life, which the message loop updates and the popup's view observes. The
// updater calls `notify` after each change.
#pragma once

#include <QObject>

#include "prompt/queue.h"

namespace sorvanel_prompt::queue {

class QueueHandle : public QObject {
  Q_OBJECT

 public:
  Queue& queue() { return queue_; }
  const Queue& queue() const { return queue_; }

  void notify() { emit changed(); }

 signals:
  void changed();

 private:
  Queue queue_;
};

}  // namespace sorvanel_prompt::queue
