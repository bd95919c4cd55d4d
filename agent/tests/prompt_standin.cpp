// Stands in for the prompt program in the agent's tests. It writes the bytes
// of the file STANDIN_OUTPUT to its standard output, records every line it
// reads in the file STANDIN_RECORD, and ends when its input closes. With
// STANDIN_QUIT set it closes its input and ends right after its output;
// with STANDIN_ANSWER set it says "ready" and answers the first question of
// every list it reads "allow, this destination, always". With STANDIN_STAY
// set it does not end when its input closes; STANDIN_STAY=deaf also lives
// through SIGTERM, noting "SIGTERM" in the record.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

namespace {

void copy(std::FILE* from, std::FILE* to) {
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, from)) > 0) {
    std::fwrite(buffer, 1, n, to);
    std::fflush(to);
  }
}

void answer_first_questions(std::FILE* record) {
  std::fputs("{\"type\":\"ready\"}\n", stdout);
  std::fflush(stdout);
  const std::string marker = "\"questions\":[{\"id\":";
  std::string line;
  int c = 0;
  while ((c = std::fgetc(stdin)) != EOF) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    if (record) {
      std::fprintf(record, "%s\n", line.c_str());
      std::fflush(record);
    }
    if (const auto at = line.find(marker); at != std::string::npos) {
      const unsigned long id = std::strtoul(line.c_str() + at + marker.size(), nullptr, 10);
      std::printf(
          "{\"type\":\"answer\",\"id\":%lu,\"verdict\":\"allow\",\"scope\":\"destination\","
          "\"duration\":\"always\"}\n",
          id);
      std::fflush(stdout);
    }
    line.clear();
  }
}

int g_record = -1;

extern "C" void note_term(int) {
  if (g_record >= 0) (void)!::write(g_record, "SIGTERM\n", 8);
}

}  // namespace

int main() {
  const char* record_path = std::getenv("STANDIN_RECORD");
  const char* stay = std::getenv("STANDIN_STAY");
  if (stay && std::strcmp(stay, "deaf") == 0) {
    if (record_path) g_record = ::open(record_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::signal(SIGTERM, note_term);
  }
  if (std::getenv("STANDIN_ANSWER")) {
    std::FILE* record = record_path ? std::fopen(record_path, "wb") : nullptr;
    answer_first_questions(record);
    if (record) std::fclose(record);
    return 0;
  }
  const bool quit = std::getenv("STANDIN_QUIT") != nullptr;
  if (const char* output = std::getenv("STANDIN_OUTPUT")) {
    if (std::FILE* in = std::fopen(output, "rb")) {
      if (quit) ::close(STDIN_FILENO);
      copy(in, stdout);
      std::fclose(in);
    }
  }
  if (quit) return 0;
  std::FILE* out = record_path ? std::fopen(record_path, "wb") : nullptr;
  if (!out) return 1;
  copy(stdin, out);
  std::fclose(out);
  while (stay) ::pause();
  return 0;
}
