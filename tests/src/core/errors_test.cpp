/*
 * Checks how failure text, engine error kinds, curl exit codes and system error numbers turn into
 * the error codes and messages shown to the interface. The early tests fix the reading of plain
 * text with literal tables. Later ones use that reading as the yardstick: an error built from a
 * known kind must carry the code that classify_output gives for its finished message. An engine
 * error with its own exit code is the exception, since there the stored number counts and not
 * digits in the text. The tests share no state and can run in any order; one of them also reads a
 * golden JSON file from disk.
 */
#include "src/core/errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "src/core/engine_error.hpp"
#include "src/core/url_guard.hpp"
#include "tests/support/built_paths.hpp"

namespace morva {
namespace {

// Several rows match more than one group, so the table fixes precedence as well as wording.
// "permission denied exit=23" gives permission although "write failed exit=23" gives disk_write,
// and "Add-AppxPackage: Access is denied" gives permission although the cmdlet name alone gives
// install. A status without a meaning, such as 99, leaves the decision to the words: "failed to
// connect exit=99" is still network. The literal ending in "eep" is split because e is a hex digit
// and would otherwise be absorbed into the preceding escape.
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
  // The row's text is streamed into the failure message because the loop gives no other hint of
  // which row failed. EXPECT lets the remaining rows run.
  for (const auto& c : cases) EXPECT_EQ(classify_engine_error(c.text), c.code) << c.text;
}

TEST(ParseExitCode, TakesTheDigitsAfterTheLastMarker) {
  // Both markers hold valid numbers, so this shows that the search runs to the last one: 28 is
  // returned, not 7.
  EXPECT_EQ(parse_exit_code("a exit=7 b exit=28"), 28);
  // The largest value a 32-bit int holds is accepted, and one more yields no status instead of a
  // wrapped or clamped number.
  EXPECT_EQ(parse_exit_code("exit=2147483647"), 2147483647);
  EXPECT_EQ(parse_exit_code("exit=2147483648"), std::nullopt);
  // Digits must follow the marker directly: a sign or a space means no status at all.
  EXPECT_EQ(parse_exit_code("exit=-1"), std::nullopt);
  EXPECT_EQ(parse_exit_code("exit= 5"), std::nullopt);
  // Parsing stops at the first non-digit, so trailing text such as a closing bracket or colon does
  // not spoil the number.
  EXPECT_EQ(parse_exit_code("exit=5x"), 5);
  EXPECT_EQ(parse_exit_code("no status"), std::nullopt);
  // An empty last marker does not fall back to an earlier one; the 6 is ignored.
  EXPECT_EQ(parse_exit_code("exit=6 exit="), std::nullopt);
}

TEST(FrontendError, CodeFromVariantAndMessageFromDisplay) {
  // The code is read from the bare text, while the "update engine error: " prefix appears only in
  // the displayed message.
  const auto engine = to_frontend_error(AppError::engine("Download cancelled"));
  EXPECT_EQ(engine.code, "cancelled");
  EXPECT_EQ(engine.message, "update engine error: Download cancelled");

  // These variants take their code from the variant itself. The text "T" carries no hint, so a
  // code derived from the words would show up here. Unlike engine errors, their message gets no
  // prefix.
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
  // Compares the serialized string, so key names, key order and the absence of spaces are all
  // fixed.
  EXPECT_EQ(json::compact(CommandError{"network", "m"}.to_json()), R"({"code":"network","message":"m"})");
  // Only the IoError's text reaches the message; its kind is not printed.
  EXPECT_EQ(err_move_config_aside(IoError{IoKind::Other, "boom"}).to_string(), "move current config aside: boom");
}

// An engine error keeps its kind and curl's exit code; a number that merely
// looks like one in the text is no curl exit code.
TEST(FrontendError, EngineErrorsAreReadByKindAndExitCode) {
  using morva_win_engine::EngineError;
  // The second argument of EngineError::curl is the exit code that counts. In the "resume failed"
  // row the text says exit=28, which would read as timeout, but the stored 22 makes it artifact.
  // The install and io rows have no stored code, so their "(exit=6)" and "(exit=28)" must not turn
  // into network or timeout.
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
    EXPECT_EQ(to_string(error.code), c.code);
    // The implicit conversion must give the same code and message as the explicit factory,
    // otherwise an error would change its meaning depending on how it was propagated.
    const AppError converted = c.error;  // what TRY does with an engine error
    EXPECT_EQ(converted.code, error.code);
    EXPECT_EQ(converted.message, error.message);
    const auto e = to_frontend_error(error);
    EXPECT_EQ(e.code, c.code) << c.error.to_string();
    EXPECT_EQ(e.message, "update engine error: " + c.error.to_string());
  }
}

// The codes the interface knows, in their order: one file the interface's
// tests read too.
TEST(ErrorCodes, AreTheGoldenList) {
  std::ifstream in(std::string(testing::built::golden_dir) + "/error_codes.json");
  // Stops here if the file cannot be opened, and prints the directory so that a wrong build path
  // is easy to spot.
  ASSERT_TRUE(in) << testing::built::golden_dir;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed) << parsed.error();
  // The list is rebuilt as a JSON array in kAll order, so the comparison fails on a missing, extra
  // or reordered code.
  json::Json written = json::Json::array();
  for (std::string_view code : error_code::kAll) written.push_back(std::string(code));
  EXPECT_EQ(json::Json((*parsed)["codes"]), written);
  // Ties each enumerator's numeric value to its index in kAll. Inserting or moving an ErrorCode
  // therefore needs the same change in kAll and in the golden file.
  for (size_t i = 0; i < error_code::kAll.size(); ++i)
    EXPECT_EQ(to_string(static_cast<ErrorCode>(i)), error_code::kAll[i]);
}

// Every named engine failure and every variant carries the code the reading
// of its text gives.
TEST(ErrorCodes, NamedFailuresCarryTheirTextsCode) {
  const struct {
    AppError error;
    ErrorCode code;
  } cases[] = {
      {AppError::network("failed to connect"), ErrorCode::Network},
      {AppError::timeout("timed out"), ErrorCode::Timeout},
      {AppError::disk_space("no space left"), ErrorCode::DiskSpace},
      {AppError::disk_write("write error"), ErrorCode::DiskWrite},
      {AppError::permission("access is denied"), ErrorCode::Permission},
      {AppError::signature("authenticode"), ErrorCode::Signature},
      {AppError::artifact("manifest"), ErrorCode::Artifact},
      {AppError::incompatible("developer mode"), ErrorCode::Incompatible},
      {AppError::install("install failed"), ErrorCode::Install},
      {AppError::cancelled("download cancelled"), ErrorCode::Cancelled},
      {AppError::engine_error("odd"), ErrorCode::EngineError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind, AppError::Kind::Engine);
    EXPECT_EQ(c.error.code, c.code) << c.error.message;
    // The factory sets the code directly; reading the message again must agree, so a change to the
    // text groups that shifts one of these phrases fails here.
    EXPECT_EQ(c.error.code, classify_output(c.error.message)) << c.error.message;
    EXPECT_EQ(to_frontend_error(c.error).code, classify_engine_error(c.error.message));
  }
  // A refused address: every reason is an engine failure of its words.
  for (UrlGuardError e :
       {UrlGuardError::NotHttps, UrlGuardError::LocalOrIntranet, UrlGuardError::IpLiteral, UrlGuardError::Credentials,
        UrlGuardError::MissingHost, UrlGuardError::Unparsable, UrlGuardError::Empty}) {
    // Compares against message(e) instead of literal wording, so the texts may be reworded as long
    // as the code still matches what they read as.
    const AppError error = rejected_source(e);
    EXPECT_EQ(error.message, message(e));
    EXPECT_EQ(error.code, classify_output(error.message)) << error.message;
  }
  for (ProxyUrlError e : {ProxyUrlError::Empty, ProxyUrlError::Unparsable, ProxyUrlError::Scheme,
                          ProxyUrlError::MissingHost, ProxyUrlError::Credentials}) {
    const AppError error = rejected_proxy(e);
    EXPECT_EQ(error.message, message(e));
    EXPECT_EQ(error.code, classify_output(error.message)) << error.message;
  }
}

// A system error keeps its kind, and the kind gives what the reading of
// "context: " and the system's text gives, for every error number the
// system knows and contexts of every group.
TEST(ErrorCodes, SystemErrorsKeepTheirKind) {
  // The context "write" says nothing about the cause, so the code has to come from the error
  // number.
  EXPECT_EQ(os_failure(ErrorCode::EngineError, "write", ENOSPC).code, ErrorCode::DiskSpace);
  EXPECT_EQ(os_failure(ErrorCode::EngineError, "write", EACCES).code, ErrorCode::Permission);
  EXPECT_EQ(os_failure(ErrorCode::EngineError, "write", EPERM).code, ErrorCode::Permission);
  // ENOENT does not displace the caller's own code: the failure stays Artifact.
  EXPECT_EQ(os_failure(ErrorCode::Artifact, "read manifest", ENOENT).code, ErrorCode::Artifact);
  EXPECT_EQ(os_failure(ErrorCode::EngineError, "read", 0).message, "read: " + std::error_code().message());
  const struct {
    ErrorCode own;
    const char* context;
  } contexts[] = {
      {ErrorCode::EngineError, "读取本地 MSIX 信息失败"}, {ErrorCode::EngineError, "read staged MSIX metadata"},
      {ErrorCode::Artifact, "read the manifest"},         {ErrorCode::Signature, "Authenticode check"},
      {ErrorCode::Cancelled, "download cancelled"},       {ErrorCode::Install, "install failed"},
  };
  for (const auto& c : contexts) {
    // Precondition for the inner loop: the code passed as the context's own must be what its words
    // read as, or every comparison below would be meaningless.
    ASSERT_EQ(classify_output(c.context), c.own) << c.context;
    for (int number = 0; number < 256; ++number) {
      const AppError error = os_failure(c.own, c.context, number);
      // strerror may reuse its buffer on a later call, so the text is joined into a std::string at
      // once.
      EXPECT_EQ(error.message, std::string(c.context) + ": " + std::strerror(number));
      EXPECT_EQ(error.code, classify_output(error.message)) << number << " " << error.message;
    }
  }
}

// Texts others wrote, put into the manager's words, give their code where
// theirs comes first; an inner error's code likewise.
TEST(ErrorCodes, OutsideTextsAndInnerErrors) {
  const char* outside[] = {"",
                           "Tavren.Morva",
                           "download cancelled",
                           "Access is denied.",
                           "curl failed exit=28",
                           "failed to connect",
                           "exit=22",
                           "install failed",
                           "HashMismatch",
                           "NotSigned",
                           "CN=Other, O=Other"};
  // Each text must contain one "{}": the loop below searches for it without checking, and replace
  // or erase would throw if it were absent.
  const struct {
    ErrorCode own;
    const char* words;
  } owns[] = {
      {ErrorCode::EngineError, "GitHub 资产 {} 缺少 SHA-256 digest"},
      {ErrorCode::Signature, "MSIX Authenticode verification failed: status={}"},
      {ErrorCode::Artifact, "Release checksum 中找不到 {}"},
  };
  for (const auto& own : owns) {
    ASSERT_EQ(classify_output(own.words), own.own);
    for (const char* text : outside) {
      std::string message = own.words;
      message.replace(message.find("{}"), 2, text);
      // The outside text is passed separately as well as inside the message, and the resulting
      // code must equal a reading of the whole message.
      const AppError error = with_outside_text(own.own, message, {text});
      EXPECT_EQ(error.message, message);
      EXPECT_EQ(error.code, classify_output(message)) << message;
      std::string context = own.words;
      context.erase(context.find("{}"), 2);
      // The inner error is first classified on its own, then wrapped; the result must match a
      // reading of the joined text, whichever of the two codes wins.
      const AppError wrapped = in_context(own.own, context, AppError::engine(text));
      EXPECT_EQ(wrapped.message, context + ": " + text);
      EXPECT_EQ(wrapped.code, classify_output(wrapped.message)) << wrapped.message;
    }
  }
  // Two texts naming exit statuses: the last one in the message counts.
  for (const auto& [first, second] :
       {std::pair{"exit=28", "exit=99"}, std::pair{"exit=99", "exit=6"}, std::pair{"exit=6", "no status"}}) {
    // With "exit=28" and "exit=99" the message's last status is 99, so 28 must not make it a
    // timeout. With "exit=6" and "no status" the only marker comes from the first text, so 6
    // counts.
    const std::string message = std::string("identity ") + first + " does not match " + second;
    EXPECT_EQ(with_outside_text(ErrorCode::EngineError, message, {first, second}).code, classify_output(message))
        << message;
  }
  using morva_win_engine::EngineError;
  // The second error stores 22 but says "exit=6"; once wrapped, the 6 in the text decides, not the
  // 22.
  for (const EngineError& inner : {EngineError::io("curl failed exit=28"), EngineError::curl("x exit=6", 22)}) {
    // The wrapped text names what it names; the inner error's own exit code
    // is no longer in sight.
    const AppError wrapped = in_context(ErrorCode::EngineError, "退出 Morva 失败", inner);
    EXPECT_EQ(wrapped.code, classify_output(wrapped.message)) << wrapped.message;
  }
  // None of these inner errors names an exit status, so the code must come from the kind or the
  // words. The expected message uses to_string(), not the bare text given to the factory.
  for (const EngineError& inner : {EngineError::checksums("invalid line 2"), EngineError::io("Access is denied."),
                                   EngineError::io("no space left on device"), EngineError::install("x")}) {
    const AppError wrapped = in_context(ErrorCode::EngineError, "计算安装包 SHA-256 失败", inner);
    EXPECT_EQ(wrapped.message, "计算安装包 SHA-256 失败: " + inner.to_string());
    EXPECT_EQ(wrapped.code, classify_output(wrapped.message)) << wrapped.message;
  }
}

}  // namespace
}  // namespace morva
