#pragma once
// The Authenticode signature of a package file as Windows reads it
// (Get-AuthenticodeSignature through Windows PowerShell), with two verdicts:
// whether Windows trusts the signature, and whether the signer is the
// managed app's maker as published through the Store (its Store publisher
// subject under Microsoft's Marketplace certificate authority). Nothing is
// decided here: callers refuse a package unless both verdicts hold.
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "engines/common/process.hpp"
#include "engines/win/error.hpp"
#include "engines/win/reports.hpp"

namespace morva_win_engine {

using morva::Expected;

using AuthenticodeSignature = AuthenticodeReport;

inline constexpr std::chrono::milliseconds kAuthenticodeDeadline{45'000};

// The Store publisher subject of the maker's packages ("cn=" and a GUID, in
// lower case), a setting of the build.
std::string_view expected_store_publisher_subject();

// `status` is "valid" in any letter case (and nothing more).
bool is_trusted_status(std::string_view status);
// The subject is exactly `expected_subject` (surrounding white space and
// ASCII case ignored) and the issuer names Microsoft's Marketplace CA as
// common name and Microsoft Corporation as organisation.
bool is_store_publisher(std::string_view subject, std::string_view issuer, std::string_view expected_subject);

// The report from the script's standard output. Fails "PowerShell JSON: ..."
// on output that is not JSON.
Expected<AuthenticodeSignature, EngineError> read_authenticode_answer(std::string_view output,
                                                                      std::string_view expected_subject);

// Authenticode errors: "Get-AuthenticodeSignature: ..." when PowerShell did
// not run to its end, "Get-AuthenticodeSignature failed: ..." when the
// script failed, "PowerShell JSON: ..." for an unreadable answer. An
// untrusted or foreign signature is a report, not an error.
Expected<AuthenticodeSignature, EngineError> verify_authenticode(std::string_view path,
                                                                 morva::Clock& clock = morva::system_clock());

}  // namespace morva_win_engine
