// A breadth-first level structure of the graph, used as a cheap look at how
// large its separators are before any ordering has run.
#pragma once

#include <cstdint>

#include "engine/ordering/symmetric_pattern.h"

namespace fenwold::engine {

// Whether a breadth-first search from a vertex of least nonzero degree
// (the lowest-numbered such vertex) reaches a level of at least `width`
// vertices. A level separates the vertices before it from those after it,
// so wide levels mean wide separators and, with them, large dense fronts
// under any ordering. Vertices of degree above 10 sqrt(n) (at least 16) are
// left out, as AMD leaves out dense rows: through them every vertex would be
// two steps from every other and all levels would look wide. The search stops
// at the first level that wide, so it reads the whole graph only when the
// answer is no.
bool has_level_at_least(const SymmetricPattern& pattern, int64_t width);

}  // namespace fenwold::engine
