// The light or dark appearance of the whole application. A program can force
// light or dark, or follow the system's; the windows draw with the
// appearance in effect and redraw when it changes.
#pragma once

#include <QObject>
#include <cstdint>

namespace sorvanel_fire::appearance {

enum class Look : std::uint8_t { Light, Dark };

// 0 forces light, 2 follows the system, any other value forces dark. Acts
// only on the main thread; elsewhere it does nothing.
void force(std::uint8_t choice);

// The appearance in effect: the forced one, else the system's (dark when
// the system palette's window colour is dark).
Look effective();

// Tells when the appearance in effect may have changed. Lives on the main
// thread for the program's life.
class Notifier : public QObject {
  Q_OBJECT

 public:
  static Notifier& instance();

 signals:
  void changed();

 private:
  Notifier();
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace sorvanel_fire::appearance
