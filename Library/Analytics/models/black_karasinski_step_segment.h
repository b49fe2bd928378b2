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
  // The log rate's loadings on the factor at the start (that of the interval that starts there) and at the end:
  // 1 under HULL_WHITE, where the factor is the log rate's deviation itself, the decay D under
  // PICEWISE_CONSTANT.
  double start_decay = 0.0;
  double end_decay = 0.0;
  // The factor's loading on its Brownian motion, loading e^{-loading_growth (end - s)} at s in the piece (sigma,
  // decaying at the mean reversion towards the piece's end under HULL_WHITE; sigma under PICEWISE_CONSTANT), the
  // variance the factor gains over the piece, the integral of its square, and the factor's own decay over the
  // piece, e^{-loading_growth length}, by which what it held at the start is carried to the end.
  double loading = 0.0;
  double loading_growth = 0.0;
  double variance = 0.0;
  double factor_decay = 1.0;
};

}  // namespace qavrek
