// Morva App Manager.
#include "shell/gtk/asset_table.hpp"
#include "src/main/startup.hpp"

// Hands the arguments and embedded interface assets to the start-up code.
int main(int argc, char** argv) { return morva::run(argc, argv, morva::shell::embedded_interface_assets()); }
