#!/usr/bin/env python3
"""Generates wave/source_cycles.cpp: the five constant 16-bit source cycles.

Plain Python 3, no third-party module. Every choice is seeded, so running it
again writes the same file:

    python3 wave/tools/gen_source_cycles.py > wave/source_cycles.cpp

Each cycle is designed in the same three steps:
  1. a smooth curve (a sum of harmonics, or for HARM a piecewise shape) whose
     free phases or breakpoints are searched so that its opening samples,
     extremes and shape come near the character wanted;
  2. a fixed-point loop that rounds the curve to 16 bits, applies the sample
     edits that make the character (clipping, the lone opening sample, the
     exact extremes), measures the 2048-point spectrum and corrects the
     curve's harmonics and mean until the rounded cycle has the wanted
     harmonic amplitudes;
  3. the figures of the final integer cycle are printed to stderr.
Harmonic amplitudes are peak amplitudes: 2 |X[h]| / 2048.
"""

import cmath
import math
import random
import sys

N = 2048
TWO_PI = 2.0 * math.pi


# ---------------------------------------------------------------- transforms

def fft(values):
    """Forward transform, X[m] = sum x[n] e^(-2 pi i m n / N)."""
    n = len(values)
    bits = n.bit_length() - 1
    out = [0j] * n
    for i, v in enumerate(values):
        j = int(format(i, "0%db" % bits)[::-1], 2)
        out[j] = complex(v)
    size = 2
    while size <= n:
        half = size // 2
        step = cmath.exp(-2j * math.pi / size)
        twiddles = [step ** k for k in range(half)]
        for start in range(0, n, size):
            for k in range(half):
                a = out[start + k]
                b = out[start + k + half] * twiddles[k]
                out[start + k] = a + b
                out[start + k + half] = a - b
        size *= 2
    return out


def synth(harmonics, mean):
    """mean + sum over h of Re(c_h e^(+2 pi i h n / N)), c_h complex."""
    spectrum = [0j] * N
    spectrum[0] = complex(mean * N)
    for h, c in harmonics.items():
        spectrum[h] += c * N / 2.0
        spectrum[N - h] += c.conjugate() * N / 2.0
    conj = fft([s.conjugate() for s in spectrum])
    return [v.real / N for v in conj]


def measure(samples):
    """Complex harmonic amplitudes c_h, so that |c_h| is the peak amplitude."""
    spectrum = fft(samples)
    return [2.0 * s / N for s in spectrum]


def figures(samples):
    spectrum = fft(samples)
    mean = sum(samples) / N
    rms = math.sqrt(sum(v * v for v in samples) / N)
    ac = sum(abs(s) ** 2 for s in spectrum[1:])
    above = sum(abs(spectrum[i]) ** 2 for i in range(41, N - 40))
    return {
        "amps": [2.0 * abs(s) / N for s in spectrum[:N // 2 + 1]],
        "mean": mean,
        "rms": rms,
        "min": min(samples),
        "max": max(samples),
        "argmax": samples.index(max(samples)),
        "above40": above / ac,
    }


# ------------------------------------------------------------------- search

def nelder_mead(cost, start, scale, iterations):
    dim = len(start)
    points = [list(start)]
    for i in range(dim):
        p = list(start)
        p[i] += scale
        points.append(p)
    values = [cost(p) for p in points]
    for _ in range(iterations):
        order = sorted(range(dim + 1), key=lambda i: values[i])
        points = [points[i] for i in order]
        values = [values[i] for i in order]
        centre = [sum(p[i] for p in points[:-1]) / dim for i in range(dim)]
        worst = points[-1]
        reflected = [c + (c - w) for c, w in zip(centre, worst)]
        fr = cost(reflected)
        if fr < values[0]:
            expanded = [c + 2.0 * (c - w) for c, w in zip(centre, worst)]
            fe = cost(expanded)
            points[-1], values[-1] = (expanded, fe) if fe < fr else (reflected, fr)
        elif fr < values[-2]:
            points[-1], values[-1] = reflected, fr
        else:
            contracted = [c + 0.5 * (w - c) for c, w in zip(centre, worst)]
            fc = cost(contracted)
            if fc < values[-1]:
                points[-1], values[-1] = contracted, fc
            else:
                best = points[0]
                points = [best] + [[b + 0.5 * (p - b) for b, p in zip(best, q)] for q in points[1:]]
                values = [values[0]] + [cost(p) for p in points[1:]]
    i = min(range(dim + 1), key=lambda i: values[i])
    return points[i], values[i]


class Curve:
    """Fast evaluation of mean + sum a_h cos(2 pi h n / N + phi_h)."""

    def __init__(self, amplitudes):
        self.hs = sorted(amplitudes)
        self.amps = [amplitudes[h] for h in self.hs]
        self.cos = {h: [math.cos(TWO_PI * h * n / N) for n in range(N)] for h in self.hs}
        self.sin = {h: [math.sin(TWO_PI * h * n / N) for n in range(N)] for h in self.hs}

    def values(self, phases, mean, levels=None):
        """The curve; `levels`, if given, receives the largest magnitude of
        each partial sum from harmonics 1..2 on, the levels of the band-limited
        tables the curve will give."""
        out = [mean] * N
        for i, (h, a, phi) in enumerate(zip(self.hs, self.amps, phases)):
            ca, sa = a * math.cos(phi), -a * math.sin(phi)
            ct, st = self.cos[h], self.sin[h]
            out = [o + ca * c + sa * s for o, c, s in zip(out, ct, st)]
            if levels is not None and i > 0:
                levels.append(max(max(out), -min(out)))
        return out


def search_phases(amplitudes, mean, cost_of_curve, seed, restarts, iterations, level=None):
    """Searches the phases of `amplitudes`. With `level`, the largest
    magnitude over the band-limited partial sums is steered there too."""
    curve = Curve(amplitudes)
    rng = random.Random(seed)

    def cost(p):
        levels = [] if level is not None else None
        v = cost_of_curve(curve.values(p, mean, levels))
        if level is not None:
            v += ((max(levels) - level) / 100.0) ** 2
        return v

    best = None
    for _ in range(restarts):
        start = [rng.uniform(-math.pi, math.pi) for _ in curve.hs]
        phases, value = nelder_mead(cost, start, 0.6, iterations)
        if best is None or value < best[1]:
            best = (phases, value)
    return {h: amplitudes[h] * cmath.exp(1j * phi) for h, phi in zip(curve.hs, best[0])}


# ------------------------------------------------------------ fixed point

def to_int16(values):
    return [max(-32768, min(32767, int(round(v)))) for v in values]


def refine(harmonics, mean, targets, edit, rounds=60, keep=()):
    """Corrects `harmonics` and `mean` until the edited, rounded cycle has the
    complex amplitude of `harmonics` at every h in `targets` (and `keep`) and
    the mean wanted. `edit` turns a float curve into the final integer cycle."""
    wanted = dict(harmonics)
    curve = dict(harmonics)
    level = mean
    for _ in range(rounds):
        samples = edit(synth(curve, level))
        measured = measure(samples)
        for h in list(targets) + list(keep):
            curve[h] = curve.get(h, 0j) + (wanted[h] - measured[h])
        level += mean - sum(samples) / N
    return samples


def set_extremes(values, low, high, high_at=None):
    """Clips to [low, high] and puts the extremes exactly on the bounds, at
    the sample where each already lies (or at `high_at`)."""
    out = [min(high, max(low, v)) for v in values]
    top = high_at if high_at is not None else out.index(max(out))
    out[top] = high
    out[out.index(min(out))] = low
    return out


# ------------------------------------------------------------------ cycles

def fibonac():
    amps = {1: 23543, 2: 11784, 3: 7846, 5: 4681, 8: 2893, 13: 1775, 21: 1050, 34: 570, 55: 262}
    mean = -433.0
    opening = [1, 276, 742, 1285]

    def cost(c):
        top = max(range(N), key=lambda n: c[n])
        v = sum(((c[i] - o) / 50.0) ** 2 for i, o in enumerate(opening))
        v += ((c[204] - 32296) / 100.0) ** 2 + ((max(c) - 32296) / 100.0) ** 2
        v += ((min(c) + 32750) / 100.0) ** 2 + 25.0 * (top - 204) ** 2
        return v

    harmonics = search_phases(amps, mean, cost, seed=1, restarts=12, iterations=900, level=34408)

    def edit(c):
        c = set_extremes(c, -32750, 32296, high_at=204)
        c = [min(v, 32295.0) if n != 204 else v for n, v in enumerate(c)]  # a single top
        c[:4] = opening
        return to_int16(c)

    targets = tuple(amps)
    return refine(harmonics, mean, targets, edit)


def vowel_a():
    amps = {1: 9499, 2: 8052, 3: 7658, 4: 7465, 5: 11121, 6: 13690,
            7: 2780, 8: 1486, 9: 2327, 10: 1470, 11: 1000, 12: 1425}
    # Above harmonic 12 the voice fades out; these fill in its breath.
    extra = {13: 820, 14: 610, 15: 450, 16: 380, 17: 300, 18: 240, 19: 190, 20: 150}
    mean = -432.0

    def cost(c):
        v = ((c[2046] - 31697) / 80.0) ** 2 + ((c[2047] - 32108) / 80.0) ** 2
        v += ((c[1] - 31950) / 80.0) ** 2 + ((c[2] - 31920) / 80.0) ** 2
        v += ((min(c[3], 32767) - 32767) / 80.0) ** 2
        v += ((min(c) + 32754) / 100.0) ** 2
        over = max(c) - 32767
        v += (over / 100.0) ** 2 if over < 0 else (max(0.0, over - 600) / 100.0) ** 2
        return v

    every = dict(amps)
    every.update(extra)
    harmonics = search_phases(every, mean, cost, seed=2, restarts=10, iterations=1500)

    def edit(c):
        c = set_extremes(c, -32754, 32767)
        c[0], c[1], c[2], c[3] = 37, 15975, 31920, 32767
        c[2046], c[2047] = 31697, 32108
        return to_int16(c)

    targets = tuple(amps)
    return refine(harmonics, mean, targets, edit)


def vowel_i():
    amps = {1: 18308, 2: 13489, 3: 2408, 15: 2779, 16: 1868, 22: 1424}
    # Below the second formant the spectrum dips; around it, a little body.
    extra = {4: 690, 5: 520, 6: 610, 7: 430, 8: 350, 9: 300, 10: 260, 11: 240, 12: 330,
             13: 480, 14: 720, 17: 980, 18: 640, 19: 520, 20: 610, 21: 900, 23: 760,
             24: 420, 25: 300, 26: 220, 27: 160, 28: 120}
    mean = -1893.0

    def cost(c):
        v = ((c[2046] + 4776) / 80.0) ** 2 + ((c[2047] + 4734) / 80.0) ** 2
        v += ((c[1] + 4584) / 80.0) ** 2 + ((c[2] + 4537) / 80.0) ** 2 + ((c[3] + 5067) / 80.0) ** 2
        v += ((min(c) + 32763) / 100.0) ** 2 + ((max(c) - 32192) / 100.0) ** 2
        return v

    every = dict(amps)
    every.update(extra)
    harmonics = search_phases(every, mean, cost, seed=3, restarts=10, iterations=2500)

    def edit(c):
        c = set_extremes(c, -32763, 32192)
        c[0], c[1], c[2], c[3] = -6, -2292, -4537, -5067
        c[2046], c[2047] = -4776, -4734
        return to_int16(c)

    targets = tuple(amps)
    return refine(harmonics, mean, targets, edit, keep=(4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14))


def harm_shape(p):
    """The HARM cycle before correction: a rise, a plateau, a swing to the
    negative rail, a second plateau, a step down and a ramp back to zero.
    Each large jump overshoots by a few hundred and is clipped at the rail."""
    (rise_end, plateau1, fall1, neg, rise2, plateau2, drop, step_end,
     rise_top, high, low, step, bend) = p
    overshoot, settle = 900.0, 7.0
    out = []
    for n in range(N):
        if n < rise_end:
            t = n / rise_end
            v = rise_top * (1.0 - (1.0 - t) ** bend)
        elif n < plateau1:
            v = rise_top + (high - rise_top) * (n - rise_end) / (plateau1 - rise_end)
        elif n < fall1:
            v = high + overshoot * math.exp(-(n - plateau1) / settle)
        elif n < neg:
            v = high + (low - high) * (n - fall1) / (neg - fall1)
        elif n < rise2:
            v = low - overshoot * math.exp(-(n - neg) / settle)
        elif n < plateau2:
            v = low + (high - low) * (n - rise2) / (plateau2 - rise2)
        elif n < drop:
            v = high + overshoot * math.exp(-(n - plateau2) / settle)
        elif n < step_end:
            v = high + (step - high) * (n - drop) / (step_end - drop)
        elif n < 1780:
            v = step
        else:
            v = step * (N - n) / (N - 1780)
        out.append(v)
    return out


def clip16(values):
    return [min(32767.0, max(-32768.0, v)) for v in values]


def harm():
    amps = [4297, 14659, 13878, 8580, 5817, 7838, 6611, 2256]
    mean = 14912.0
    start = [540, 576, 990, 1040, 1200, 1230, 1630, 1664, 12900, 32330, -32400, 9200, 1.0]
    rng = random.Random(6)

    def cost(p):
        q = list(p)
        if not (0 < q[0] < q[1] < q[2] < q[3] < q[4] < q[5] < q[6] < q[7] < 1780) or q[12] <= 0.2:
            return 1e12
        c = clip16(harm_shape(q))
        m = measure(c)
        v = sum(((abs(m[h + 1]) - a) / a * 100.0) ** 2 for h, a in enumerate(amps))
        v += ((sum(c) / N - mean) / 20.0) ** 2
        # Keep near the described corners and levels.
        v += sum(((a - b) / 25.0) ** 2 for a, b in zip(q[:8], start[:8]))
        v += ((q[8] - 12900) / 400.0) ** 2 + ((q[9] - 32330) / 60.0) ** 2
        v += ((q[10] + 32400) / 60.0) ** 2 + ((q[11] - 9200) / 400.0) ** 2
        return v

    best = (start, cost(start))
    for _ in range(3):
        seed = [s + rng.uniform(-8, 8) for s in best[0][:8]] + best[0][8:]
        p, v = nelder_mead(cost, seed, 20.0, 700)
        if v < best[1]:
            best = (p, v)
    shape = harm_shape(best[0])  # unclipped: the final edit clips at the rails
    base = measure(clip16(shape))
    sys.stderr.write("harm shape %s\n  harmonics %s mean %.1f\n" % (
        [round(v, 1) for v in best[0]], [round(abs(base[h])) for h in range(1, 9)], sum(shape) / N))
    harmonics = {h + 1: base[h + 1] / abs(base[h + 1]) * a for h, a in enumerate(amps)}
    # The rest of the shape's spectrum is kept as it is.
    rest = [s - sum(harmonics[h].real * math.cos(TWO_PI * h * n / N) -
                    harmonics[h].imag * math.sin(TWO_PI * h * n / N) for h in harmonics)
            for n, s in enumerate(shape)]

    def edit_with(rest_curve):
        def edit(c):
            return to_int16(set_extremes([a + b for a, b in zip(c, rest_curve)], -32768, 32767))
        return edit

    targets = tuple(harmonics)
    offset = sum(rest) / N
    rest = [r - offset for r in rest]
    return refine(harmonics, mean, targets, edit_with(rest))


def noiz():
    amps = {1: 6793, 2: 9976, 3: 3547, 4: 1449, 5: 616, 6: 2238}
    mean = -447.0
    rms = 9475.0
    rng = random.Random(7)
    # Frozen noise above harmonic 6: Rayleigh magnitudes under a tilt falling
    # 6 dB per octave, with random phases. The bands 7..40 and 41..1024 are
    # scaled apart so that 1.2 % of the energy lies above harmonic 40.
    noise = {}
    for h in range(7, N // 2):
        r = math.sqrt(-2.0 * math.log(1.0 - rng.random()))
        noise[h] = r / h * cmath.exp(1j * rng.uniform(-math.pi, math.pi))
    listed = sum(a * a for a in amps.values()) / 2.0
    total_ac = rms * rms - mean * mean
    high_power = 0.012 * total_ac
    low_power = total_ac - listed - high_power
    low = sum(abs(noise[h]) ** 2 for h in range(7, 41)) / 2.0
    high = sum(abs(noise[h]) ** 2 for h in range(41, N // 2)) / 2.0
    for h in noise:
        noise[h] *= math.sqrt((low_power if h <= 40 else high_power) / (low if h <= 40 else high))

    best = None
    for _ in range(400):
        trial = {h: a * cmath.exp(1j * rng.uniform(-math.pi, math.pi)) for h, a in amps.items()}
        trial.update(noise)
        c = synth(trial, mean)
        miss = abs(min(c) + 22450) + abs(max(c) - 19824)
        if best is None or miss < best[1]:
            best = (trial, miss)
        if miss < 150:
            break
    harmonics = best[0]

    def edit(c):
        return to_int16(set_extremes(c, -22450, 19824))

    targets = tuple(harmonics)
    return refine(harmonics, mean, targets, edit, rounds=30)


# ------------------------------------------------------------------ output

def report(name, samples):
    f = figures(samples)
    amps = f["amps"]
    top = sorted(range(1, 60), key=lambda h: -amps[h])[:14]
    sys.stderr.write("%s: mean %.1f rms %.1f range %d..%d argmax %d above40 %.4f\n" %
                     (name, f["mean"], f["rms"], f["min"], f["max"], f["argmax"], f["above40"]))
    sys.stderr.write("  begins %s ends %s\n" % (samples[:4], samples[-2:]))
    sys.stderr.write("  " + " ".join("%d:%.0f" % (h, amps[h]) for h in sorted(top)) + "\n")


def emit(cycles):
    out = ["// Generated by wave/tools/gen_source_cycles.py; do not edit by hand.",
           "// The five constant single cycles the wavetable families are built from.",
           "#include \"wave/wavetable_bank.h\"",
           "",
           "namespace kestrafon {",
           ""]
    for name, samples in cycles:
        out.append("const int16_t %s[kCycleLength] = {" % name)
        for i in range(0, N, 12):
            out.append("    " + ", ".join(str(v) for v in samples[i:i + 12]) + ",")
        out.append("};")
        out.append("")
    out.append("}  // namespace kestrafon")
    return "\n".join(out) + "\n"


def main():
    wanted = sys.argv[1:]
    makers = [("fibonacSource", fibonac), ("vowelASource", vowel_a), ("vowelISource", vowel_i),
              ("harmSource", harm), ("noizSource", noiz)]
    cycles = []
    for name, make in makers:
        if wanted and name not in wanted:
            samples = [0] * N
        else:
            samples = make()
            report(name, samples)
        cycles.append((name, samples))
    sys.stdout.write(emit(cycles))


if __name__ == "__main__":
    main()
