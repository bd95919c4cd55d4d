// Stands in for the window app in the updater's tests: runs until a signal
// ends it.
#include <unistd.h>

int main() {
  while (true) ::pause();
}
