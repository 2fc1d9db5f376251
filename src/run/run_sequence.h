#pragma once

namespace quillon {

// The whole run: arguments, results file, the energy, gradient and Hessian stages, close.
int run(int argc, char** argv);

}  // namespace quillon
