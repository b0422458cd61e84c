// The skin catalog's two mirror bases, compiled in from the build's cache
// strings (src/CMakeLists.txt), so that this file alone is rebuilt when a
// deployment names other hosts.
#include "src/app/theme/theme_store.hpp"

#ifndef MORVA_SKIN_MIRROR_PRIMARY
#error "MORVA_SKIN_MIRROR_PRIMARY must name the skin catalog's first mirror"
#endif
#ifndef MORVA_SKIN_MIRROR_SECONDARY
#error "MORVA_SKIN_MIRROR_SECONDARY must name the skin catalog's second mirror"
#endif

namespace morva {

SkinMirrors compiled_skin_mirrors() { return SkinMirrors{{MORVA_SKIN_MIRROR_PRIMARY, MORVA_SKIN_MIRROR_SECONDARY}}; }

}  // namespace morva
