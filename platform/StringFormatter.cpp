/*
 * Expands a printf-style format by walking it once and appending to a single string. Plain text is
 * copied through, while each conversion is rebuilt as a small format of its own and handed to the
 * C library with one argument. Objects take a separate path that looks at their runtime type. The
 * length modifier and conversion letter decide the type read from the argument list, so a mismatch
 * with what the caller passed also upsets the arguments after it. No state is kept between calls.
 */
#include "platform/StringFormatter.h"

#include "platform/CFNumberObject.h"
#include "platform/CFStringObject.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wformat-nonliteral"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif

namespace {

// Formats one value with one rebuilt conversion. T must be the type that spec names, since
// snprintf takes it as a variadic argument.
template <typename T>
void AppendOne(std::string& out, const std::string& spec, T value)
{
    char small[128];
    int needed = std::snprintf(small, sizeof(small), spec.c_str(), value);
    if (needed < 0) {
        return;
    }
    // snprintf returns the full length without the terminator, so 127 characters still fit in the
    // buffer, while 128 take the second pass below.
    if (size_t(needed) < sizeof(small)) {
        out.append(small, size_t(needed));
        return;
    }
    // The extra byte holds the terminator, which is not appended to out.
    std::string big(size_t(needed) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    out.append(big.data(), size_t(needed));
}

}  // namespace

void StringFormatter::AppendObject(std::string& out, const void* object)
{
    if (object == nullptr) {
        out += "(null)";
        return;
    }
    // From here object must be a live CFObject, as its type is read from it.
    const CFObject* base = CFObject::From(object);
    switch (base->GetType()) {
    case CFObject::Type::kString: out += static_cast<const CFStringObject*>(base)->ToUTF8(); break;
    case CFObject::Type::kNumber: {
        auto number = static_cast<const CFNumberObject*>(base);
        char text[64];
        if (number->IsFloat()) {
            // %g keeps six significant digits: 1234567.0 prints as 1.23457e+06.
            std::snprintf(text, sizeof(text), "%g", number->mFloat);
        } else {
            std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(number->mInteger));
        }
        out += text;
        break;
    }
    default: {
        char text[64];
        std::snprintf(text, sizeof(text), "<CFType %p>", object);
        out += text;
        break;
    }
    }
}

std::string StringFormatter::Format(const char* format, va_list arguments)
{
    std::string out;
    if (format == nullptr) {
        return out;
    }
    va_list args;
    // Reading from a copy leaves the caller's list where it was.
    va_copy(args, arguments);
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        // Remembers the percent sign, so that text that can't be formatted can be copied out
        // unchanged.
        const char* start = p++;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        // Rebuild the conversion with '*' replaced by the argument's value.
        std::string spec = "%";
        while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) {
            spec += *p++;
        }
        // Used for the width and again for the precision. With arguments 8 and 3, "%-*.*f" becomes
        // "%-8.3f"; the stars are read before the value, in the order C expects. A negative width
        // such as -5 gives "%-5d", which aligns left.
        auto takeNumber = [&]() {
            if (*p == '*') {
                spec += std::to_string(va_arg(args, int));
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') {
                    spec += *p++;
                }
            }
        };
        takeNumber();
        if (*p == '.') {
            spec += *p++;
            takeNumber();
        }
        std::string length;
        while (*p != '\0' && std::strchr("hlLqjzt", *p) != nullptr) {
            length += *p++;
        }
        const char conversion = *p;
        if (conversion == '\0') {
            // A format ending in "100%" keeps its percent sign, and a trailing "%5" comes out as
            // "%5".
            out.append(start);  // an unfinished conversion prints as written
            break;
        }
        ++p;
        // "%qd" is passed on as "%lld", the standard spelling.
        const std::string lengthForC = (length == "q") ? "ll" : length;
        const std::string full = spec + lengthForC + conversion;
        switch (conversion) {
        case 'd':
        case 'i':
            if (length == "l") {
                AppendOne(out, full, va_arg(args, long));
            } else if (length == "ll" || length == "q") {
                AppendOne(out, full, va_arg(args, long long));
            } else if (length == "j") {
                AppendOne(out, full, va_arg(args, intmax_t));
            } else if (length == "z") {
                AppendOne(out, full, va_arg(args, ptrdiff_t));
            } else if (length == "t") {
                AppendOne(out, full, va_arg(args, ptrdiff_t));
            } else {
                // Also serves h and hh, because variadic arguments narrower than int arrive
                // promoted. The modifier stays in the rebuilt format, so the library narrows the
                // value: "%hhd" with 300 prints 44.
                AppendOne(out, full, va_arg(args, int));
            }
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            if (length == "l") {
                AppendOne(out, full, va_arg(args, unsigned long));
            } else if (length == "ll" || length == "q") {
                AppendOne(out, full, va_arg(args, unsigned long long));
            } else if (length == "j") {
                AppendOne(out, full, va_arg(args, uintmax_t));
            } else if (length == "z" || length == "t") {
                AppendOne(out, full, va_arg(args, size_t));
            } else {
                AppendOne(out, full, va_arg(args, unsigned int));
            }
            break;
        case 'c':
            if (length == "l") {
                AppendOne(out, full, va_arg(args, wint_t));
            } else {
                AppendOne(out, full, va_arg(args, int));
            }
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (length == "L") {
                AppendOne(out, full, va_arg(args, long double));
            } else {
                // A float argument arrives as a double, so no separate case is needed.
                AppendOne(out, full, va_arg(args, double));
            }
            break;
        case 's':
            if (length == "l") {
                const wchar_t* text = va_arg(args, const wchar_t*);
                AppendOne(out, full, text != nullptr ? text : L"(null)");
            } else {
                const char* text = va_arg(args, const char*);
                // The replacement text still obeys width and precision.
                AppendOne(out, full, text != nullptr ? text : "(null)");
            }
            break;
        case 'p': AppendOne(out, full, va_arg(args, void*)); break;
        // The rebuilt format is not used here, so "%10@" prints the object without padding.
        case '@': AppendObject(out, va_arg(args, const void*)); break;
        case 'n':
            (void)va_arg(args, void*);  // never written through
            break;
        default:
            // No value is read for an unknown letter, so the next conversion gets the argument
            // that follows.
            out.append(start, size_t(p - start));  // unknown conversion: printed as written
            break;
        }
    }
    va_end(args);
    return out;
}
