#pragma once
// The theme orchestration's service: what applying, trying on, keeping,
// cancelling and switching off themes share between commands. Built once by
// the composition root; it reads and writes the store through the store's
// own service.
#include "src/app/theme/theme_session.hpp"
#include "src/app/theme/theme_store.hpp"

namespace morva {

class ThemeService {
 public:
  explicit ThemeService(ThemeStoreService& store) : store_(store) {}
  ThemeService(const ThemeService&) = delete;
  ThemeService& operator=(const ThemeService&) = delete;

  ThemeStoreService& store() { return store_; }

  // The link to the theme daemon; it starts one when an operation needs it.
  SharedThemeSession& session() { return session_; }

 private:
  ThemeStoreService& store_;
  SharedThemeSession session_{theme_daemon_starter()};
};

}  // namespace morva
