/*
 * Polls the question channel from Qt's event loop, so no call blocks the UI thread. Each message
 * replaces the whole list of questions, and only then are the windows opened or closed to match.
 * An idle pass arms one timer that runs the next pass.
 */
#include "prompt/message_loop.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <string_view>
#include <vector>

#include "prompt/images.h"
#include "prompt/popup.h"

namespace sorvanel_prompt::app {

namespace {

constexpr int kIdleMs = 50;

}  // namespace

MessageLoop::MessageLoop(transport::TransportPair transport, Windows& windows, std::function<void()> quit,
                         QObject* parent)
    : QObject(parent), transport_(std::move(transport)), windows_(windows), quit_(std::move(quit)) {}

void MessageLoop::start() {
  // With the writer gone "ready" is lost; the loop goes on all the same.
  (void)transport_.answers.send(protocol::Ready{});
  step();
}

void MessageLoop::step() {
  while (true) {
    auto message = transport_.questions.try_recv();
    if (!message) {
      // Any other error counts as nothing waiting for now. Returning without a new timer is what
      // ends the polling.
      if (message.error() == decltype(message)::error_type::Closed) {
        quit_();
        return;
      }
      // With `this` as context, Qt drops the callback if the loop is destroyed first.
      QTimer::singleShot(kIdleMs, Qt::PreciseTimer, this, [this] {
        // Reopens the popup when it has closed with a question still pending, even if no message
        // arrives.
        open_if_pending();
        step();
      });
      return;
    }
    queue_.queue().replace(std::move(message->questions));
    queue_.notify();
    const bool pending = queue_.queue().current() != nullptr;
    const bool open = windows_.open_count() > 0;
    if (pending && !open) windows_.open(queue_, transport_.answers);
    if (!pending && open) windows_.close_all();
  }
}

void MessageLoop::open_if_pending() {
  if (windows_.open_count() == 0 && queue_.queue().current() != nullptr) windows_.open(queue_, transport_.answers);
}

int prompt_main(int argc, char** argv) {
  std::vector<std::string_view> args(argv, argv + argc);
  transport::TransportPair transport = transport::start_transport(args);

  QQuickWindow::setDefaultAlphaBuffer(true);
  sorvanel_fire::layer::share_contexts();
  QGuiApplication app(argc, argv);
  // Otherwise closing the last popup would end the program while the agent may still send
  // questions.
  QGuiApplication::setQuitOnLastWindowClosed(false);

  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine.addImageProvider(QStringLiteral("prompt"), new view::ImageProvider);
  popup::UiExecutor executor;
  popup::PopupWindows popups(engine, executor);
  MessageLoop loop(std::move(transport), popups, [] { QCoreApplication::exit(0); });
  // Started from inside exec(), because a closed channel makes step() quit at once, and exit() has
  // no effect before the event loop runs.
  QTimer::singleShot(0, &loop, [&loop] { loop.start(); });
  return app.exec();
}

}  // namespace sorvanel_prompt::app
