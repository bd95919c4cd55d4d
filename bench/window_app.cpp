// The window app on a busy machine's history, driven as a user drives it:
// the app's own launch step opens its main window on a private X server
// (Xvfb, drawn by Mesa's llvmpipe) over the generated history of about 10
// million traffic rows (tools/reader-db, ending at the start of the
// current hour so that the app's windows, which end now, hold it), and
// real X input (XTest) clicks the sidebar, the time-window tabs, the
// search field and "Show 50 more", and turns the wheel over a long list.
//
// Printed beside the Settings page measured in the same run, since the
// machine's load moves every figure: the time from a click to the first
// frame drawn with the page's data, the CPU time of a page switch (from the
// click until no frame has been drawn for 300 ms) and the frames drawn in
// it, the resident memory
// after each step, and the frame time while scrolling a list of 5,000 rows
// (from the wheel notch to the frame drawn, and Qt's own frame timing from
// QSG_RENDER_TIMING).
//
// The executable lives in the app bundle, as the app does, so that it
// finds the bundle's pictures and country database. SORVANEL_BENCH_DB names
// another database (such as one sorvanel-reader-db made); it is copied,
// since the app writes its window state into its database.
// SORVANEL_BENCH_MAPPINGS_KEPT=1 runs the app with its read connections
// keeping their mappings of the database between jobs and a heap arena for
// each thread, to measure the memory beside those settings.
#include <QtQml/qqmlextensionplugin.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTimer>
#include <QTemporaryDir>

#include <X11/keysym.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory.h"
#include "core/paths.h"
#include "core/query/settled_rows.h"
#include "core/query/timeline_memo.h"
#include "core/tests/mappings.h"
#include "fire/layer.h"
#include "fire/tests/xvfb.h"
#include "tools/reader-db/reader_db.h"
#include "ui/executor/executor.h"
#include "ui/lists/list_model.h"
#include "ui/load/page_load.h"
#include "ui/main/main_window.h"
#include "ui/main/start.h"
#include "ui/main/state_object.h"

Q_IMPORT_QML_PLUGIN(Sorvanel_AppPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanel_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanel_ControlsPlugin)

namespace {

using Clock = std::chrono::steady_clock;
using Sorvanel::state::Page;
using Sorvanel::state::TimeWindow;
namespace xt = sorvanel_fire::testing;
namespace rdb = sorvanel_tools::reader_db;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double rss_mb() {
  long pages = 0;
  long resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

// The resident memory in MB: the process's own (anonymous) and the pages of
// mapped files, the database the readers map among them, which the system
// takes back as it needs.
struct Resident {
  double anon = 0;
  double file = 0;
};

Resident resident() {
  Resident out;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      long kb = 0;
      if (std::sscanf(line, "RssAnon: %ld kB", &kb) == 1) out.anon = static_cast<double>(kb) / 1e3;
      if (std::sscanf(line, "RssFile: %ld kB", &kb) == 1) out.file += static_cast<double>(kb) / 1e3;
      if (std::sscanf(line, "RssShmem: %ld kB", &kb) == 1) out.file += static_cast<double>(kb) / 1e3;
    }
    std::fclose(f);
  }
  return out;
}

// The allocator's heap: what is allocated, and what it keeps freed for the
// next allocations (in its arenas, not given back to the system).
struct Heap {
  double used = 0;
  double kept_free = 0;
};

Heap heap() {
  const struct mallinfo2 m = mallinfo2();
  return {static_cast<double>(m.uordblks + m.hblkhd) / 1e6, static_cast<double>(m.fordblks) / 1e6};
}

// Where the heap's memory is resident, as the system counts it: the main
// arena's (the program's break) and the other arenas' heaps (mappings of
// their own, each starting on the heaps' alignment), each beside what is
// allocated in it (malloc_info: the arena's memory less its free chunks).
// Resident beyond that is freed memory the allocator still holds: the free
// chunks smaller than a page, which cannot go back while their neighbours
// live, and the free tops of the other arenas' heaps, which malloc_trim
// leaves alone.
struct HeapPages {
  double main_mb = 0;
  double main_in_use_mb = 0;
  double others_mb = 0;
  double others_in_use_mb = 0;
  double others_top_mb = 0;
  int other_heaps = 0;
  double small_free_mb = 0;
  long small_free_count = 0;
};

HeapPages heap_pages() {
  HeapPages out;
  constexpr unsigned long kHeapAlign = 64ul << 20;  // the heaps' largest size
  if (FILE* f = std::fopen("/proc/self/smaps", "r")) {
    double* counted = nullptr;
    char line[4096];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      unsigned long from = 0;
      unsigned long to = 0;
      char perms[8] = {};
      if (std::sscanf(line, "%lx-%lx %7s", &from, &to, perms) == 3) {
        std::string_view text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
        const bool named = text.find('/') != std::string_view::npos || text.find('[') != std::string_view::npos;
        counted = nullptr;
        if (text.ends_with("[heap]")) {
          counted = &out.main_mb;
        } else if (!named && std::string_view(perms) == "rw-p" && from % kHeapAlign == 0) {
          counted = &out.others_mb;
          ++out.other_heaps;
        }
        continue;
      }
      long kb = 0;
      if (counted != nullptr && std::sscanf(line, "Rss: %ld kB", &kb) == 1) *counted += static_cast<double>(kb) / 1e3;
    }
    std::fclose(f);
  }
  char* text = nullptr;
  std::size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  if (f == nullptr) return out;
  malloc_info(0, f);
  std::fclose(f);
  const std::string_view info(text, size);
  const auto number = [](std::string_view in, std::string_view name) {
    const std::size_t at = in.find(name);
    return at == std::string_view::npos ? 0.0 : std::strtod(in.data() + at + name.size(), nullptr);
  };
  for (std::size_t at = info.find("<heap nr="); at != std::string_view::npos; at = info.find("<heap nr=", at + 1)) {
    const std::size_t end = info.find("</heap>", at);
    const std::string_view arena = info.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    const bool main = arena.starts_with("<heap nr=\"0\"");
    const auto total = [&](std::string_view type) {
      const std::size_t t = arena.find(type);
      return t == std::string_view::npos ? 0.0 : number(arena.substr(t), "size=\"");
    };
    const double rest = total("<total type=\"rest\"");
    const double in_use = total("<system type=\"current\"") - total("<total type=\"fast\"") - rest;
    (main ? out.main_in_use_mb : out.others_in_use_mb) += in_use / 1e6;
    // The size classes hold every free chunk but the top, which "rest"
    // counts too.
    double binned = 0;
    for (std::size_t c = arena.find("<size from="); c != std::string_view::npos; c = arena.find("<size from=", c + 1)) {
      const std::string_view entry = arena.substr(c, arena.find('>', c) - c);
      const double from = number(entry, "from=\"");
      const double to = number(entry, "to=\"");
      const double bytes = number(entry, "total=\"");
      const double count = number(entry, "count=\"");
      // The fast bins' classes come first (in "fast", not "rest"), then the
      // other bins'.
      if (from <= to && to < 4096) {
        out.small_free_mb += bytes / 1e6;
        out.small_free_count += static_cast<long>(count);
      }
      binned += bytes;
    }
    binned += number(arena.substr(std::min(arena.size(), arena.find("<unsorted"))), "total=\"");
    if (!main) out.others_top_mb += std::max(0.0, rest + total("<total type=\"fast\"") - binned) / 1e6;
  }
  std::free(text);
  return out;
}

std::string g_database;

// The bytes the app's page cache holds, once the window is open.
std::function<std::size_t()> g_cached_bytes;

// With SORVANEL_BENCH_SMAPS naming a folder, each step's /proc/self/smaps
// is copied there, for finding which mappings hold the memory.
void copy_smaps(const std::string& what) {
  const char* folder = std::getenv("SORVANEL_BENCH_SMAPS");
  if (folder == nullptr || *folder == '\0') return;
  static int step = 0;
  std::string name = what;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  }
  // Read as a stream: the system gives the file no size to copy by.
  std::ifstream in("/proc/self/smaps");
  std::ofstream out(std::filesystem::path(folder) / (std::to_string(++step) + "-" + name + ".txt"));
  out << in.rdbuf();
}

void print_rss(const std::string& what) {
  copy_smaps(what);
  const Resident r = resident();
  const double cached = g_cached_bytes ? static_cast<double>(g_cached_bytes()) / 1e6 : 0;
  const double settled = static_cast<double>(sorvanel_core::query::SettledRows::kept_bytes()) / 1e6;
  const double timelines = static_cast<double>(sorvanel_core::query::TimelineMemos::kept_bytes()) / 1e6;
  // The database's pages mapped into the process: one mapping for each read
  // connection that maps it, each counting the pages it holds.
  const sorvanel_core::testing::Mappings db = sorvanel_core::testing::mappings_of(g_database);
  const Heap h = heap();
  std::printf("%-46s %10.1f MB    (anonymous %.1f MB, mapped files %.1f MB, page cache %.1f MB, kept hours %.1f MB)\n",
              ("RSS " + what).c_str(), rss_mb(), r.anon, r.file, cached, settled);
  std::printf("%-46s %10s       (database mapped %.1f MB in %d mappings; heap in use %.1f MB, freed and kept %.1f MB; "
              "timelines' rows %.1f MB)\n",
              "", "", static_cast<double>(db.resident_kb) / 1e3, db.count, h.used, h.kept_free, timelines);

  const HeapPages pages = heap_pages();
  std::printf("%-46s %10s       (heap resident: main arena %.1f MB with %.1f MB in use; other arenas %.1f MB with "
              "%.1f MB in use in %d heaps, their free tops %.1f MB; free chunks below a page %.1f MB in %ld)\n",
              "", "", pages.main_mb, pages.main_in_use_mb, pages.others_mb, pages.others_in_use_mb, pages.other_heaps,
              pages.others_top_mb, pages.small_free_mb, pages.small_free_count);
  std::fflush(stdout);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Qt's own timing of each frame ("frame rendered in N ms"), taken from the
// scene graph's render-loop log that QSG_RENDER_TIMING turns on; its other
// timing logs are left out of the output.
std::mutex g_timing_mutex;
std::vector<double> g_qsg_frames;
QtMessageHandler g_previous_handler = nullptr;

void timing_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const std::string_view category = context.category != nullptr ? context.category : "";
  if (category.starts_with("qt.scenegraph.time.")) {
    if (category != "qt.scenegraph.time.renderloop") return;
    static const QRegularExpression rendered(QStringLiteral("rendered in (\\d+)\\s*ms"));
    const auto match = rendered.match(message);
    if (match.hasMatch()) {
      const std::lock_guard lock(g_timing_mutex);
      g_qsg_frames.push_back(match.captured(1).toDouble());
    }
    return;
  }
  if (g_previous_handler != nullptr) g_previous_handler(type, context, message);
}

class Driver {
 public:
  Driver(Sorvanel::MainWindow& main, std::string display) : main_(main), display_(std::move(display)) {
    QObject::connect(
        main_.window(), &QQuickWindow::frameSwapped, main_.window(),
        [this] {
          const int frame = frames_.load() + 1;
          auto& at = swapped_at_[static_cast<std::size_t>(frame) % swapped_at_.size()];
          at.store(Clock::now().time_since_epoch().count());
          frames_.store(frame);
        },
        Qt::DirectConnection);
    // The frames drawn before the state took the awaited page's data: the
    // next one is the first that can show it, even when it is drawn before
    // the driver's loop looks again.
    app().observe([this] {
      if (awaited_ && frames_before_data_ < 0 && (*awaited_)()) {
        frames_before_data_ = frames_.load();
        data_at_ = Clock::now();
      }
    });
  }

  QQuickWindow* window() const { return main_.window(); }
  Sorvanel::StateObject& state() { return main_.state(); }
  Sorvanel::state::AppState& app() { return main_.state().state(); }

  // Processes events until `done` holds; false after `timeout_ms`. The
  // loop sleeps between events, woken every millisecond to look at the
  // frames counted on the render thread: a loop that spun instead would
  // count its own spinning in the CPU time of every step.
  bool wait_for(const std::function<bool()>& done, double timeout_ms = 120'000) {
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(1);
    const auto start = Clock::now();
    while (!done()) {
      if (ms_since(start) > timeout_ms) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
  }
  // Waits for the next frame drawn.
  bool next_frame(double timeout_ms = 10'000) {
    const int before = frames_.load();
    return wait_for([&] { return frames_.load() > before; }, timeout_ms);
  }
  // Waits until no frame has been drawn for `quiet_ms` (at most 10 s).
  void settle(double quiet_ms = 300) {
    const auto start = Clock::now();
    int seen = frames_.load();
    auto quiet_since = Clock::now();
    wait_for([&] {
      if (frames_.load() != seen) {
        seen = frames_.load();
        quiet_since = Clock::now();
      }
      return ms_since(quiet_since) >= quiet_ms || ms_since(start) >= 10'000;
    });
  }

  QQuickItem* find(QQuickItem* root, const QString& name) const {
    if (root == nullptr) return nullptr;
    if (root->objectName() == name && root->isVisible()) return root;
    for (QQuickItem* child : root->childItems()) {
      if (QQuickItem* found = find(child, name)) return found;
    }
    return nullptr;
  }
  QQuickItem* item(const QString& name) const { return find(window()->contentItem(), name); }
  QQuickItem* sidebar_entry(const QString& id) const { return find(item("sidebar"), id); }

  QPoint centre(QQuickItem* it) const {
    return window()->mapToGlobal(it->mapToScene(QPointF(it->width() / 2, it->height() / 2)).toPoint());
  }
  bool click(QQuickItem* it) {
    if (it == nullptr) return false;
    const QPoint at = centre(it);
    xt::click_at(display_, at.x(), at.y());
    return true;
  }

  // The page of `kind` holds data loaded after `stamp` for the window in
  // force.
  bool loaded_after(Page::Kind kind, std::uint64_t stamp) {
    const auto* found = app().cached(Page::of(kind));
    return found != nullptr && found->stamp > stamp;
  }
  std::uint64_t stamp_of(Page::Kind kind) {
    const auto* found = app().cached(Page::of(kind));
    return found == nullptr ? 0 : found->stamp;
  }

  struct Switch {
    double drawn_ms = -1;
    double cpu_ms = 0;
    double rss_mb = 0;
    int frames = 0;  // drawn from the click until settled
  };
  // A click on the sidebar's entry `id` until the page of `kind` is drawn
  // with data loaded after the click (pages without a load: drawn at all).
  // A page drawn at once with the rows it kept, whose new data then draws
  // nothing new (no frame within 300 ms), shows its data from the moment
  // it took it.
  Switch switch_to(const QString& id, Page::Kind kind, bool loads) {
    settle();
    Switch out;
    const std::uint64_t stamp = stamp_of(kind);
    const double cpu = cpu_ms();
    const int frames = frames_.load();
    const auto start = Clock::now();
    if (!click(sidebar_entry(id))) {
      std::fprintf(stderr, "no sidebar entry %s\n", qPrintable(id));
      return out;
    }
    const std::function<bool()> shown = [&] {
      return app().page().kind == kind && (!loads || loaded_after(kind, stamp));
    };
    frames_before_data_ = -1;
    awaited_ = &shown;
    const bool ready = wait_for(shown);
    if (ready && frames_before_data_ < 0) {
      frames_before_data_ = frames_.load();
      data_at_ = Clock::now();
    }
    awaited_ = nullptr;
    if (ready && wait_for([&] { return frames_.load() > frames_before_data_; }, 300)) {
      const auto& at = swapped_at_[static_cast<std::size_t>(frames_before_data_ + 1) % swapped_at_.size()];
      const Clock::duration since = Clock::duration(at.load()) - start.time_since_epoch();
      out.drawn_ms = std::chrono::duration<double, std::milli>(since).count();
    } else if (ready && frames_before_data_ > frames) {
      out.drawn_ms = std::chrono::duration<double, std::milli>(data_at_ - start).count();
    }
    settle();
    out.cpu_ms = cpu_ms() - cpu;
    out.frames = frames_.load() - frames;
    out.rss_mb = rss_mb();
    return out;
  }

  // The time window of the list pages, through its tab on the shown page.
  bool choose_window(TimeWindow window) {
    static const char* const labels[] = {"15m", "15m", "1h", "24h", "7d", "30d"};
    QQuickItem* tabs = item("time-window");
    if (tabs == nullptr) return false;
    QQuickItem* tab = nullptr;
    for (QQuickItem* child : tabs->findChildren<QQuickItem*>()) {
      if (child->isVisible() && child->property("text").toString() == labels[static_cast<int>(window)]) {
        tab = child;
        break;
      }
    }
    if (tab == nullptr) {
      state().setWindow(static_cast<int>(window));
    } else {
      click(tab);
    }
    return wait_for([&] { return app().window() == window; }, 10'000);
  }

  int frames() const { return frames_.load(); }
  const std::string& display() const { return display_; }

 private:
  Sorvanel::MainWindow& main_;
  std::string display_;
  std::atomic<int> frames_{0};
  // When each of the last frames was swapped, by frame number.
  std::array<std::atomic<Clock::rep>, 256> swapped_at_{};
  const std::function<bool()>* awaited_ = nullptr;
  int frames_before_data_ = -1;
  Clock::time_point data_at_{};
};

struct Row {
  std::string what;
  double value;
  double baseline;  // below 0: none
  const char* unit;
};

void print(const Row& r) {
  if (r.baseline >= 0) {
    std::printf("%-46s %10.1f %-3s   Settings %8.1f %-3s   x%.2f\n", r.what.c_str(), r.value, r.unit, r.baseline, r.unit,
                r.baseline > 0 ? r.value / r.baseline : 0.0);
  } else {
    std::printf("%-46s %10.1f %-3s\n", r.what.c_str(), r.value, r.unit);
  }
  std::fflush(stdout);
}

std::filesystem::path history() {
  const std::filesystem::path target = *sorvanel_core::database_path();
  std::filesystem::path source;
  if (const char* named = std::getenv("SORVANEL_BENCH_DB")) {
    source = named;
  } else {
    rdb::Scale scale = rdb::Scale::busy();
    const std::int64_t now = sorvanel_core::event::Timestamp::now().ms;
    scale.end_ms = now - now % 3'600'000;
    std::printf("history: making or reusing %s (minutes when new)\n", scale.file_name().c_str());
    std::fflush(stdout);
    source = rdb::must(rdb::cached(SORVANEL_READER_DB_DIR, scale), "history");
  }
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
  if (const auto size = rdb::size_of(target)) {
    std::printf("history: %lld traffic rows, %lld hourly rows, %lld flows, %.0f MB\n",
                static_cast<long long>(size->traffic_rows), static_cast<long long>(size->hourly_rows),
                static_cast<long long>(size->flows), static_cast<double>(size->file_bytes) / 1e6);
  }
  return target;
}

}  // namespace

int main(int argc, char** argv) {
  // As the window app does.
  if (const char* kept = std::getenv("SORVANEL_BENCH_MAPPINGS_KEPT"); kept != nullptr && *kept == '1') {
    sorvanel_core::memory::keep_freed_memory();
    sorvanel_core::query::set_idle_mappings_kept(true);
    std::printf("read connections keep their mappings between jobs; an arena for each thread\n");
  } else {
    Sorvanel::load::keep_freed_memory();
  }
  QTemporaryDir home;
  if (!home.isValid()) return 2;
  xt::use_private_home(home.path().toStdString());
  const std::filesystem::path database = history();
  g_database = database.string();

  xt::Xvfb server;
  ::setenv("DISPLAY", server.display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  ::setenv("QSG_RENDER_TIMING", "1", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  g_previous_handler = qInstallMessageHandler(timing_handler);

  sorvanel_fire::layer::share_contexts();
  QGuiApplication app(argc, argv);
  QGuiApplication::setApplicationName(QStringLiteral("Sorvanel"));
  Sorvanel::executor::ThreadExecutor executor;
  Sorvanel::main::Windows windows;
  Sorvanel::main::on_launch({database, false, false}, executor, windows);
  if (!windows.main) {
    std::fprintf(stderr, "no main window\n");
    return 1;
  }
  Driver d(*windows.main, server.display());
  if (!d.wait_for([&] { return d.window()->isExposed() && d.sidebar_entry("settings") != nullptr; }, 60'000)) {
    std::fprintf(stderr, "the window did not open\n");
    return 1;
  }
  d.settle(1000);
  g_cached_bytes = [&d] { return d.app().cached_bytes(); };
  print_rss("at open");

  // Every page at 1 h and at 30 d, each beside the Settings page switched to
  // just before it.
  struct Target {
    const char* id;
    Page::Kind kind;
    const char* label;
  };
  const Target targets[] = {{"overview", Page::Kind::Overview, "Overview"},
                            {"apps", Page::Kind::Apps, "Applications"},
                            {"destinations", Page::Kind::Destinations, "Destinations"}};
  for (const TimeWindow window : {TimeWindow::Hour, TimeWindow::Month}) {
    d.switch_to("apps", Page::Kind::Apps, true);
    d.choose_window(window);
    d.wait_for([&] { return d.loaded_after(Page::Kind::Apps, 0); });
    const char* name = window == TimeWindow::Hour ? "1h" : "30d";
    for (const Target& t : targets) {
      const auto settings = d.switch_to("settings", Page::Kind::Settings, false);
      const auto page = d.switch_to(t.id, t.kind, true);
      print({std::string("click to drawn, ") + t.label + " " + name, page.drawn_ms, settings.drawn_ms, "ms"});
      print({std::string("CPU per switch, ") + t.label + " " + name, page.cpu_ms, settings.cpu_ms, "ms"});
      print({std::string("frames per switch, ") + t.label + " " + name, static_cast<double>(page.frames),
             static_cast<double>(settings.frames), ""});
      print_rss(std::string("after ") + t.label + " " + name);
    }
  }

  // A letter typed into the Destinations search (30 d), then taken back.
  {
    const auto settings = d.switch_to("settings", Page::Kind::Settings, false);
    d.switch_to("destinations", Page::Kind::Destinations, true);
    auto* model = qobject_cast<Sorvanel::lists::ListModel*>(d.state().page_model());
    d.click(d.item("search"));
    d.settle();
    for (const unsigned key : {unsigned{XK_e}, unsigned{XK_BackSpace}}) {
      const int before = model != nullptr ? model->matching() : -1;
      const double cpu = cpu_ms();
      const int frames = d.frames();
      const auto start = Clock::now();
      xt::press_key(d.display(), key);
      const bool changed = d.wait_for([&] { return model != nullptr && model->matching() != before; }, 30'000);
      const double drawn = changed && d.next_frame() ? ms_since(start) : -1;
      d.settle();
      print({key == XK_e ? "one letter typed, to drawn" : "the letter taken back, to drawn", drawn, settings.drawn_ms,
             "ms"});
      print({key == XK_e ? "one letter typed, CPU" : "the letter taken back, CPU", cpu_ms() - cpu, settings.cpu_ms,
             "ms"});
      print({key == XK_e ? "one letter typed, frames" : "the letter taken back, frames",
             static_cast<double>(d.frames() - frames), static_cast<double>(settings.frames), ""});
    }
    print_rss("after the search");

    // "Show 50 more", at the list's end.
    if (auto* flick = d.item("destinations")) {
      flick->setProperty("contentY", std::max(0.0, flick->property("contentHeight").toDouble() - flick->height()));
      d.settle();
    }
    const int before = model != nullptr ? model->row_list().count() : 0;
    const double cpu = cpu_ms();
    const int frames = d.frames();
    const auto start = Clock::now();
    if (d.click(d.item("show-more"))) {
      const bool more = d.wait_for([&] { return model->row_list().count() > before; }, 30'000);
      const double drawn = more && d.next_frame() ? ms_since(start) : -1;
      d.settle();
      print({"\"Show 50 more\", to drawn", drawn, settings.drawn_ms, "ms"});
      print({"\"Show 50 more\", CPU", cpu_ms() - cpu, settings.cpu_ms, "ms"});
      print({"\"Show 50 more\", frames", static_cast<double>(d.frames() - frames), static_cast<double>(settings.frames),
             ""});
      print_rss("after \"Show 50 more\"");
    } else {
      std::printf("no \"Show 50 more\" row (%d rows)\n", before);
    }

    // A long list scrolled by the wheel: the rows shown in steps of 50 up to
    // 5,000 (or all there are), then 60 notches down.
    if (model != nullptr) {
      const auto building = Clock::now();
      while (model->row_list().count() < 5000 && model->matching() > model->row_list().count() &&
             ms_since(building) < 120'000) {
        model->showMore();
      }
      d.settle();
      const int rows = model->row_list().count();
      print({"rows shown in steps of 50 up to " + std::to_string(rows) + ", to settled", ms_since(building), -1, "ms"});
      auto* flick = d.item("destinations");
      if (flick != nullptr) flick->setProperty("contentY", 0);
      d.settle();
      const QPoint over = d.centre(d.item("destinations-table") != nullptr ? d.item("destinations-table") : flick);
      xt::move_pointer(d.display(), over.x(), std::min(over.y(), d.window()->y() + d.window()->height() - 100));
      d.settle();
      {
        const std::lock_guard lock(g_timing_mutex);
        g_qsg_frames.clear();
      }
      std::vector<double> notch_ms;
      for (int i = 0; i < 60; ++i) {
        const auto notch = Clock::now();
        xt::turn_wheel(d.display(), -1);
        if (d.next_frame(2'000)) notch_ms.push_back(ms_since(notch));
        d.wait_for([] { return false; }, 30);
      }
      std::vector<double> qsg;
      {
        const std::lock_guard lock(g_timing_mutex);
        qsg = g_qsg_frames;
      }
      // The Settings page's frames as the baseline: the same number of
      // frames asked for with nothing new to build.
      d.switch_to("settings", Page::Kind::Settings, false);
      {
        const std::lock_guard lock(g_timing_mutex);
        g_qsg_frames.clear();
      }
      std::vector<double> idle_ms;
      for (int i = 0; i < 60; ++i) {
        const auto asked = Clock::now();
        d.window()->update();
        if (d.next_frame(2'000)) idle_ms.push_back(ms_since(asked));
        d.wait_for([] { return false; }, 30);
      }
      std::vector<double> idle_qsg;
      {
        const std::lock_guard lock(g_timing_mutex);
        idle_qsg = g_qsg_frames;
      }
      std::printf("scrolling a list of %d rows, %zu of 60 notches drew a frame:\n", rows, notch_ms.size());
      print({"  wheel notch to frame, median", median(notch_ms), median(idle_ms), "ms"});
      print({"  wheel notch to frame, 95th percentile", percentile(notch_ms, 0.95), percentile(idle_ms, 0.95), "ms"});
      print({"  QSG_RENDER_TIMING frame, median", median(qsg), median(idle_qsg), "ms"});
      print({"  QSG_RENDER_TIMING frame, 95th percentile", percentile(qsg, 0.95), percentile(idle_qsg, 0.95), "ms"});
      print_rss("after scrolling");
    }
  }

  // The map with its 7 d window shown, then left for 10 s.
  {
    d.state().setMapWindow(static_cast<int>(TimeWindow::Week));
    const auto settings = d.switch_to("settings", Page::Kind::Settings, false);
    const double before = rss_mb();
    const auto map = d.switch_to("map", Page::Kind::WorldMap, true);
    d.settle(1500);
    print({"click to drawn, map 7d", map.drawn_ms, settings.drawn_ms, "ms"});
    std::printf("%-46s %10.1f MB\n", "RSS before the map", before);
    print_rss("with the map shown");
    d.switch_to("settings", Page::Kind::Settings, false);
    d.wait_for([] { return false; }, 10'500);
    d.settle();
    print_rss("10 s after leaving the map");
  }

  // The first visit of each list page after the map, beside the Settings
  // page switched to just before it.
  for (const Target& t : targets) {
    const auto settings = d.switch_to("settings", Page::Kind::Settings, false);
    const auto page = d.switch_to(t.id, t.kind, true);
    print({std::string("click to drawn, ") + t.label + " 30d after the map", page.drawn_ms, settings.drawn_ms, "ms"});
  }

  // Eight more rounds over the list pages at 30 d.
  for (int round = 0; round < 8; ++round) {
    for (const Target& t : targets) d.switch_to(t.id, t.kind, true);
  }
  print_rss("after eight more rounds");
  g_cached_bytes = {};
  windows = {};
  return 0;
}
