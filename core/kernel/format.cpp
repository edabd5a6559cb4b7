/*
 * Formats printf-style text for the game from raw 32-bit argument words and reads the game's
 * memory without trusting its pointers. FormatGuestText walks the format, collects flags, width,
 * precision and size into a Spec, takes words from Arguments in order, and hands each conversion
 * to a Put function that writes into a bounded Output. Strings are fetched through the GuestReader
 * the caller passes, so an unreadable address becomes a marker text instead of a fault. The order
 * of argument reads matters throughout: a conversion that takes too few or too many words shifts
 * all the later ones.
 */
#include "core/kernel/format.h"

#include <cstdio>
#include <cstring>

#include "core/kernel/guest_address.h"
#include "platform/thread.h"

namespace orv {
namespace {

// Reads are split at this boundary, so one unreadable page does not spoil the bytes before it.
constexpr uint32_t kPage = 0x1000;
constexpr int kMaxWidth = 512;      // wider fields are cut to this
constexpr int kMaxPrecision = 256;  // likewise for precisions
constexpr char kNullText[] = "(null)";
constexpr char kBadPointerText[] = "(bad pointer)";

// The output: appends while there is room, always leaving space for the terminator.
struct Output {
  char* text;
  size_t capacity;
  size_t length;

  void Put(char c) {
    // Characters that do not fit are dropped without an error, and length counts only those
    // stored. With a capacity of 0 nothing is written.
    if (length + 1 < capacity) text[length++] = c;
  }
  void Put(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(s[i]);
  }
  void Repeat(char c, int n) {
    for (int i = 0; i < n; ++i) Put(c);
  }
};

struct Arguments {
  const uint32_t* words;
  uint32_t count;
  uint32_t next;

  // Past the last word this yields 0, so a format that asks for more than was passed prints zeros
  // or "(null)" and never reads beyond the array.
  uint32_t Word() { return next < count ? words[next++] : (next++, 0u); }
  uint64_t Quad() {
    // The low half comes first. Reading it in its own statement fixes the order of the two calls,
    // which a single expression would leave open.
    uint64_t low = Word();
    return low | uint64_t{Word()} << 32;
  }
};

struct Spec {
  bool left, plus, space, alternate, zero;
  int width;      // -1 when not given
  int precision;  // -1 when not given
  int size;       // argument width in bits for integers: 8, 16, 32 or 64
  bool wide;      // l or w on c, s and Z
};

// A field: prefix (sign or radix marker), then zeros, then the body, padded to the width.
void PutField(Output* out, const Spec& spec, const char* prefix, const char* body, size_t length,
              int zeros) {
  // Zero padding goes between the prefix and the body, space padding before the prefix. For %05d
  // and -42 the prefix "-" and the body "42" use 3 places, so two zeros follow the sign: "-0042".
  int used = static_cast<int>(strlen(prefix) + length) + zeros;
  int pad = spec.width > used ? spec.width - used : 0;
  if (!spec.left && !spec.zero) out->Repeat(' ', pad);
  out->Put(prefix, strlen(prefix));
  if (!spec.left && spec.zero) out->Repeat('0', pad);
  out->Repeat('0', zeros);
  out->Put(body, length);
  if (spec.left) out->Repeat(' ', pad);
}

// The value arrives as raw bits, is cut to the argument's size and is then reduced to a magnitude
// and a sign prefix. The spec is taken by value because a given precision switches its zero flag
// off.
void PutInteger(Output* out, Spec spec, char conversion, uint64_t value) {
  bool is_signed = conversion == 'd' || conversion == 'i';
  bool negative = false;
  if (spec.size < 64) {
    uint64_t mask = (uint64_t{1} << spec.size) - 1;
    value &= mask;
    // For %hd, 0xFFFE has bit 15 set and becomes 0xFFFFFFFFFFFFFFFE, which the next step prints as
    // -2.
    if (is_signed && (value >> (spec.size - 1)) != 0) value |= ~mask;  // sign-extend
  }
  if (is_signed && static_cast<int64_t>(value) < 0) {
    negative = true;
    // Negating the unsigned value also works for the most negative 64-bit number, whose magnitude
    // does not fit a signed one.
    value = 0 - value;
  }
  unsigned radix = conversion == 'o' ? 8 : (conversion == 'x' || conversion == 'X') ? 16 : 10;
  const char* digits = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  // The longest case is a 64-bit value in octal, which takes 22 digits.
  char body[24];
  size_t length = 0;
  for (uint64_t v = value; v != 0; v /= radix) body[length++] = digits[v % radix];
  if (spec.precision != 0 && length == 0) body[length++] = '0';  // %.0d of 0 prints nothing
  // The digits were produced from the lowest up, so they are reversed in place.
  for (size_t i = 0; i < length / 2; ++i) {
    char c = body[i];
    body[i] = body[length - 1 - i];
    body[length - 1 - i] = c;
  }
  int zeros =
      spec.precision > static_cast<int>(length) ? spec.precision - static_cast<int>(length) : 0;
  const char* prefix = "";
  if (negative)
    prefix = "-";
  else if (is_signed && spec.plus)
    prefix = "+";
  else if (is_signed && spec.space)
    prefix = " ";
  if (spec.alternate && value != 0 && radix == 16) prefix = conversion == 'X' ? "0X" : "0x";
  // The octal marker is added only when the number does not already begin with a zero: 8 prints as
  // "010", while 0 stays "0".
  if (spec.alternate && radix == 8 && zeros == 0 && (length == 0 || body[0] != '0')) prefix = "0";
  if (spec.precision >= 0) spec.zero = false;
  PutField(out, spec, prefix, body, length, zeros);
}

void PutFloat(Output* out, const Spec& spec, char conversion, uint64_t bits) {
  double value;
  memcpy(&value, &bits, sizeof value);
  // The host formats one number with a format built here from checked parts only.
  char format[16];
  // At most ten characters and the terminator are built, which fits the 16 bytes. Width and
  // precision go in as arguments, already cut to their limits by FormatGuestText.
  size_t n = 0;
  format[n++] = '%';
  if (spec.left) format[n++] = '-';
  if (spec.plus) format[n++] = '+';
  if (spec.space) format[n++] = ' ';
  if (spec.alternate) format[n++] = '#';
  if (spec.zero) format[n++] = '0';
  format[n++] = '*';
  format[n++] = '.';
  format[n++] = '*';
  format[n++] = conversion;
  format[n] = 0;
  char body[kMaxWidth + kMaxPrecision + 400];
  int precision = spec.precision < 0 ? 6 : spec.precision;
  int length =
      snprintf(body, sizeof body, format, spec.width < 0 ? 0 : spec.width, precision, value);
  if (length > 0)
    out->Put(body, static_cast<size_t>(length) < sizeof body ? length : sizeof body - 1);
}

// A string argument: 8-bit, or 16-bit units shown as 8-bit ('?' beyond Latin-1), read at most
// limit characters (or to the terminator when counted is false).
void PutString(Output* out, const Spec& spec, uint32_t address, bool wide, bool counted,
               uint32_t counted_length, GuestReader read) {
  char text[1024];
  size_t length = 0;
  size_t limit = sizeof text - 1;
  // The precision caps how much is read, not just how much is printed, so %.4s works on four
  // characters that have no terminator.
  if (spec.precision >= 0 && static_cast<size_t>(spec.precision) < limit) limit = spec.precision;
  if (counted && counted_length < limit) limit = counted_length;
  bool bad = false;
  if (address == 0) {
    memcpy(text, kNullText, sizeof kNullText);
    length = strlen(kNullText);
  } else if (!wide && !counted) {
    // The extra byte is room for the terminator. With a precision of 0 the capacity is 1, nothing
    // is read, and even a bad address prints as empty.
    long got = ReadGuestText(address, text, limit + 1, read);
    bad = got < 0;
    length = bad ? 0 : static_cast<size_t>(got);
  } else {
    size_t unit = wide ? 2 : 1;
    for (; length < limit; ++length) {
      uint16_t c = 0;
      if (!read(address + static_cast<uint32_t>(length * unit), &c, unit)) {
        // The marker appears only when the very first unit is unreadable; otherwise the part read
        // so far is shown.
        bad = length == 0;
        break;
      }
      // A counted string may contain zeros, so only its length ends it.
      if (!counted && c == 0) break;
      text[length] = c < 0x100 ? static_cast<char>(c) : '?';
    }
  }
  if (bad) {
    memcpy(text, kBadPointerText, sizeof kBadPointerText);
    length = strlen(kBadPointerText);
  }
  Spec field = spec;
  // Text is padded with spaces even when the format has the zero flag.
  field.zero = false;
  PutField(out, field, "", text, length, 0);
}

// %Z and %wZ: a counted string record {length in bytes (16), maximum (16), buffer (32)}.
void PutCountedString(Output* out, const Spec& spec, uint32_t address, GuestReader read) {
  uint32_t header[2];
  if (address == 0 || !read(address, header, sizeof header)) {
    // An address of 0 makes PutString print "(null)", for a missing record as well as an
    // unreadable one.
    PutString(out, spec, 0, false, false, 0, read);
    return;
  }
  // The length is the low half of the first word, and the maximum in the high half is ignored. It
  // counts bytes, so a wide string of 10 bytes has 5 characters.
  uint32_t bytes = header[0] & 0xFFFF;
  PutString(out, spec, header[1], spec.wide, true, spec.wide ? bytes / 2 : bytes, read);
}

// Reads a decimal number, cut at limit.
int Number(const char** p, int limit) {
  int value = 0;
  while (**p >= '0' && **p <= '9') {
    // Accumulation stops once the value passes the limit, so a long run of digits cannot overflow,
    // yet all of them are consumed. With a limit of 512, "99999" stops at 999 and gives 512.
    if (value <= limit) value = value * 10 + (**p - '0');
    ++*p;
  }
  return value > limit ? limit : value;
}

}  // namespace

bool ReadGuestMemory(uint32_t address, void* out, size_t size) {
  if (address == 0) return false;
  return plat::CopyReadableBytes(At(address), out, size);
}

// Returns the text's length without its terminator, or -1 when not even the first byte can be
// read. Text longer than capacity - 1 is cut and terminated.
long ReadGuestText(uint32_t address, char* out, size_t capacity, GuestReader read) {
  if (capacity == 0) return -1;
  size_t length = 0;
  // Page by page, so that a text that ends just before an unreadable page is read whole.
  while (length + 1 < capacity) {
    uint32_t at = address + static_cast<uint32_t>(length);
    // From an address ending in 0xFF0 the first chunk is 16 bytes, which brings the next one to
    // the start of a page.
    size_t chunk = kPage - (at % kPage);
    if (chunk > capacity - 1 - length) chunk = capacity - 1 - length;
    if (!read(at, out + length, chunk)) {
      // Probing one byte tells a bad address from a short text that merely lies near unreadable
      // memory.
      if (length == 0 && !read(at, out, 1)) return -1;
      // Fall back to single bytes up to the first unreadable one.
      while (length + 1 < capacity &&
             read(address + static_cast<uint32_t>(length), out + length, 1)) {
        if (out[length] == 0) return static_cast<long>(length);
        ++length;
      }
      break;
    }
    void* end = memchr(out + length, 0, chunk);
    if (end != nullptr) return static_cast<long>(static_cast<char*>(end) - out);
    length += chunk;
  }
  out[length] = 0;
  return static_cast<long>(length);
}

// Returns how many words were read from the start on; the caller must not use the entries of out
// beyond that count.
uint32_t ReadGuestWords(uint32_t address, uint32_t* out, uint32_t count, GuestReader read) {
  uint32_t got = 0;
  while (got < count) {
    uint32_t at = address + got * 4;
    uint32_t chunk = (kPage - at % kPage) / 4;
    // A word that straddles two pages leaves a chunk of 0: at offset 0xFFE only 2 bytes remain.
    // Reading it as a single word keeps the loop moving.
    if (chunk == 0) chunk = 1;
    if (chunk > count - got) chunk = count - got;
    if (!read(at, out + got, chunk * 4)) {
      while (got < count && read(address + got * 4, out + got, 4)) ++got;
      break;
    }
    got += chunk;
  }
  return got;
}

size_t FormatGuestText(char* text, size_t capacity, const char* format, const uint32_t* words,
                       uint32_t word_count, GuestReader read) {
  Output out{text, capacity, 0};
  Arguments args{words, word_count, 0};
  for (const char* p = format; *p != 0; ++p) {
    if (*p != '%') {
      out.Put(*p);
      continue;
    }
    const char* start = p++;
    Spec spec{false, false, false, false, false, -1, -1, 32, false};
    for (;; ++p) {
      if (*p == '-')
        spec.left = true;
      else if (*p == '+')
        spec.plus = true;
      else if (*p == ' ')
        spec.space = true;
      else if (*p == '#')
        spec.alternate = true;
      else if (*p == '0')
        spec.zero = true;
      else
        break;
    }
    if (*p == '*') {
      int32_t width = static_cast<int32_t>(args.Word());
      if (width < 0) {
        spec.left = true;
        // INT32_MIN has no positive counterpart, so it goes straight to the maximum width.
        width = width == INT32_MIN ? kMaxWidth : -width;
      }
      spec.width = width > kMaxWidth ? kMaxWidth : width;
      ++p;
    } else {
      spec.width = *p >= '0' && *p <= '9' ? Number(&p, kMaxWidth) : -1;
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        int32_t precision = static_cast<int32_t>(args.Word());
        // A negative precision from an argument counts as not given, as in C. A dot with no digits
        // after it gives 0 instead.
        spec.precision =
            precision < 0 ? -1 : (precision > kMaxPrecision ? kMaxPrecision : precision);
        ++p;
      } else {
        spec.precision = Number(&p, kMaxPrecision);
      }
    }
    // As in C, left alignment overrides zero padding.
    if (spec.left) spec.zero = false;
    // Length modifiers, including Microsoft's I64, I32 and w.
    for (;;) {
      if (p[0] == 'h') {
        // The first h selects 16 bits and a second one 8, so %hhd works without a case of its own.
        spec.size = spec.size == 16 ? 8 : 16;
        ++p;
      } else if (p[0] == 'l') {
        if (p[1] == 'l') {
          spec.size = 64;
          p += 2;
        } else {
          // A single l leaves integers at 32 bits, the size of a long here, and matters only for
          // characters and strings.
          spec.wide = true;
          ++p;
        }
      } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
        spec.size = 64;
        p += 3;
      } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
        p += 3;
      } else if (p[0] == 'L' || p[0] == 'q') {
        spec.size = 64;
        ++p;
      } else if (p[0] == 'w') {
        spec.wide = true;
        ++p;
      } else if (p[0] == 'z' || p[0] == 'j' || p[0] == 't' || p[0] == 'I') {
        ++p;
      } else {
        break;
      }
    }
    char conversion = *p;
    switch (conversion) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        PutInteger(&out, spec, conversion, spec.size == 64 ? args.Quad() : args.Word());
        break;
      case 'p': {
        Spec pointer = spec;
        // Pointers print as eight uppercase digits, so 0x1234 becomes "00001234".
        pointer.precision = 8;
        PutInteger(&out, pointer, 'X', args.Word());
        break;
      }
      case 'c':
      case 'C': {
        uint32_t c = args.Word() & (spec.wide || conversion == 'C' ? 0xFFFF : 0xFF);
        char one = c < 0x100 ? static_cast<char>(c) : '?';
        Spec field = spec;
        field.zero = false;
        PutField(&out, field, "", &one, 1, 0);
        break;
      }
      case 's':
      case 'S':
        PutString(&out, spec, args.Word(), spec.wide || conversion == 'S', false, 0, read);
        break;
      case 'Z':
        PutCountedString(&out, spec, args.Word(), read);
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        // A double takes two argument words, whatever size modifier was given.
        PutFloat(&out, spec, conversion, args.Quad());
        break;
      case 'n':
        // Taking the word keeps the later conversions lined up with their arguments.
        args.Word();  // the pointer is skipped: the game's memory is not written
        break;
      case '%':
        out.Put('%');
        break;
      default:
        // Not a conversion: shown as written; a format that ends inside one stops there.
        out.Put(start, static_cast<size_t>(p - start) + (conversion != 0 ? 1 : 0));
        // Steps back so that the loop's increment lands on the terminator again instead of running
        // past it. A format ending in "%5" prints "%5".
        if (conversion == 0) --p;
        break;
    }
  }
  // Put always leaves one place free, so the terminator fits. The returned length is what was
  // stored, not what the full text would have needed as with snprintf.
  if (capacity > 0) text[out.length] = 0;
  return out.length;
}

}  // namespace orv
