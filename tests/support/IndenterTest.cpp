// The text indenters: four spaces a step within a 256-byte buffer, and
// blocks of text written line by line at the current indentation.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/Zent_LA_M1FBlockIndenter.h"
#include "support/Zent_LA_M1FIndenter.h"

namespace {

using Zent::LA::M1FBlockIndenter;
using Zent::LA::M1FIndenter;

TEST(M1FIndenterTest, SixtyThreeStepsFillItAndTheSixtyFourthDoesNothing)
{
    // Each step adds four spaces, so 63 steps make 252. A step from 252 would need 256 characters
    // and leave no byte for the terminator.
    M1FIndenter theIndenter;
    EXPECT_EQ(theIndenter.GetLength(), 0u);
    for (int theStep = 0; theStep < 63; ++theStep) {
        ++theIndenter;  // the 63rd starts at 248, below 250
    }
    EXPECT_EQ(theIndenter.GetLength(), 252u);
    EXPECT_EQ(std::string(theIndenter.GetString()), std::string(252, ' '));
    // Both increment forms are refused at the limit, and the refused steps are not remembered: one
    // outdent goes straight from 252 to 248.
    ++theIndenter;
    theIndenter++;
    EXPECT_EQ(theIndenter.GetLength(), 252u);
    --theIndenter;
    EXPECT_EQ(theIndenter.GetLength(), 248u);
}

TEST(M1FIndenterTest, OutdentingRemovesFourOrEmptiesAShortString)
{
    // Steps taken first, then the length after one outdent: three steps make 12 and the outdent
    // leaves 8. With no steps the unsigned length must stay 0, not wrap.
    const struct Case {
        int mSteps;
        unsigned mAfter;
    } theCases[] = {{0, 0}, {1, 0}, {2, 4}, {3, 8}};
    for (const Case& theCase : theCases) {
        M1FIndenter theIndenter;
        for (int theStep = 0; theStep < theCase.mSteps; ++theStep) {
            ++theIndenter;
        }
        --theIndenter;
        EXPECT_EQ(theIndenter.GetLength(), theCase.mAfter) << theCase.mSteps << " steps";
    }
}

TEST(M1FIndenterTest, PostfixFormsReturnTheStringAsItWas)
{
    M1FIndenter theIndenter;
    // The returned string is the one from before the step: the first call gives "" although the
    // length is already 4 afterwards.
    EXPECT_EQ(theIndenter++, "");
    EXPECT_EQ(theIndenter++, "    ");
    EXPECT_EQ(theIndenter.GetLength(), 8u);
    EXPECT_EQ(theIndenter--, "        ");
    EXPECT_EQ(theIndenter.GetLength(), 4u);
}

TEST(M1FIndenterTest, WritesItsStringThroughAReferenceOrAPointer)
{
    M1FIndenter theIndenter;
    ++theIndenter;
    std::ostringstream theStream;
    // A null pointer writes nothing, so "c" follows "b|" directly.
    const M1FIndenter* theNull = nullptr;
    theStream << theIndenter << "a|" << &theIndenter << "b|" << theNull << "c";
    EXPECT_EQ(theStream.str(), "    a|    b|c");
}

TEST(M1FBlockIndenterTest, WritesEachLineAfterTheIndentation)
{
    // Indentation goes before the text and again after every newline, even a final one: "one\n"
    // ends with four spaces that no text follows. Empty text still gets its one indentation.
    const struct Case {
        const char* mText;
        const char* mWritten;
    } theCases[] = {
        {"one", "    one"},
        {"one\ntwo\nthree", "    one\n    two\n    three"},
        {"one\n", "    one\n    "},
        {"\n\n", "    \n    \n    "},
        {"", "    "},
    };
    M1FIndenter theIndenter;
    ++theIndenter;
    for (const Case& theCase : theCases) {
        // The block takes over the created string reference and releases it, so the test does not.
        M1FBlockIndenter theBlock(&theIndenter,
                                  CFStringCreateWithCString(nullptr, theCase.mText, kCFStringEncodingUTF8));
        std::ostringstream theStream;
        theStream << theBlock;
        EXPECT_EQ(theStream.str(), theCase.mWritten) << '"' << theCase.mText << '"';
    }
}

TEST(M1FBlockIndenterTest, StepsTheIndenterItRefersTo)
{
    M1FIndenter theIndenter;
    M1FBlockIndenter theBlock(&theIndenter, CFStringCreateWithCString(nullptr, "a\nb", kCFStringEncodingUTF8));
    // The block keeps no level of its own. Its steps move theIndenter from 0 to 4 to 8, and the
    // later outdent to 4, which is the indentation both lines get.
    ++theBlock;
    ++theBlock;
    EXPECT_EQ(theIndenter.GetLength(), 8u);
    --theBlock;
    std::ostringstream theStream;
    theStream << theBlock;
    EXPECT_EQ(theStream.str(), "    a\n    b");
}

TEST(M1FBlockIndenterTest, ReleasesItsTextAndToleratesNulls)
{
    CFStringRef theText = CFStringCreateWithCString(nullptr, "kept", kCFStringEncodingUTF8);
    // The extra reference keeps the string alive after the block is gone, so its count can still
    // be read: 2 while the block lives, 1 once it has released its own.
    CFRetain(theText);
    {
        M1FBlockIndenter theBlock(nullptr, theText);
        ++theBlock;  // no indenter: nothing to step
        std::ostringstream theStream;
        theStream << theBlock;
        EXPECT_EQ(theStream.str(), "kept");
        EXPECT_EQ(CFGetRetainCount(theText), 2);
    }
    EXPECT_EQ(CFGetRetainCount(theText), 1);
    CFRelease(theText);

    M1FIndenter theIndenter;
    // With no text there is nothing to write, and the destructor has nothing to release.
    M1FBlockIndenter theEmpty(&theIndenter, nullptr);
    std::ostringstream theStream;
    theStream << theEmpty;
    EXPECT_EQ(theStream.str(), "");
}

}  // namespace
