#include "src/core/errors.hpp"

#include <gtest/gtest.h>

namespace morva {
namespace {

TEST(ClassifyEngineError, OrderedNeedlesAndExitStatus) {
  const struct {
    const char* text;
    const char* code;
  } cases[] = {
      {"Download Cancelled by user", "cancelled"},
      {"operation was canceled by the user", "permission"},  // one "l": not the cancelled group
      {"install failed: checksum mismatch", "install"},
      {"permission denied exit=23", "permission"},
      {"curl failed exit=28", "timeout"},
      {"curl failed exit=6", "network"},
      {"manifest fetch exit=22", "artifact"},
      {"write failed exit=23", "disk_write"},
      {"failed to connect exit=99", "network"},
      {"something odd exit=99", "engine_error"},
      {"exit=6 then exit=28", "timeout"},  // the last status wins
      {"exit=x failed to connect", "network"},
      {"exit=+6 failed to connect", "network"},
      {"exit=12345678901 timed out", "timeout"},  // does not fit: no status
      {"ACCESS IS DENIED", "permission"},
      {"ENOSPC while writing", "disk_space"},
      {"磁盘空间不足", "disk_space"},
      {"拒绝访问", "permission"},
      {"Add-AppxPackage failed", "install"},
      {"Add-AppxPackage: Access is denied", "permission"},
      {"signature verification failed for manifest", "signature"},
      {"capability probe error: x", "incompatible"},
      {"process exceeded total deadline", "timeout"},
      {"failure writing output to destination", "disk_write"},
      {"invalid line 3", "artifact"},
      {"\xE2\x84\xAA"
       "eep",
       "engine_error"},
      {"", "engine_error"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_engine_error(c.text), c.code) << c.text;
}

TEST(ParseExitCode, TakesTheDigitsAfterTheLastMarker) {
  EXPECT_EQ(parse_exit_code("a exit=7 b exit=28"), 28);
  EXPECT_EQ(parse_exit_code("exit=2147483647"), 2147483647);
  EXPECT_EQ(parse_exit_code("exit=2147483648"), std::nullopt);
  EXPECT_EQ(parse_exit_code("exit=-1"), std::nullopt);
  EXPECT_EQ(parse_exit_code("exit= 5"), std::nullopt);
  EXPECT_EQ(parse_exit_code("exit=5x"), 5);
  EXPECT_EQ(parse_exit_code("no status"), std::nullopt);
  EXPECT_EQ(parse_exit_code("exit=6 exit="), std::nullopt);
}

TEST(FrontendError, CodeFromVariantAndMessageFromDisplay) {
  const auto engine = to_frontend_error(AppError::engine("Download cancelled"));
  EXPECT_EQ(engine.code, "cancelled");
  EXPECT_EQ(engine.message, "update engine error: Download cancelled");

  const struct {
    AppError error;
    const char* code;
    const char* message;
  } cases[] = {
      {AppError::unsupported_platform(), "unsupported_platform", "the current platform is not supported yet"},
      {AppError::stale_expectation("T"), "stale_expectation", "T"},
      {AppError::operation_busy("T"), "operation_busy", "T"},
      {AppError::internal("T"), "internal_error", "T"},
  };
  for (const auto& c : cases) {
    const auto e = to_frontend_error(c.error);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
  }
  EXPECT_EQ(json::compact(CommandError{"network", "m"}.to_json()), R"({"code":"network","message":"m"})");
  EXPECT_EQ(err_move_config_aside(IoError{IoKind::Other, "boom"}).to_string(), "move current config aside: boom");
}

// An engine error keeps its kind and curl's exit code; a number that merely
// looks like one in the text is no curl exit code.
TEST(FrontendError, EngineErrorsAreReadByKindAndExitCode) {
  using morva_win_engine::EngineError;
  const struct {
    EngineError error;
    const char* code;
  } cases[] = {
      {EngineError::install("portable health check failed: entry executable exited immediately after launch (exit=6)"),
       "install"},
      {EngineError::io("Morva exited immediately after launch (exit=28)"), "engine_error"},
      {EngineError::curl("curl failed for host=h exit=6: stderr='x'", 6), "network"},
      {EngineError::curl("resume failed (curl failed for host=h exit=28: stderr=''); fresh download failed (x)", 22),
       "artifact"},
      {EngineError::curl("text response exceeded 8 bytes", std::nullopt), "engine_error"},
      {EngineError::curl("download cancelled", std::nullopt), "cancelled"},
      {EngineError::curl("no space left on device exit=23", 23), "disk_space"},  // the early groups come first
      {EngineError::authenticode("status NotSigned"), "signature"},
      {EngineError::capability("x"), "incompatible"},
      {EngineError::manifest("timed out"), "timeout"},  // a kind takes its prefix's place among the groups
      {EngineError::checksums("x"), "artifact"},
      {EngineError::msix_manifest("x"), "artifact"},
      {EngineError::install("x"), "install"},
  };
  for (const auto& c : cases) {
    const AppError error = AppError::engine(c.error);
    EXPECT_EQ(error.engine_kind, c.error.kind);
    EXPECT_EQ(error.curl_exit_code, c.error.curl_exit_code);
    const auto e = to_frontend_error(error);
    EXPECT_EQ(e.code, c.code) << c.error.to_string();
    EXPECT_EQ(e.message, "update engine error: " + c.error.to_string());
  }
}

}  // namespace
}  // namespace morva
