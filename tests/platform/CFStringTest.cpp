// Foundation strings: creation, UTF-16 access, conversion and comparison.
#include "platform/CoreFoundation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Owns one reference for the test's scope.
struct StringHolder {
    CFStringRef string;
    // Takes over the reference the caller already owns and does not retain, so it suits the result
    // of a Create call. Copying a holder would copy the bare pointer and release the same
    // reference twice.
    explicit StringHolder(CFStringRef s) : string(s) {}
    ~StringHolder() { CFRelease(string); }
    // Lets a holder be passed directly where a CFStringRef parameter is declared. Variadic
    // arguments get no such conversion, which is why the format tests pass the string member
    // explicitly.
    operator CFStringRef() const { return string; }
};

std::string UTF8(CFStringRef string)
{
    // The text and its terminator must fit in 256 bytes, otherwise the caller sees "<failed>". The
    // returned std::string copies the characters before the buffer goes out of scope.
    char buffer[256];
    return CFStringGetCString(string, buffer, sizeof(buffer), kCFStringEncodingUTF8) ? buffer : "<failed>";
}

// "ab", e with acute accent, "d", then U+1D11E (two UTF-16 units).
const char* const kMixed = "ab\xC3\xA9"
                           "d\xF0\x9D\x84\x9E";

TEST(CFStringTest, ConstantStringsAreInternedAndNeverFreed)
{
    CFStringRef a = CFSTR("Kestro Out");
    CFStringRef b = CFSTR("Kestro Out");
    // Compares pointers: the same literal text must give the same object.
    EXPECT_EQ(a, b);
    const CFIndex count = CFGetRetainCount(a);
    // These releases match no retain. On an ordinary string they would give up references the test
    // does not own; here the count must stay as it was.
    CFRelease(a);
    CFRelease(a);
    EXPECT_EQ(CFGetRetainCount(a), count);
    EXPECT_EQ(UTF8(a), "Kestro Out");
    EXPECT_NE(CFSTR("Kestro In"), a);
}

TEST(CFStringTest, UTF16AccessSeesSurrogatePairs)
{
    StringHolder s(CFStringCreateWithCString(nullptr, kMixed, kCFStringEncodingUTF8));
    ASSERT_NE(s.string, nullptr);
    // Counts UTF-16 units: a, b, the accented e and d take one each and U+1D11E takes two,
    // although the UTF-8 source is 9 bytes long.
    ASSERT_EQ(CFStringGetLength(s), 6);
    EXPECT_EQ(CFStringGetCharacterAtIndex(s, 2), 0x00E9);
    // U+1D11E less 0x10000 is 0xD11E. Its upper ten bits, 0x34, give 0xD834, and its lower ten,
    // 0x11E, give 0xDD1E.
    EXPECT_EQ(CFStringGetCharacterAtIndex(s, 4), 0xD834);
    EXPECT_EQ(CFStringGetCharacterAtIndex(s, 5), 0xDD1E);
    // Index 6 equals the length, one past the last unit. It reads as 0, as does a negative index.
    EXPECT_EQ(CFStringGetCharacterAtIndex(s, 6), 0);
    EXPECT_EQ(CFStringGetCharacterAtIndex(s, -1), 0);

    // Filled with 7 so that a write beyond the three requested units would show in the fourth.
    UInt16 units[4] = {7, 7, 7, 7};
    CFStringGetCharacters(s, CFRangeMake(1, 3), units);
    EXPECT_EQ(units[0], 'b');
    EXPECT_EQ(units[1], 0x00E9);
    EXPECT_EQ(units[2], 'd');
    EXPECT_EQ(units[3], 7);
    // A range past the end copies nothing.
    UInt16 untouched[2] = {7, 7};
    // 5 + 2 passes the length of 6, so even the existing unit 5 is not copied.
    CFStringGetCharacters(s, CFRangeMake(5, 2), untouched);
    EXPECT_EQ(untouched[0], 7);

    StringHolder fromUnits(CFStringCreateWithCharacters(nullptr, units, 3));
    // The literal is split because d is a hex digit and would otherwise be read as part of the
    // \xA9 escape.
    EXPECT_EQ(UTF8(fromUnits), "b\xC3\xA9"
                               "d");
}

TEST(CFStringTest, CreateRejectsBytesInvalidInTheEncoding)
{
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "caf\xC3\xA9", kCFStringEncodingASCII), nullptr);
    // 0xC3 opens a two-byte sequence, but the string ends before the second byte.
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "bad\xC3", kCFStringEncodingUTF8), nullptr);
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "\xC0\xAF", kCFStringEncodingUTF8), nullptr);      // overlong
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "\xED\xA0\x80", kCFStringEncodingUTF8), nullptr);  // surrogate
    EXPECT_EQ(CFStringCreateWithCString(nullptr, nullptr, kCFStringEncodingUTF8), nullptr);
}

TEST(CFStringTest, GetBytesInASCIIStopsAtTheFirstCharacterWithoutAnASCIIForm)
{
    StringHolder s(CFStringCreateWithCString(nullptr, kMixed, kCFStringEncodingUTF8));
    UInt8 buffer[16];
    // A known fill makes bytes past the converted part recognizable, as the check of buffer[2]
    // needs.
    std::memset(buffer, 0xEE, sizeof(buffer));
    CFIndex used = -1;
    CFIndex converted = CFStringGetBytes(s, CFRangeMake(0, CFStringGetLength(s)), kCFStringEncodingASCII, 0, false,
                                         buffer, sizeof(buffer), &used);
    EXPECT_EQ(converted, 2);
    EXPECT_EQ(used, 2);
    EXPECT_EQ(buffer[0], 'a');
    EXPECT_EQ(buffer[1], 'b');
    EXPECT_EQ(buffer[2], 0xEE);

    // With a loss byte every character is converted: the pair becomes two.
    converted = CFStringGetBytes(s, CFRangeMake(0, CFStringGetLength(s)), kCFStringEncodingASCII, '?', false, buffer,
                                 sizeof(buffer), &used);
    EXPECT_EQ(converted, 6);
    // The length comes from used because the output carries no terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size_t(used)), "ab?d??");
}

TEST(CFStringTest, GetBytesInUTF8EncodesPairsAndRespectsTheBufferSize)
{
    StringHolder s(CFStringCreateWithCString(nullptr, kMixed, kCFStringEncodingUTF8));
    const CFRange all = CFRangeMake(0, CFStringGetLength(s));
    struct Case {
        // The characters need 1, 1, 2, 1 and 4 bytes, with running totals 1, 2, 4, 5 and 9. A
        // limit of 3 therefore stops after 2 bytes, since half of the accented e is not written. A
        // limit of 8 stops at 5, and at 9 the converted count jumps from 4 to 6 because the pair
        // goes in whole.
        CFIndex maxBufLen;
        CFIndex converted;
        CFIndex used;
    } cases[] = {
        {0, 0, 0}, {2, 2, 2}, {3, 2, 2}, {4, 3, 4}, {5, 4, 5}, {8, 4, 5}, {9, 6, 9}, {16, 6, 9},
    };
    for (const Case& test : cases) {
        UInt8 buffer[16];
        CFIndex used = -1;
        EXPECT_EQ(CFStringGetBytes(s, all, kCFStringEncodingUTF8, 0, false, buffer, test.maxBufLen, &used),
                  test.converted)
            << "maxBufLen " << test.maxBufLen;
        EXPECT_EQ(used, test.used) << "maxBufLen " << test.maxBufLen;
    }
    // A null buffer counts the whole conversion.
    CFIndex used = -1;
    // The size 0 is ignored here, unlike the first case above, where a real buffer of size 0
    // converts nothing. A caller can thus measure first and allocate afterwards.
    EXPECT_EQ(CFStringGetBytes(s, all, kCFStringEncodingUTF8, 0, false, nullptr, 0, &used), 6);
    EXPECT_EQ(used, 9);
    // A range outside the string converts nothing.
    EXPECT_EQ(CFStringGetBytes(s, CFRangeMake(4, 5), kCFStringEncodingUTF8, 0, false, nullptr, 0, &used), 0);
    EXPECT_EQ(used, 0);
}

TEST(CFStringTest, GetCStringNeedsRoomForEverythingAndTheTerminator)
{
    StringHolder s(CFStringCreateWithCString(nullptr, "Kestro", kCFStringEncodingASCII));
    char buffer[8];
    // Six characters plus the terminator need exactly 7 bytes.
    EXPECT_TRUE(CFStringGetCString(s, buffer, 7, kCFStringEncodingASCII));
    EXPECT_STREQ(buffer, "Kestro");
    EXPECT_FALSE(CFStringGetCString(s, buffer, 6, kCFStringEncodingASCII));
    // The buffer held "Kestro" from the call before, so the failed call must have emptied it
    // instead of leaving old or partial text.
    EXPECT_STREQ(buffer, "");
    StringHolder accented(CFStringCreateWithCString(nullptr, "\xC3\xA9", kCFStringEncodingUTF8));
    // Room is not the problem here: the character has no ASCII form, and the call fails without
    // substituting another.
    EXPECT_FALSE(CFStringGetCString(accented, buffer, sizeof(buffer), kCFStringEncodingASCII));
    EXPECT_FALSE(CFStringGetCString(s, buffer, 0, kCFStringEncodingASCII));
}

TEST(CFStringTest, FormatPrintsObjectsWithAtAndEverythingElseLikePrintf)
{
    StringHolder name(CFStringCreateWithCString(nullptr, "In", kCFStringEncodingASCII));
    SInt32 value = 42;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
    StringHolder uid(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("com_haldrix_Kestro_%@:0"), name.string));
    EXPECT_EQ(UTF8(uid), "com_haldrix_Kestro_In:0");

    // Variadic arguments are read by the type the format names, hence the suffixes on 255u and
    // 1234567890123ll, the size_t and the cast null. %*d takes two arguments, width 4 and value 9,
    // while %% takes none.
    StringHolder mixed(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%d|%5.2f|%-4s|%x|%lld|%*d|%%|%@|%@|%c|%zu"),
                                                -7, 3.14159, "ab", 255u, 1234567890123ll, 4, 9, number,
                                                static_cast<CFStringRef>(nullptr), 'Z', size_t(17)));
    EXPECT_EQ(UTF8(mixed), "-7| 3.14|ab  |ff|1234567890123|   9|%|42|(null)|Z|17");
    CFRelease(number);

    // UTF-8 text survives in both the format and %@.
    StringHolder accented(CFStringCreateWithCString(nullptr, "\xC3\xA9t\xC3\xA9", kCFStringEncodingUTF8));
    StringHolder text(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("\xC3\xA0 %@"), accented.string));
    // Five units, although the same text is 8 bytes in UTF-8.
    EXPECT_EQ(CFStringGetLength(text), 5);
    EXPECT_EQ(UTF8(text), "\xC3\xA0 \xC3\xA9t\xC3\xA9");
}

TEST(CFStringTest, MutableStringsAppendStringsCStringsAndFormats)
{
    CFMutableStringRef s = CFStringCreateMutable(nullptr, 0);
    CFStringAppendCString(s, "Kestro", kCFStringEncodingASCII);
    CFStringAppend(s, CFSTR(" "));
    CFStringAppendFormat(s, nullptr, CFSTR("%s #%d"), "Out", 0);
    EXPECT_EQ(UTF8(s), "Kestro Out #0");
    CFStringAppend(s, s);  // appending to itself doubles it
    // "Kestro Out #0" has 13 units, so doubling gives 26. An append that kept reading its own
    // growing source would not stop there.
    EXPECT_EQ(CFStringGetLength(s), 26);
    CFStringAppendCString(s, "\xFF", kCFStringEncodingUTF8);  // invalid: nothing appended
    EXPECT_EQ(CFStringGetLength(s), 26);

    CFMutableStringRef copy = CFStringCreateMutableCopy(nullptr, 0, CFSTR("abc"));
    CFStringAppend(copy, CFSTR("d"));
    EXPECT_EQ(UTF8(copy), "abcd");
    // The copy has its own storage, so the interned constant it came from keeps its text.
    EXPECT_EQ(UTF8(CFSTR("abc")), "abc");
    // An immutable string is not changed through the mutable API.
    CFStringAppend(const_cast<CFMutableStringRef>(CFSTR("abc")), CFSTR("x"));
    // The same literal gives the same object, so a change made through the cast would be visible
    // here.
    EXPECT_EQ(UTF8(CFSTR("abc")), "abc");
    CFRelease(copy);
    CFRelease(s);
}

TEST(CFStringTest, CompareOrdersByUnitsAndLength)
{
    struct Case {
        const char* a;
        const char* b;
        CFOptionFlags options;
        CFComparisonResult result;
    } cases[] = {
        {"abc", "abc", 0, kCFCompareEqualTo},     {"abc", "abd", 0, kCFCompareLessThan},
        {"abd", "abc", 0, kCFCompareGreaterThan}, {"ab", "abc", 0, kCFCompareLessThan},
        {"ABC", "abc", 0, kCFCompareLessThan},    {"ABC", "abc", kCFCompareCaseInsensitive, kCFCompareEqualTo},
        {"", "", 0, kCFCompareEqualTo},           {"\xC3\xA9", "z", 0, kCFCompareGreaterThan},
    };
    for (const Case& test : cases) {
        StringHolder a(CFStringCreateWithCString(nullptr, test.a, kCFStringEncodingUTF8));
        StringHolder b(CFStringCreateWithCString(nullptr, test.b, kCFStringEncodingUTF8));
        // Order follows unit values, not a language's alphabet: 'A' (0x41) sorts before 'a'
        // (0x61), and the accented e (0xE9) after 'z' (0x7A). When one string is a prefix of the
        // other, as with "ab" and "abc", the shorter comes first.
        EXPECT_EQ(CFStringCompare(a, b, test.options), test.result) << test.a << " vs " << test.b;
    }
    // A null string sorts before a real one, whichever side it is on.
    EXPECT_EQ(CFStringCompare(nullptr, CFSTR("a"), 0), kCFCompareLessThan);
    EXPECT_EQ(CFStringCompare(CFSTR("a"), nullptr, 0), kCFCompareGreaterThan);
}

}  // namespace
