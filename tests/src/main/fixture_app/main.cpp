// The desktop program with a test page in place of the interface; the build
// names the page's asset table through FIXTURE_ASSETS.
#include "shell/gtk/asset_table.hpp"
#include "src/main/startup.hpp"

namespace morva::shell {
const AssetTable& FIXTURE_ASSETS();
}

int main(int argc, char** argv) { return morva::run(argc, argv, morva::shell::FIXTURE_ASSETS()); }
