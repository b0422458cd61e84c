// A second manager process for the native theme transaction's
// cross-process tests.
//
//   theme_tx_holder begin <transaction root> <config.toml>
//     Waits for a line on its standard input (so that two of them can be
//     started first and then let go at once), begins a transaction, prints
//     "held <txId>" and keeps it until its standard input closes; then drops
//     it and exits 0. When begin fails it prints "refused <text>" and exits 3.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/log.hpp"
#include "src/app/theme/theme_service.hpp"

int main(int argc, char** argv) {
  // Only the answers above go to standard output.
  morva::log::logger().set_level(spdlog::level::off);
  if (argc != 4 || std::string(argv[1]) != "begin") {
    std::fprintf(stderr, "usage: theme_tx_holder begin <transaction root> <config.toml>\n");
    return 2;
  }
  char c = 0;
  while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
  }
  morva::ThemeStoreService store;
  morva::ThemeService service(store);
  auto tx = service.begin_theme_transaction({.tx_root = argv[2],
                                             .config_path = argv[3],
                                             .operation = "apply",
                                             .theme_id = std::nullopt,
                                             .previous_active_theme = std::nullopt,
                                             .was_morva_running = false});
  if (!tx) {
    std::printf("refused %s\n", tx.error().to_string().c_str());
    std::fflush(stdout);
    return 3;
  }
  std::printf("held %s\n", tx->journal().tx_id.c_str());
  std::fflush(stdout);
  char buffer[64];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
