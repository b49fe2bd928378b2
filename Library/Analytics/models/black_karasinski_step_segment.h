#pragma once

#include "Util/datetime.h"

namespace qavrek {

// A segment of a Black-Karasinski simulation step: the step cut at the level, volatility and decay dates inside it,
// so that on a segment the level and the volatility hold and the decay moves smoothly.
struct black_karasinski_step_segment {
  datetime start;
  datetime end;
  double length = 0.0;       // year fraction from start to end
  double level = 0.0;        // the level in force on the piece
  double start_decay = 0.0;  // a at the start: the loading of the interval that starts there
  double end_decay = 0.0;    // a at the end: the loading of the interval that ends there
  // The factor's loading on its Brownian motion, loading e^{loading_growth (s - start)} at s in the piece
  // (sigma / D under HULL_WHITE, growing at the mean reversion; sigma under PICEWISE_CONSTANT), and the factor's
  // variance over the piece, the integral of its square.
  double loading = 0.0;
  double loading_growth = 0.0;
  double variance = 0.0;
};

}  // namespace qavrek
