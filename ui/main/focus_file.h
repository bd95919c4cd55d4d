// The window app's answer to "which application is in front": while the app
// is active, the focus file beside the database holds its process id; while
// it is not, the file is empty. The updater reads it to leave a program the
// user is looking at alone.
#pragma once

#include <QObject>

#include <filesystem>

namespace Sorvanel::main {

class FocusFile : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kName = "ui-focus";

  // Follows the application's state from now on, and writes the current one.
  explicit FocusFile(std::filesystem::path file, QObject* parent = nullptr);
  // Empties the file: a program that has ended is in front of nothing.
  ~FocusFile() override;

  // Writes our process id when `active`, else nothing. The file is replaced
  // whole (temporary file and rename), so a reader never sees half an id.
  void set_active(bool active);

 private:
  std::filesystem::path file_;
};

}  // namespace Sorvanel::main
