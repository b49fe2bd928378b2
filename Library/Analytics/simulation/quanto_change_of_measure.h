#pragma once

#include "Analytics/change_of_measure/change_of_measure.h"
#include "Analytics/diffusion/common/diffusion.h"
#include "Core/pointers.h"
#include "Vectorization/matrix.h"

namespace qavrek {

// The change of measure that simulates a foreign interest rate under the domestic measure: the one to hand the
// simulation manager beside the foreign rate's diffusion, with the FX diffusion of the pair in the same
// simulation.
//
// Over step i, factor f of the foreign rate draws Z_f standing for its increment over the step divided by its
// scale s_f, and the FX factor x draws Z_x for its own over s_x, with the correlation of the exact covariance
// rho_fx integral of l_f sigma_x (step_correlations). The domestic measure shifts Z_f by the FX factors'
// scales times those correlations,
//   c_f = sum_x rho_fx integral over the step of l_f(u) sigma_x(u) du / s_f,
// which is what makes foreign bonds converted at the simulated exchange rate domestic martingales on any grid,
// however long the steps and whatever the volatility dates, signs and decays inside them. (The FX scale times
// the correlation, rho s_x, is this shift only where both loadings are constant over the step.)
//
// In the change of measure's terms the drivers are the pairs (x, f): volatility(i, x n_f + f) is the integral
// over step i of l_f sigma_x over s_f and correlation(f, x n_f + f) is rho_fx, the other entries 0, so that
// row_dot(i, f) = c_f. Row 0, the start date, is 0.
//
// `correlation` is the block of the simulation's correlation between the foreign rate's factors (rows) and the FX
// diffusion's (columns); the change of measure keeps it with the fx as its counterpart, and a simulation whose
// correlation holds another block for the pair (beyond parameter_checks::correlation_agreement_tolerance, which
// takes a block rounded in a file) refuses it; the drift keeps the block it was built with. Both diffusions are
// built on the same dates. Anything else, a foreign rate that is no interest-rate diffusion, an fx that is no FX
// diffusion, a correlation outside [-1, 1] (beyond parameter_checks::correlation_tolerance) or loadings without
// finite integrals over a step, is an Error.
ptr_const<change_of_measure> quanto_change_of_measure(const ptr_const<diffusion>& foreign_rate,
                                                      const ptr_const<diffusion>& fx,
                                                      const matrix<double>& correlation);

}  // namespace qavrek
