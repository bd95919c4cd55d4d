/*
 * Writes the focus file at construction, at every change of Qt's application state and once more
 * at destruction, always through set_active().
 */
#include "ui/main/focus_file.h"

#include <QGuiApplication>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <system_error>

#include "core/paths.h"

namespace Sorvanel::main {

FocusFile::FocusFile(std::filesystem::path file, QObject* parent) : QObject(parent), file_(std::move(file)) {
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) { set_active(state == Qt::ApplicationActive); });
  set_active(QGuiApplication::applicationState() == Qt::ApplicationActive);
}

FocusFile::~FocusFile() { set_active(false); }

void FocusFile::set_active(bool active) {
  const std::string text = active ? std::to_string(::getpid()) + "\n" : std::string();
  std::filesystem::path temporary = file_;
  // Beside the target, so the rename stays within one file system.
  temporary += ".tmp";
  auto written = sorvanel_core::write_private_file(temporary, text);
  std::error_code error;
  if (written) std::filesystem::rename(temporary, file_, error);
  // A failure is only reported; if the write failed, no rename is tried and the former file stays.
  if (!written || error) {
    std::fprintf(stderr, "Cannot write the focus file %s: %s\n", file_.c_str(),
                 written ? error.message().c_str() : written.error().message.c_str());
  }
}

}  // namespace Sorvanel::main
