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

}  // namespace kestrafon
