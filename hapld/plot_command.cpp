#include "hapld/commands.hpp"
#include "common/failure.hpp"
namespace hapld {
int plot_command(int, char**) { fail(1, "hapld plot: not built yet\n"); }
}
