// Foundation strings: creation, constants, conversion and comparison.
// Every function taking a range checks it: a range outside the string
// converts nothing instead of reading past the characters.
#include "platform/CFStringObject.h"
#include "platform/StringFormatter.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// Constant strings are interned for the life of the process: the same text
// gives the same object, which is never freed. The table itself is never
// destroyed, so constants stay usable during static destruction.
struct ConstantTable {
    // Held from lookup through insertion, so two threads asking for the same new text get one
    // object.
    std::mutex mutex;
    std::map<std::string, CFStringObject*> strings;
};

// Building the table on the first call, rather than as a namespace-scope object, lets constants be
// made during static initialisation, whatever order the translation units are initialised in.
ConstantTable& Constants()
{
    static ConstantTable* table = new ConstantTable;
    return *table;
}

CFStringObject* StringFrom(CFStringRef string) { return CFObjectCast<CFStringObject>(string); }

// Gives null for an immutable string too, which is how the append functions come to ignore such a
// target.
CFStringObject* MutableFrom(CFMutableStringRef string)
{
    CFStringObject* object = CFObjectCast<CFStringObject>(string);
    return (object != nullptr && object->mMutable) ? object : nullptr;
}

bool RangeIsValid(const CFStringObject* string, CFRange range)
{
    // The length is compared with what remains after location, because adding the two could
    // overflow. The earlier tests keep that difference from going negative. In a string of 5
    // units, location 5 with length 0 is valid, while location 3 with length 3 is not, since 3 > 5
    // - 3.
    return string != nullptr && range.location >= 0 && range.length >= 0 &&
           range.location <= CFIndex(string->mChars.size()) &&
           range.length <= CFIndex(string->mChars.size()) - range.location;
}

bool IsHighSurrogate(UInt16 c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(UInt16 c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The bytes of the character at index in encoding: returns the number of
// UTF-16 units it takes (1 or 2) and fills bytes/byteCount, or 0 when the
// character has no form in the encoding.
CFIndex EncodeCharacter(const std::u16string& chars, CFIndex index, CFIndex end, CFStringEncoding encoding,
                        UInt8 bytes[4], CFIndex& byteCount)
{
    UInt32 c = chars[size_t(index)];
    if (encoding == kCFStringEncodingASCII || encoding == kCFStringEncodingMacRoman) {
        // MacRoman is held to its ASCII half, matching what Decode accepts.
        if (c >= 0x80) {
            return 0;
        }
        bytes[0] = UInt8(c);
        byteCount = 1;
        return 1;
    }
    if (encoding != kCFStringEncodingUTF8) {
        return 0;
    }
    CFIndex units = 1;
    // The low half must lie before end, so a range that cuts a pair in two leaves its high half
    // unpaired and without a UTF-8 form.
    if (IsHighSurrogate(UInt16(c)) && index + 1 < end && IsLowSurrogate(chars[size_t(index + 1)])) {
        // Each half carries ten bits above the 0x10000 base: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (UInt32(chars[size_t(index + 1)]) - 0xDC00);
        units = 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
        return 0;  // an unpaired surrogate has no UTF-8 form
    }
    // The first byte's high bits tell the sequence length and each later byte carries six bits, so
    // U+20AC becomes E2 82 AC.
    if (c < 0x80) {
        bytes[0] = UInt8(c);
        byteCount = 1;
    } else if (c < 0x800) {
        bytes[0] = UInt8(0xC0 | (c >> 6));
        bytes[1] = UInt8(0x80 | (c & 0x3F));
        byteCount = 2;
    } else if (c < 0x10000) {
        bytes[0] = UInt8(0xE0 | (c >> 12));
        bytes[1] = UInt8(0x80 | ((c >> 6) & 0x3F));
        bytes[2] = UInt8(0x80 | (c & 0x3F));
        byteCount = 3;
    } else {
        bytes[0] = UInt8(0xF0 | (c >> 18));
        bytes[1] = UInt8(0x80 | ((c >> 12) & 0x3F));
        bytes[2] = UInt8(0x80 | ((c >> 6) & 0x3F));
        bytes[3] = UInt8(0x80 | (c & 0x3F));
        byteCount = 4;
    }
    return units;
}

// Folding goes to upper case, which affects order as well as equality: '_' (0x5F) sorts before 'a'
// (0x61) unfolded, but after it once 'a' has become 0x41.
UInt16 FoldCase(UInt16 c) { return (c >= 'a' && c <= 'z') ? UInt16(c - 'a' + 'A') : c; }

}  // namespace

const CFStringRef kCFRunLoopDefaultMode = CFSTR("kCFRunLoopDefaultMode");
const CFStringRef kCFRunLoopCommonModes = CFSTR("kCFRunLoopCommonModes");

CFStringRef CFStringMakeConstantString(const char* cString)
{
    if (cString == nullptr) {
        return nullptr;
    }
    ConstantTable& table = Constants();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.strings.find(cString);
    if (found != table.strings.end()) {
        return found->second;
    }
    std::u16string chars;
    // Text that is not valid UTF-8 gives null and leaves no entry in the table.
    if (!CFStringObject::Decode(cString, std::strlen(cString), kCFStringEncodingUTF8, chars)) {
        return nullptr;
    }
    auto string = new CFStringObject(std::move(chars), false, true);
    table.strings.emplace(cString, string);
    // The caller gets the table's own pointer, with no reference added for it.
    return string;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cString, CFStringEncoding encoding)
{
    if (cString == nullptr) {
        return nullptr;
    }
    std::u16string chars;
    if (!CFStringObject::Decode(cString, std::strlen(cString), encoding, chars)) {
        return nullptr;
    }
    return new CFStringObject(std::move(chars));
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UInt16* chars, CFIndex count)
{
    // A null pointer is accepted with a count of 0 and gives an empty string. Units are copied as
    // they stand, so unpaired surrogates are kept.
    if (count < 0 || (chars == nullptr && count != 0)) {
        return nullptr;
    }
    std::u16string text;
    text.reserve(size_t(count));
    for (CFIndex i = 0; i < count; ++i) {
        text += char16_t(chars[i]);
    }
    return new CFStringObject(std::move(text));
}

CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef, const void*, CFStringRef format, va_list arguments)
{
    CFStringObject* formatString = StringFrom(format);
    if (formatString == nullptr) {
        return nullptr;
    }
    // The format reaches the formatter as a UTF-8 C string: an unpaired surrogate in it arrives as
    // U+FFFD, and text after an embedded U+0000 is not seen.
    const std::string text = StringFormatter::Format(formatString->ToUTF8().c_str(), arguments);
    std::u16string chars;
    if (!CFStringObject::Decode(text.data(), text.size(), kCFStringEncodingUTF8, chars)) {
        // A %s argument that was not UTF-8: keep what can be kept as ASCII.
        chars.clear();
        // Decode may have filled part of chars before it failed, so the text is rebuilt from the
        // start. Each byte now stands alone, so valid non-ASCII characters are lost as well: C3 A9
        // turns into two U+FFFD.
        for (char c : text) {
            chars += (UInt8(c) < 0x80) ? char16_t(c) : char16_t(0xFFFD);
        }
    }
    return new CFStringObject(std::move(chars));
}

CFStringRef CFStringCreateWithFormat(CFAllocatorRef allocator, const void* formatOptions, CFStringRef format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    CFStringRef result = CFStringCreateWithFormatAndArguments(allocator, formatOptions, format, arguments);
    va_end(arguments);
    return result;
}

// maxLength is a hint only: the string grows as needed.
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex) { return new CFStringObject(std::u16string(), true); }

CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef, CFIndex, CFStringRef string)
{
    CFStringObject* source = StringFrom(string);
    // A null source gives an empty mutable string rather than null.
    return new CFStringObject(source != nullptr ? source->mChars : std::u16string(), true);
}

void CFStringAppend(CFMutableStringRef string, CFStringRef appended)
{
    CFStringObject* target = MutableFrom(string);
    CFStringObject* source = StringFrom(appended);
    if (target != nullptr && source != nullptr) {
        const std::u16string copy = source->mChars;  // appending a string to itself
        target->mChars += copy;
    }
}

void CFStringAppendCString(CFMutableStringRef string, const char* cString, CFStringEncoding encoding)
{
    CFStringObject* target = MutableFrom(string);
    // Decoding goes into a local string, because Decode can fail after producing some units; the
    // target then stays unchanged.
    std::u16string chars;
    if (target != nullptr && cString != nullptr &&
        CFStringObject::Decode(cString, std::strlen(cString), encoding, chars)) {
        target->mChars += chars;
    }
}

void CFStringAppendFormat(CFMutableStringRef string, const void* formatOptions, CFStringRef format, ...)
{
    // Checked first, so that nothing is formatted for a target that can't take it.
    if (MutableFrom(string) == nullptr) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    CFStringRef formatted = CFStringCreateWithFormatAndArguments(nullptr, formatOptions, format, arguments);
    va_end(arguments);
    CFStringAppend(string, formatted);
    CFRelease(formatted);
}

CFIndex CFStringGetLength(CFStringRef string)
{
    CFStringObject* object = StringFrom(string);
    return object != nullptr ? CFIndex(object->mChars.size()) : 0;
}

// An index outside the string reads 0.
UInt16 CFStringGetCharacterAtIndex(CFStringRef string, CFIndex index)
{
    CFStringObject* object = StringFrom(string);
    if (object == nullptr || index < 0 || index >= CFIndex(object->mChars.size())) {
        return 0;
    }
    return object->mChars[size_t(index)];
}

void CFStringGetCharacters(CFStringRef string, CFRange range, UInt16* buffer)
{
    CFStringObject* object = StringFrom(string);
    if (buffer == nullptr || !RangeIsValid(object, range)) {
        return;
    }
    // The buffer must have room for range.length units; no terminator is written.
    for (CFIndex i = 0; i < range.length; ++i) {
        buffer[i] = object->mChars[size_t(range.location + i)];
    }
}

// Returns the number of UTF-16 units converted, while usedBufLen receives the number of bytes; for
// non-ASCII text the two differ. A null buffer only measures: the same loop runs, but maxBufLen is
// ignored and nothing is copied. Conversion may stop early, so a caller must compare the result
// with range.length to know whether everything was converted.
CFIndex CFStringGetBytes(CFStringRef string, CFRange range, CFStringEncoding encoding, UInt8 lossByte, Boolean,
                         UInt8* buffer, CFIndex maxBufLen, CFIndex* usedBufLen)
{
    CFStringObject* object = StringFrom(string);
    CFIndex converted = 0;
    CFIndex used = 0;
    if (RangeIsValid(object, range) && (buffer == nullptr || maxBufLen >= 0)) {
        const CFIndex end = range.location + range.length;
        CFIndex index = range.location;
        while (index < end) {
            UInt8 bytes[4];
            CFIndex byteCount = 0;
            CFIndex units = EncodeCharacter(object->mChars, index, end, encoding, bytes, byteCount);
            if (units == 0) {
                // A lossByte of 0 means stop at the first character without a form in the
                // encoding. Otherwise one lossByte replaces one unit, so a surrogate pair
                // converted to ASCII yields two of them.
                if (lossByte == 0) {
                    break;
                }
                bytes[0] = lossByte;
                byteCount = 1;
                units = 1;
            }
            if (buffer != nullptr) {
                // A character is written whole or not at all: with 2 bytes left, the three-byte
                // U+20AC ends the loop and its unit is not counted.
                if (byteCount > maxBufLen - used) {
                    break;
                }
                std::memcpy(buffer + used, bytes, size_t(byteCount));
            }
            used += byteCount;
            converted += units;
            index += units;
        }
    }
    // Set even when the string or range was rejected, so the caller then reads 0.
    if (usedBufLen != nullptr) {
        *usedBufLen = used;
    }
    return converted;
}

// Fails (false, with an empty buffer when there is room for it) unless the
// whole string and its terminator fit and every character has a form in the
// encoding.
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding)
{
    CFStringObject* object = StringFrom(string);
    if (object == nullptr || buffer == nullptr || bufferSize <= 0) {
        return false;
    }
    const CFIndex length = CFIndex(object->mChars.size());
    CFIndex used = 0;
    // One byte is held back for the terminator. With a lossByte of 0, lack of room and a character
    // without a form both stop the conversion early, so the single comparison below catches
    // either. An empty string fits a buffer of size 1.
    CFIndex converted = CFStringGetBytes(string, CFRangeMake(0, length), encoding, 0, false,
                                         reinterpret_cast<UInt8*>(buffer), bufferSize - 1, &used);
    if (converted != length) {
        // Converted characters may already be in the buffer; this makes it read as empty.
        buffer[0] = '\0';
        return false;
    }
    // In bounds, since used is at most bufferSize - 1.
    buffer[used] = '\0';
    return true;
}

// Compares UTF-16 units in order; kCFCompareCaseInsensitive folds ASCII
// letters. A null string sorts before every string.
CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFOptionFlags options)
{
    CFStringObject* x = StringFrom(a);
    CFStringObject* y = StringFrom(b);
    if (x == nullptr || y == nullptr) {
        if (x == y) {
            return kCFCompareEqualTo;
        }
        return x == nullptr ? kCFCompareLessThan : kCFCompareGreaterThan;
    }
    const bool fold = (options & kCFCompareCaseInsensitive) != 0;
    const size_t count = std::min(x->mChars.size(), y->mChars.size());
    for (size_t i = 0; i < count; ++i) {
        UInt16 c = x->mChars[i];
        UInt16 d = y->mChars[i];
        if (fold) {
            c = FoldCase(c);
            d = FoldCase(d);
        }
        // The first differing unit decides, by its UTF-16 value and not by code point: U+1F600,
        // stored as D83D DE00, sorts before U+FFFD.
        if (c != d) {
            return c < d ? kCFCompareLessThan : kCFCompareGreaterThan;
        }
    }
    // The common part is equal here, so the shorter string sorts first: "ab" comes before "abc".
    if (x->mChars.size() == y->mChars.size()) {
        return kCFCompareEqualTo;
    }
    return x->mChars.size() < y->mChars.size() ? kCFCompareLessThan : kCFCompareGreaterThan;
}
