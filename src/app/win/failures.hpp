#pragma once
// The failures the Windows install, plan and release code words itself,
// each with the code its words give. A failure that carries a text others
// wrote (a name or version a release gives, a certificate's subject, the
// system's or another program's error) takes that text's code where it names
// an earlier one.
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "src/core/errors.hpp"

namespace morva::failure {

// The download, staging and install steps.
AppError download_cancelled();
AppError staged_msix_missing();
AppError msix_content_too_long(uint64_t length, uint64_t limit);
AppError staged_metadata_unreadable(std::error_code error);
AppError msix_size_mismatch(uint64_t size, uint64_t expected);
AppError msix_too_large(uint64_t size, uint64_t limit);
AppError msix_sha256_mismatch(std::string_view digest, std::string_view expected);
AppError msix_signature_refused(std::string_view status, std::string_view subject);
AppError msix_identity_mismatch(std::string_view name, std::string_view identity);

// The plan.
AppError package_url_invalid(std::string_view parser_error);
AppError package_url_without_file_name();
AppError package_moniker_mismatch(std::string_view moniker, std::string_view artifact);
AppError package_identity_mismatch(std::string_view identity, std::string_view expected);

// The install of a chosen release or a local package.
AppError local_msix_unreadable(std::error_code error);
AppError local_msix_not_plain_file();
AppError downloaded_msix_unreadable(std::error_code error);
AppError historical_size_mismatch(uint64_t size, uint64_t expected);
AppError historical_size_out_of_range(uint64_t size);
AppError no_app_version();
AppError app_version_mismatch(std::string_view read, std::string_view selected);
AppError local_signature_refused(std::string_view status, std::string_view subject);
AppError historical_signature_refused(std::string_view status, std::string_view subject);
AppError release_msix_without_package_version();

// The releases of the code host.
AppError unsafe_asset_name();
AppError release_unreadable(std::string_view parser_error);
AppError releases_unreadable(std::string_view parser_error);
AppError unsupported_release_asset();
AppError release_checksums_unreadable(const AppError& inner);
AppError release_digest_mismatch(std::string_view asset_name);
AppError release_checksum_missing(std::string_view asset_name);
AppError installer_digest_failed(const AppError& inner);
AppError installer_sha256_mismatch(std::string_view digest, std::string_view expected);
AppError local_package_out_of_range(uint64_t size);
AppError local_digest_failed(const AppError& inner);
AppError unexpected_asset_url();
AppError tag_form();
AppError tag_version();
AppError invalid_asset_url();
AppError too_many_releases(uint64_t limit);

// Launch, location and the host's architecture.
AppError nothing_to_open();
AppError close_failed(const AppError& inner);
AppError no_usable_install();
AppError cannot_run(std::string_view package, std::string_view host);
AppError no_windows_emulation();
AppError no_rosetta();

// The download cache: its removal reports the system's or the folder
// check's text.
AppError discard_cache_failed(std::string_view error);

}  // namespace morva::failure
