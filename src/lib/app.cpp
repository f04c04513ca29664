#include "lib/app.hpp"

namespace zorvik {

int run(int, char**) { return 101; }

}  // namespace zorvik
