// The prompt's message loop, on the UI thread: it sends "ready", applies
// every queue message the agent sends to the question queue, opens the
// popup when a question is pending and none is open, closes it when nothing
// is pending, and quits when the agent closes the prompt's input.
#pragma once

#include <QObject>
#include <QPointer>
#include <cstddef>
#include <functional>

#include "prompt/queue_handle.h"
#include "prompt/transport.h"

namespace sorvanel_prompt::app {

// The popups as the loop sees them.
class Windows {
 public:
  virtual ~Windows() = default;
  virtual void open(queue::QueueHandle& queue, transport::AnswerSender answers) = 0;
  virtual void close_all() = 0;
  virtual std::size_t open_count() const = 0;
};

class MessageLoop : public QObject {
 public:
  // `quit` ends the application once the question channel has closed.
  MessageLoop(transport::TransportPair transport, Windows& windows, std::function<void()> quit,
              QObject* parent = nullptr);

  // Sends "ready" and starts looking at the question channel.
  void start();

  queue::QueueHandle& queue() { return queue_; }

 private:
  // Takes every message waiting, then waits 50 ms, or quits once the
  // channel is closed.
  void step();
  void open_if_pending();

  transport::TransportPair transport_;
  Windows& windows_;
  std::function<void()> quit_;
  queue::QueueHandle queue_;
};

// The program: chooses the transport from the arguments, runs the
// application and its message loop; returns the exit status.
int prompt_main(int argc, char** argv);

}  // namespace sorvanel_prompt::app
