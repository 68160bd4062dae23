// The machine's own transcendental functions. Each gives the double nearest
// the true value over the ranges the machine uses (docs/math.md), from plain
// double arithmetic alone, so every build and every C runtime computes the
// same bits. Outside those ranges they stay finite where the true value is
// and give the same bits everywhere, but are not promised to be nearest.
#pragma once

namespace kestrafon {

double Sin(double x);
double Cos(double x);
double Tan(double x);
double Sinh(double x);
double Exp(double x);
double Exp2(double x);  // 2^x, the value pow(2, x) has
double Pow(double x, double y);  // x >= 0; a negative x gives not-a-number

// Bounds lo <= f(x) <= hi around what Exp2, Exp and Sin above return, from a
// plain double evaluation several times cheaper (no double-double). A result
// that is a monotone function of f(x) and comes out the same at both bounds
// is the result at f(x) itself, so most callers never need the exact value.
// False outside the ranges given, where no bounds are offered.
bool Exp2Bounds(double x, double& lo, double& hi);  // |x| <= 64
bool ExpBounds(double x, double& lo, double& hi);   // |x| <= 32
bool SinBounds(double x, double& lo, double& hi);   // |x| <= 8

// Exp2Bounds at two arguments side by side: lo[i] and hi[i] as Exp2Bounds
// gives them for x[i], bit for bit. Bit i of the result is set where it gives
// bounds.
int Exp2Bounds2(const double (&x)[2], double (&lo)[2], double (&hi)[2]);

}  // namespace kestrafon
