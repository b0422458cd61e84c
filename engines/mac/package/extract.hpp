#pragma once
// Taking the app out of a package into a staging folder with the system's
// own tools, every check of the package passed before the step it guards:
// a disk image mounted read-only by hdiutil and copied out by ditto, or an
// archive proven harmless and unpacked by ditto. Runs on the caller's
// thread; each call works in its own staging folder.
#include <filesystem>

#include "engines/mac/package/package_error.hpp"

namespace morva_mac_engine {

// The image's size, the free space before mounting at
// "{staging}/dmg-mount", the one bundle of the managed app inside it, its
// size and the free space before copying it to `target` with ditto. Once
// mounted the image is always detached, and a failed detach fails the whole
// step, even after a good copy.
Expected<void, PackageError> install_from_dmg(const std::filesystem::path& image, const std::filesystem::path& staging,
                                              const std::filesystem::path& target);

// The archive's whole check and the free space first; then unpacked into
// "{staging}/unzip", its one bundle of the managed app checked and measured
// and moved to `target`.
Expected<void, PackageError> install_from_zip(const std::filesystem::path& archive,
                                              const std::filesystem::path& staging,
                                              const std::filesystem::path& target);

}  // namespace morva_mac_engine
