/*
 * Expands Go-style format strings over a list of typed arguments. Both public functions run the
 * same loop; ErrorfArgs also gives it a list to collect the errors named by %w, which become the
 * causes of the result. Mistakes in a format never fail: they leave a marker such as %!d(MISSING)
 * in the text.
 */
#include "base/format.h"

#include <cstdio>

#include "base/quote.h"

namespace velmora::base {
namespace {

// Width is counted in bytes and is a minimum, so longer text is never cut. Left alignment wins
// over zero fill.
std::string pad(std::string s, size_t width, bool left, bool zero) {
  if (s.size() >= width) return s;
  size_t n = width - s.size();
  if (left) return s + std::string(n, ' ');
  if (zero) {
    // Zeros go after the sign: -42 at width 5 becomes -0042.
    size_t signAt = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    return s.substr(0, signAt) + std::string(n, '0') + s.substr(signAt);
  }
  return std::string(n, ' ') + s;
}

std::string hexOf(std::string_view bytes, bool upper) {
  static const char* lo = "0123456789abcdef";
  static const char* up = "0123456789ABCDEF";
  const char* digits = upper ? up : lo;
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The plain text of an argument follows its kind, not the verb, so %d on a string prints the
// string.
std::string valueText(const FmtArg& a) {
  switch (a.kind) {
    case FmtArg::Kind::kError:
      return a.err ? a.err.Text() : "<nil>";
    case FmtArg::Kind::kString:
      return std::string(a.str);
    case FmtArg::Kind::kBytes: {
      // Go prints a byte slice under %v as a list of decimal numbers.
      std::string out = "[";
      for (size_t k = 0; k < a.str.size(); ++k) {
        if (k) out += ' ';
        out += std::to_string(static_cast<unsigned char>(a.str[k]));
      }
      return out + "]";
    }
    case FmtArg::Kind::kInt:
      return std::to_string(a.i);
    case FmtArg::Kind::kUint:
      return std::to_string(a.u);
    case FmtArg::Kind::kBool:
      return a.b ? "true" : "false";
    case FmtArg::Kind::kDouble: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", a.d);
      return buf;
    }
  }
  return {};
}

std::string format(std::string_view f, std::span<const FmtArg> args, std::vector<Error>* wrapped) {
  std::string out;
  out.reserve(f.size() + 16);
  size_t next = 0;
  for (size_t k = 0; k < f.size(); ++k) {
    char c = f[k];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // Step past the percent sign; a format that ends here has no verb to apply.
    if (++k >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    bool left = false, zero = false;
    // A 0 before the width is a flag, so in %05d the zero is taken here and the 5 below.
    for (; k < f.size() && (f[k] == '-' || f[k] == '0'); ++k) {
      if (f[k] == '-') left = true; else zero = true;
    }
    size_t width = 0;
    for (; k < f.size() && f[k] >= '0' && f[k] <= '9'; ++k) width = width * 10 + size_t(f[k] - '0');
    if (k >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = f[k];
    // A literal percent sign uses up no argument.
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    // Skips padding as well as the argument; the rest of the format is still processed.
    if (next >= args.size()) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    const FmtArg& a = args[next++];
    std::string s;
    switch (verb) {
      case 'w':
        // An empty error still prints as <nil> but adds no cause. Without a list, as in
        // SprintfArgs, %w only prints.
        if (a.kind == FmtArg::Kind::kError && wrapped && a.err) wrapped->push_back(a.err);
        s = valueText(a);
        break;
      case 'v':
      case 's':
        // Bytes are copied as raw text under %s, but become a decimal list such as [222 173] under
        // %v.
        s = (a.kind == FmtArg::Kind::kBytes && verb == 's') ? std::string(a.str) : valueText(a);
        break;
      case 'd':
        s = valueText(a);
        break;
      case 'q':
        s = Quote(a.kind == FmtArg::Kind::kString || a.kind == FmtArg::Kind::kBytes ? std::string(a.str)
                                                                                   : valueText(a));
        break;
      case 'x':
      case 'X': {
        if (a.kind == FmtArg::Kind::kString || a.kind == FmtArg::Kind::kBytes) {
          s = hexOf(a.str, verb == 'X');
        } else if (a.kind == FmtArg::Kind::kInt || a.kind == FmtArg::Kind::kUint) {
          char buf[32];
          bool neg = a.kind == FmtArg::Kind::kInt && a.i < 0;
          // Negating as unsigned keeps the smallest int64 in range, where signed negation would
          // overflow. The sign is put back afterwards, so -255 prints as -ff.
          uint64_t v = a.kind == FmtArg::Kind::kUint ? a.u : (neg ? 0 - static_cast<uint64_t>(a.i) : uint64_t(a.i));
          std::snprintf(buf, sizeof buf, verb == 'x' ? "%llx" : "%llX", static_cast<unsigned long long>(v));
          s = std::string(neg ? "-" : "") + buf;
        } else {
          s = valueText(a);
        }
        break;
      }
      default:
        // An unknown verb shows itself and the value, so %z with 5 gives %!z(5).
        s = "%!";
        s.push_back(verb);
        s += "(" + valueText(a) + ")";
    }
    out += pad(std::move(s), width, left, zero);
  }
  // One marker stands for all unused arguments, however many are left. It can also follow a
  // missing verb, since that ends the loop early.
  if (next < args.size()) {
    out += "%!(EXTRA)";
  }
  return out;
}

}  // namespace

std::string SprintfArgs(std::string_view f, std::span<const FmtArg> args) { return format(f, args, nullptr); }

Error ErrorfArgs(std::string_view f, std::span<const FmtArg> args) {
  std::vector<Error> wrapped;
  std::string text = format(f, args, &wrapped);
  return Error::Wrap(std::move(text), std::move(wrapped));
}

}  // namespace velmora::base
