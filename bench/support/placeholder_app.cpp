// The desktop program with the bare placeholder page in place of the
// interface: the baseline of the interface's first-frame benchmark.
#include "shell/gtk/asset_table.hpp"
#include "src/main/startup.hpp"

int main(int argc, char** argv) { return morva::run(argc, argv, morva::shell::placeholder_interface_assets()); }
