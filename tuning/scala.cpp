#include "tuning/scala.h"

#include <charconv>
#include <cmath>
#include <algorithm>

namespace kestrafon::tuning {

namespace {

constexpr int kMostDegrees = 4096;
constexpr int kMostMapSize = 4096;
constexpr int kMostDegree = 1 << 20;
constexpr double kMostFrequency = 1.0e6;
constexpr int kLastNote = 127;

// The lines of a file, numbered from 1, with the comments passed over.
class Lines {
 public:
  Lines(std::string_view text, std::string_view name) : text_(text), name_(name) {}

  // The next line that is not a comment ('!' first, blanks before it
  // allowed); false at the end.
  bool Next(std::string_view& line) {
    while (at_ < text_.size()) {
      const size_t newline = text_.find('\n', at_);
      const size_t end = newline == std::string_view::npos ? text_.size() : newline;
      line = text_.substr(at_, end - at_);
      at_ = end == text_.size() ? end : end + 1;
      ++number_;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const size_t first = line.find_first_not_of(" \t");
      if (first != std::string_view::npos && line[first] == '!') continue;
      return true;
    }
    return false;
  }
  int Number() const { return number_; }

  // "name:line: message".
  std::string Error(const std::string& message) const {
    return std::string(name_) + ":" + std::to_string(number_) + ": " + message;
  }
  std::string ErrorAtEnd(const std::string& message) const { return std::string(name_) + ": " + message; }

 private:
  std::string_view text_;
  std::string_view name_;
  size_t at_ = 0;
  int number_ = 0;
};

// The first word of a line (blanks around it dropped), "" for a blank line.
std::string_view FirstWord(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t end = line.find_first_of(" \t", first);
  return line.substr(first, end == std::string_view::npos ? std::string_view::npos : end - first);
}

std::string Quoted(std::string_view word) { return "'" + std::string(word) + "'"; }

std::optional<long long> WholeNumber(std::string_view word) {
  long long value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

std::optional<double> Decimal(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// A pitch word in cents: with a '.', cents; otherwise a ratio "n/d" or "n".
// Sets `why` when it is none.
std::optional<double> PitchCents(std::string_view word, std::string& why) {
  if (word.find('.') != std::string_view::npos) {
    const std::optional<double> cents = Decimal(word);
    if (!cents) why = "cents are a number such as 701.955";
    return cents;
  }
  const size_t slash = word.find('/');
  const std::optional<long long> n = WholeNumber(word.substr(0, slash));
  const std::optional<long long> d =
      slash == std::string_view::npos ? std::optional<long long>(1) : WholeNumber(word.substr(slash + 1));
  if (!n || !d) {
    why = "a pitch is cents with a '.' (701.955) or a ratio of whole numbers (3/2)";
    return std::nullopt;
  }
  if (*d <= 0) {
    why = "a ratio needs a denominator above 0";
    return std::nullopt;
  }
  if (*n <= 0) {
    why = "a ratio must be above 0";
    return std::nullopt;
  }
  return 1200.0 * Log2(static_cast<double>(*n) / static_cast<double>(*d));
}

// An integer field of a keyboard map, within low..high.
std::optional<int> MapField(Lines& lines, const char* what, int low, int high, std::string& error) {
  std::string_view line;
  if (!lines.Next(line)) {
    error = lines.ErrorAtEnd(std::string("ends before ") + what);
    return std::nullopt;
  }
  const std::string_view word = FirstWord(line);
  const std::optional<long long> v = WholeNumber(word);
  if (!v || *v < low || *v > high) {
    error = lines.Error(Quoted(word) + " is not " + what + ": a whole number " + std::to_string(low) + " to " +
                        std::to_string(high));
    return std::nullopt;
  }
  return static_cast<int>(*v);
}

long long FloorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// The degree a key plays, or nothing for an unmapped key.
std::optional<long long> DegreeOf(const KeyboardMap& map, int key) {
  const long long offset = key - map.middle;
  if (map.degrees.empty()) return offset;
  const long long size = static_cast<long long>(map.degrees.size());
  const long long pattern = FloorDiv(offset, size);
  const int entry = map.degrees[static_cast<size_t>(offset - pattern * size)];
  if (entry == KeyboardMap::kUnmapped) return std::nullopt;
  return entry + pattern * map.octaveDegree;
}

double CentsOf(const Scale& scale, long long degree) {
  const long long n = static_cast<long long>(scale.cents.size());
  const long long period = FloorDiv(degree, n);
  const long long step = degree - period * n;
  return static_cast<double>(period) * scale.cents.back() + (step == 0 ? 0.0 : scale.cents[static_cast<size_t>(step - 1)]);
}

}  // namespace

std::optional<NotePitches> PitchesOfTexts(std::string_view scale, std::string_view scaleName, std::string_view map,
                                          std::string_view mapName, std::string& error) {
  const std::optional<Scale> s = ParseScale(scale, scaleName, error);
  if (!s) return std::nullopt;
  std::optional<KeyboardMap> m;
  if (!map.empty()) {
    m = ParseKeyboardMap(map, mapName, error);
    if (!m) return std::nullopt;
  }
  return PitchesOf(*s, m ? &*m : nullptr, mapName, error);
}

double Log2(double x) {
  if (!(x > 0.0) || !std::isfinite(x)) return std::nan("");
  int exponent = 0;
  double m = std::frexp(x, &exponent);  // x = m × 2^exponent, m in [0.5, 1)
  constexpr double kRootHalf = 0.70710678118654752;
  if (m < kRootHalf) {
    m *= 2.0;
    --exponent;
  }
  // log2(m) = 2 / ln 2 × atanh(z), z = (m − 1) / (m + 1), |z| < 0.172.
  const double z = (m - 1.0) / (m + 1.0);
  const double z2 = z * z;
  double sum = 0.0;
  for (int k = 27; k >= 1; k -= 2) sum = sum * z2 + 1.0 / k;
  constexpr double kTwoOverLn2 = 2.8853900817779268;
  return exponent + kTwoOverLn2 * z * sum;
}

std::optional<Scale> ParseScale(std::string_view text, std::string_view name, std::string& error) {
  Lines lines(text, name);
  Scale scale;
  std::string_view line;
  if (!lines.Next(line)) {
    error = lines.ErrorAtEnd("no description line: a scale file is a description, a count, then the pitches");
    return std::nullopt;
  }
  const size_t first = line.find_first_not_of(" \t");
  scale.description = first == std::string_view::npos ? "" : std::string(line.substr(first));
  if (!lines.Next(line)) {
    error = lines.ErrorAtEnd("no degree count after the description");
    return std::nullopt;
  }
  const std::string_view countWord = FirstWord(line);
  const std::optional<long long> count = WholeNumber(countWord);
  if (!count || *count < 1 || *count > kMostDegrees) {
    error = lines.Error(Quoted(countWord) + " is not a degree count: a whole number 1 to " +
                        std::to_string(kMostDegrees));
    return std::nullopt;
  }
  while (static_cast<long long>(scale.cents.size()) < *count) {
    if (!lines.Next(line)) {
      error = lines.ErrorAtEnd("the count says " + std::to_string(*count) + " degrees, the file ends after " +
                               std::to_string(scale.cents.size()));
      return std::nullopt;
    }
    const std::string_view word = FirstWord(line);
    std::string why;
    const std::optional<double> cents = word.empty() ? std::nullopt : PitchCents(word, why);
    if (!cents) {
      error = word.empty() ? lines.Error("a blank line where degree " + std::to_string(scale.cents.size() + 1) +
                                         " should be")
                           : lines.Error(Quoted(word) + " is not a pitch: " + why);
      return std::nullopt;
    }
    scale.cents.push_back(*cents);
  }
  if (!(scale.cents.back() > 0.0)) {
    error = lines.Error("the last degree is the period the scale repeats at and must be above 1/1, not " +
                        Quoted(FirstWord(line)));
    return std::nullopt;
  }
  while (lines.Next(line)) {
    if (!FirstWord(line).empty()) {
      error = lines.Error(Quoted(FirstWord(line)) + " is more than the " + std::to_string(*count) +
                          " degrees the count says");
      return std::nullopt;
    }
  }
  return scale;
}

std::optional<KeyboardMap> ParseKeyboardMap(std::string_view text, std::string_view name, std::string& error) {
  Lines lines(text, name);
  KeyboardMap map;
  const std::optional<int> size = MapField(lines, "the map's size", 0, kMostMapSize, error);
  if (!size) return std::nullopt;
  const std::optional<int> first = MapField(lines, "the first note to retune", 0, kLastNote, error);
  if (!first) return std::nullopt;
  const std::optional<int> last = MapField(lines, "the last note to retune", *first, kLastNote, error);
  if (!last) return std::nullopt;
  const std::optional<int> middle = MapField(lines, "the middle note", 0, kLastNote, error);
  if (!middle) return std::nullopt;
  const std::optional<int> reference = MapField(lines, "the reference note", 0, kLastNote, error);
  if (!reference) return std::nullopt;
  map.referenceLine = lines.Number();
  std::string_view line;
  if (!lines.Next(line)) {
    error = lines.ErrorAtEnd("ends before the reference frequency");
    return std::nullopt;
  }
  const std::string_view hertz = FirstWord(line);
  const std::optional<double> frequency = Decimal(hertz);
  if (!frequency || !(*frequency > 0.0) || *frequency > kMostFrequency) {
    error = lines.Error(Quoted(hertz) + " is not the reference frequency: hertz above 0, up to 1000000");
    return std::nullopt;
  }
  const std::optional<int> octave = MapField(lines, "the formal octave's degree", 0, kMostDegree, error);
  if (!octave) return std::nullopt;
  map.first = *first;
  map.last = *last;
  map.middle = *middle;
  map.reference = *reference;
  map.frequency = *frequency;
  map.octaveDegree = *octave;
  while (lines.Next(line)) {
    const std::string_view word = FirstWord(line);
    if (word.empty()) continue;
    if (static_cast<int>(map.degrees.size()) == *size) {
      error = lines.Error(Quoted(word) + " is more than the " + std::to_string(*size) + " entries the map's size says");
      return std::nullopt;
    }
    if (word == "x" || word == "X") {
      map.degrees.push_back(KeyboardMap::kUnmapped);
      continue;
    }
    const std::optional<long long> degree = WholeNumber(word);
    if (!degree || *degree < 0 || *degree > kMostDegree) {
      error = lines.Error(Quoted(word) + " is not a map entry: a degree 0 to " + std::to_string(kMostDegree) +
                          ", or x for a key that plays nothing");
      return std::nullopt;
    }
    map.degrees.push_back(static_cast<int>(*degree));
  }
  // Entries left out at the end of the pattern are keys that play nothing.
  if (*size > 0) map.degrees.resize(static_cast<size_t>(*size), KeyboardMap::kUnmapped);
  return map;
}

std::optional<NotePitches> PitchesOf(const Scale& scale, const KeyboardMap* map, std::string_view mapName,
                                     std::string& error) {
  const KeyboardMap standard;
  const KeyboardMap& m = map ? *map : standard;
  const std::optional<long long> reference = DegreeOf(m, m.reference);
  if (!reference) {
    error = std::string(mapName) + ":" + std::to_string(m.referenceLine) + ": the reference note " +
            std::to_string(m.reference) + " is a key the map leaves unmapped";
    return std::nullopt;
  }
  const double referenceCents = CentsOf(scale, *reference);
  const double referencePitch = 12.0 * Log2(m.frequency / 440.0);
  NotePitches pitches;
  for (int key = m.first; key <= m.last; ++key) {
    const std::optional<long long> degree = DegreeOf(m, key);
    if (!degree) continue;
    pitches[static_cast<size_t>(key)] = (CentsOf(scale, *degree) - referenceCents) / 100.0 + referencePitch;
  }
  return pitches;
}

}  // namespace kestrafon::tuning
