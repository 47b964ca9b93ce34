/*
 * Returns numeric options with default scaling and a pivot tolerance of 0.01; fields not assigned
 * here stay value-initialised.
 */
#include "platform/sparse_platform.h"

NumericOptionsRecord SparseDefaultNumericOptions(void) noexcept {
  NumericOptionsRecord options{};
  options.control = 0;
  options.scalingMethod = SparseScalingDefault;
  options.scaling = nullptr;
  options.pivotTolerance = 0.01;
  options.zeroTolerance = 2.2204460492503132e-20;  // 1e-4 * 2^-52
  return options;
}
