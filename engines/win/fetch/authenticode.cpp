/*
 * Asks Windows PowerShell about a file's signature and turns the JSON answer into a report.
 * verify_authenticode fills the script, runs it under a deadline and hands its standard output to
 * read_authenticode_answer, which copies the fields and sets the two verdicts separately. A
 * signature that fails a verdict still comes back as a value, so a caller has to look at both
 * flags and not only at whether the call succeeded.
 */
#include "engines/win/fetch/authenticode.hpp"

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "engines/win/fetch/download.hpp"
#include "engines/win/powershell/powershell.hpp"
#include "engines/win/powershell/scripts.hpp"

#ifndef MORVA_STORE_PUBLISHER_SUBJECT
#error "MORVA_STORE_PUBLISHER_SUBJECT is set by the build"
#endif

namespace morva_win_engine {

using namespace morva_engine;

namespace json = morva::json;
namespace text = morva::text;

namespace {

constexpr std::string_view kTarget = "morva_win_engine::authenticode";
constexpr std::string_view kMarketplaceIssuer = "cn=microsoft marketplace ca";
constexpr std::string_view kMicrosoftOrganisation = "o=microsoft corporation";

constexpr std::string_view kStorePublisherSubject = MORVA_STORE_PUBLISHER_SUBJECT;
// 39 is "cn=" plus the 36 characters of a GUID with its hyphens. is_store_publisher compares
// against a lower-cased subject, so a prefix in capitals stops the build here.
static_assert(kStorePublisherSubject.size() == 39 && kStorePublisherSubject.starts_with("cn="),
              "the Store publisher subject is \"cn=\" and a GUID");

std::string text_member(const json::Json& doc, std::string_view key) {
  const json::Json* member = doc.is_object() ? json::find(doc, key) : nullptr;
  return member && member->is_string() ? member->get<std::string>() : std::string();
}

// Both names must be present, in any order. The common name is matched as a prefix, so
// "CN=Microsoft Marketplace CA G 1" passes, while the organisation must match in full.
bool marketplace_issuer(std::string_view issuer) {
  bool common_name = false, organisation = false;
  for (const std::string_view piece : text::split(issuer, ',')) {
    const std::string part = text::ascii_lower(text::trim(piece));
    if (part.empty()) continue;
    common_name = common_name || part.starts_with(kMarketplaceIssuer);
    organisation = organisation || part == kMicrosoftOrganisation;
  }
  return common_name && organisation;
}

}  // namespace

std::string_view expected_store_publisher_subject() { return kStorePublisherSubject; }

bool is_trusted_status(std::string_view status) { return status.size() == 5 && text::iequals_ascii(status, "valid"); }

bool is_store_publisher(std::string_view subject, std::string_view issuer, std::string_view expected_subject) {
  const std::string folded = text::ascii_lower(text::trim(subject));
  // Only the certificate's subject is folded here; an `expected_subject` with capitals would never
  // match.
  if (folded.size() != 39 || folded != expected_subject) return false;
  return marketplace_issuer(issuer);
}

Expected<AuthenticodeSignature, EngineError> read_authenticode_answer(std::string_view output,
                                                                      std::string_view expected_subject) {
  // Bytes that are not UTF-8 are replaced first, so they alone do not make the parse fail.
  const auto doc = json::parse(text::trim(lossy_utf8(output)));
  if (!doc) return std::unexpected(EngineError::authenticode(fmt::format("PowerShell JSON: {}", doc.error())));
  AuthenticodeSignature report;
  report.status = text_member(*doc, "status");
  report.status_message = text_member(*doc, "statusMessage");
  report.subject = text_member(*doc, "subject");
  report.issuer = text_member(*doc, "issuer");
  report.thumbprint = text_member(*doc, "thumbprint");
  // A missing status reads as empty text, which leaves this verdict false; a missing subject or
  // issuer does the same to the next one.
  report.trusted = is_trusted_status(report.status);
  report.publisher_is_tavren = is_store_publisher(report.subject, report.issuer, expected_subject);
  return report;
}

Expected<AuthenticodeSignature, EngineError> verify_authenticode(std::string_view path, morva::Clock& clock) {
  LOG_INFO(kTarget, "Authenticode verification start");
  // The path goes into the script as a quoted PowerShell literal, so its characters are read as
  // text and not as script.
  const std::string script = fill_script(scripts::authenticode_query, {ps_quote(lossy_utf8(path))});
  ProcessLimits limits;
  limits.total_deadline = kAuthenticodeDeadline;
  const auto output = run_with_watchdog(powershell_command(script), limits, nullptr, clock);
  if (!output)
    return std::unexpected(
        EngineError::authenticode(fmt::format("Get-AuthenticodeSignature: {}", output.error().to_string())));
  // PowerShell ran to its end but the script failed: its error stream holds the reason, and
  // standard output is not parsed.
  if (output->status != 0) {
    const EngineError error = EngineError::authenticode(
        fmt::format("Get-AuthenticodeSignature failed: {}", text::trim(lossy_utf8(output->std_err))));
    LOG_ERROR(kTarget, "Authenticode verification failed error={}", error.to_string());
    return std::unexpected(error);
  }

  auto report = read_authenticode_answer(output->std_out, kStorePublisherSubject);
  if (!report) return report;
  if (report->trusted && report->publisher_is_tavren)
    LOG_INFO(kTarget, "Authenticode verification passed signer={}", report->subject);
  else
    LOG_ERROR(kTarget, "Authenticode verification failed error=status={} subject={}", report->status, report->subject);
  return report;
}

}  // namespace morva_win_engine
