// The reporting conventions: host-call failure lines, the maker's exception
// types, and the thread library's assertion reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Aggregates/POSIXThreadAssistant/Zent_PTA_Assert.h"
#include "support/CADebugMacros.h"
#include "support/Zent_LWE_BadAllocation.h"
#include "support/Zent_LWE_OSStatus.h"
#include "tests/support/Outcome.h"

namespace {

using testing::HasSubstr;

// The caller's text ends in a comma and a space; the function adds "Error: ", the decimal status
// and its four bytes as characters, highest byte first. 0x21686F67 is 560492391, and its bytes 21
// 68 6F 67 read "!hog".
TEST(CAPrintHostCallError, AppendsTheStatusAndItsFourCharacters)
{
    struct Case {
        OSStatus status;
        const char* expected;
    };
    const Case cases[] = {
        {OSStatus(0x21686F67),
         "PlugIn::Teardown: couldn't tell the HAL about a dead device, Error: 560492391 (!hog)\n"},
        {OSStatus(FourCC("who?")),
         "PlugIn::Teardown: couldn't tell the HAL about a dead device, Error: 2003332927 (who?)\n"},
    };
    for (const Case& c : cases) {
        TestSupport::CaptureStderr();
        CAPrintHostCallError("PlugIn::Teardown: couldn't tell the HAL about a dead device, ", c.status);
        EXPECT_EQ(TestSupport::GetCapturedStderr(), c.expected);
    }
}

TEST(CAPrintHostCallError, NegativeStatusPrintsSigned)
{
    TestSupport::CaptureStderr();
    CAPrintHostCallError("X::Y: failed, ", paramErr);
    const std::string line = TestSupport::GetCapturedStderr();
    // -50 is 0xFFFFFFCE, whose bytes aren't ASCII characters, so only the text up to the
    // parenthesis and the final newline are compared.
    EXPECT_THAT(line, testing::StartsWith("X::Y: failed, Error: -50 ("));
    EXPECT_EQ(line.back(), '\n');
}

// OutcomeOf collects both the status thrown and the text printed, so one call shows that the line
// was written and that the exception carries the same status.
TEST(CAThrowHostCallError, PrintsThenThrowsTheStatus)
{
    const TestSupport::Outcome outcome = TestSupport::OutcomeOf([] {
        CAThrowHostCallError("OrvelDevice::Initialize: couldn't tell the HAL about the streams, ",
                             OSStatus(FourCC("nope")));
    });
    EXPECT_EQ(outcome.mStatus, OSStatus(FourCC("nope"))) << "no throw";
    EXPECT_EQ(outcome.mMessage,
              "OrvelDevice::Initialize: couldn't tell the HAL about the streams, Error: 1852797029 (nope)\n");
}

// Zent::LWE::OSStatus is an exception class, distinct from the plain integer OSStatus used above,
// so a catch clause needs the qualified name.
TEST(ZentLWE, ExceptionsCarryTheirStatusOrNothing)
{
    try {
        throw Zent::LWE::OSStatus(-50);
    } catch (const Zent::LWE::OSStatus& e) {
        EXPECT_EQ(e.GetStatus(), -50);
    }
    EXPECT_THROW(throw Zent::LWE::BadAllocation(), Zent::LWE::BadAllocation);
}

TEST(ZentPTAAssert, ReportsTheExpressionWithTheThirdPartyPrefix)
{
    TestSupport::CaptureStderr();
    // Reporting returns to the caller instead of ending the process, so code after a failed
    // assertion keeps running. The path is printed as passed, without a file extension added.
    Zent::PTA::ReportFailedAssertion("result == 0", "Condition variable wait returned in error.",
                                     "Aggregates/POSIXThreadAssistant/Zent_PTA_Synchronizable", 109);
    EXPECT_EQ(TestSupport::GetCapturedStderr(),
              "DebugAssert: Third Party Client: result == 0, message: Condition variable wait returned in error., "
              "file Aggregates/POSIXThreadAssistant/Zent_PTA_Synchronizable, line 109, component '?*?*'\n");
}

// The macro turns its condition into text, so "result == 0" appears in the report without being
// passed as a string. A condition that holds writes nothing. One that fails is reported and
// execution goes on.
TEST(ZentPTAAssert, MacroReportsOnlyFailedChecksWithTheirOwnText)
{
    int result = 0;
    TestSupport::CaptureStderr();
    ZENT_PTA_ASSERT(result == 0, "not shown", "path", 1);
    EXPECT_EQ(TestSupport::GetCapturedStderr(), "");

    result = 22;
    TestSupport::CaptureStderr();
    ZENT_PTA_ASSERT(result == 0, "shown", "path", 2);
    EXPECT_THAT(TestSupport::GetCapturedStderr(), HasSubstr("Third Party Client: result == 0"));
}

}  // namespace
