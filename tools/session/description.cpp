/*
 * Copies a machine's info record into a MachineDescription that owns its texts, and turns that
 * into a flat byte string and back. Integers take four bytes, lowest first, and a string is its
 * length followed by its bytes. The fields carry no tags, so Serialize and Deserialize must name
 * the same fields in the same order. Reading past the end throws SessionError, while bytes after
 * the last field are ignored.
 */
#include <cstring>

#include "tools/session/session.h"

namespace kestrafon::session {

namespace {

// A std::string must not be built from a null pointer, so an absent text becomes an empty one.
std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

class Writer {
 public:
  void Int(int32_t v) {
    // Shifting the unsigned value gives the same bytes on any host and for negative numbers: 258
    // is written as 2, 1, 0, 0.
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
  }
  void Str(const std::string& s) {
    Int(static_cast<int32_t>(s.size()));
    bytes_ += s;
  }
  std::string Take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

class Reader {
 public:
  // Keeps a reference, so the string must outlive the reader.
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  int32_t Int() {
    // at_ moves only after a length check and so stays within the size; the unsigned subtraction
    // cannot wrap.
    if (bytes_.size() - at_ < 4) throw SessionError("machine description cut short");
    uint32_t u = 0;
    // Without the step through uint8_t, a char that is signed and has its top bit set would be
    // sign-extended and fill the higher bytes with ones.
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(static_cast<uint8_t>(bytes_[at_ + i])) << (8 * i);
    at_ += 4;
    return static_cast<int32_t>(u);
  }
  std::string Str() {
    const int32_t n = Int();
    // The length is compared with what is left instead of being added to at_, so a huge value
    // cannot overflow the sum. Zero is valid and gives an empty string.
    if (n < 0 || static_cast<size_t>(n) > bytes_.size() - at_) {
      throw SessionError("machine description cut short");
    }
    std::string s = bytes_.substr(at_, static_cast<size_t>(n));
    at_ += static_cast<size_t>(n);
    return s;
  }

 private:
  const std::string& bytes_;
  size_t at_ = 0;
};

constexpr int32_t kMaxParameters = 256;

}  // namespace

MachineDescription MachineDescription::Of(const KfMachineInfo& info) {
  MachineDescription d;
  d.machineKind = info.machineKind;
  d.interfaceVersion = info.interfaceVersion;
  d.minTrackCount = info.minTrackCount;
  d.maxTrackCount = info.maxTrackCount;
  d.globalParameterCount = info.globalParameterCount;
  d.trackParameterCount = info.trackParameterCount;
  const int count = info.globalParameterCount + info.trackParameterCount;
  // A missing table or a null entry ends the copying early, so there may be fewer parameters than
  // the two counts add up to. Serialize therefore writes the list's real size as a number of its
  // own.
  for (int i = 0; i < count && info.parameterTable; ++i) {
    const KfParameterDescriptor* p = info.parameterTable[i];
    if (!p) break;
    d.parameters.push_back({p->kind, Text(p->name), Text(p->description), p->minimum, p->maximum,
                            p->noChangeValue, p->flags, p->defaultValue});
  }
  // Only the first attribute is kept; without one the name stays empty and the numbers stay 0.
  if (info.attributeCount > 0 && info.attributeTable && info.attributeTable[0]) {
    const KfAttributeDescriptor* a = info.attributeTable[0];
    d.attributeName = Text(a->name);
    d.attributeMinimum = a->minimum;
    d.attributeMaximum = a->maximum;
    d.attributeDefault = a->defaultValue;
  }
  d.fullName = Text(info.fullName);
  d.shortName = Text(info.shortName);
  d.author = Text(info.author);
  d.commandList = Text(info.commandList);
  return d;
}

std::string MachineDescription::Serialize() const {
  Writer w;
  for (int32_t v : {machineKind, interfaceVersion, minTrackCount, maxTrackCount, globalParameterCount,
                    trackParameterCount, static_cast<int32_t>(parameters.size())}) {
    w.Int(v);
  }
  for (const ParameterInfo& p : parameters) {
    w.Int(p.kind);
    w.Str(p.name);
    w.Str(p.description);
    for (int32_t v : {p.minimum, p.maximum, p.noChangeValue, p.flags, p.defaultValue}) w.Int(v);
  }
  w.Str(attributeName);
  for (int32_t v : {attributeMinimum, attributeMaximum, attributeDefault}) w.Int(v);
  for (const std::string* s : {&fullName, &shortName, &author, &commandList}) w.Str(*s);
  return w.Take();
}

MachineDescription MachineDescription::Deserialize(const std::string& bytes) {
  Reader r(bytes);
  MachineDescription d;
  for (int32_t* v : {&d.machineKind, &d.interfaceVersion, &d.minTrackCount, &d.maxTrackCount,
                     &d.globalParameterCount, &d.trackParameterCount}) {
    *v = r.Int();
  }
  const int32_t count = r.Int();
  // Checked before the loop, so a damaged count is refused before any parameter is read.
  if (count < 0 || count > kMaxParameters) throw SessionError("machine description is damaged");
  for (int32_t i = 0; i < count; ++i) {
    ParameterInfo p;
    p.kind = r.Int();
    p.name = r.Str();
    p.description = r.Str();
    for (int32_t* v : {&p.minimum, &p.maximum, &p.noChangeValue, &p.flags, &p.defaultValue}) *v = r.Int();
    d.parameters.push_back(std::move(p));
  }
  d.attributeName = r.Str();
  for (int32_t* v : {&d.attributeMinimum, &d.attributeMaximum, &d.attributeDefault}) *v = r.Int();
  for (std::string* s : {&d.fullName, &d.shortName, &d.author, &d.commandList}) *s = r.Str();
  return d;
}

}  // namespace kestrafon::session
