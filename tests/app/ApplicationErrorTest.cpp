/*
 * Tests the start-up error text, the error kind name and the recorded throw site. The text cases
 * show the layout. A header line names the kind, the module and the offset. The message follows,
 * with a full stop added unless it already ends in one, and every line ends in CR LF.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "app/ApplicationError.h"
#include "core/Error.h"

namespace {

TEST(ApplicationErrorTest, TextFollowsTheBoxLayoutAndFullStopRule) {
    // 0x1A2B3 prints as eight uppercase hex digits, 0001A2B3.
    const km::ErrorOrigin origin{"keepmere", 0x1A2B3};
    const struct {
        const char* message;
        const char* expected;
    } cases[] = {
        {"Disk full", "Exception km::Error in module keepmere at 0001A2B3.\r\nDisk full.\r\n"},
        {"Disk full.", "Exception km::Error in module keepmere at 0001A2B3.\r\nDisk full.\r\n"},
        {"", "Exception km::Error in module keepmere at 0001A2B3.\r\n\r\n"},
        // Unlike the handler report, any last character but "." gets one.
        {"Stopped!", "Exception km::Error in module keepmere at 0001A2B3.\r\nStopped!.\r\n"},
        {"Really?", "Exception km::Error in module keepmere at 0001A2B3.\r\nReally?.\r\n"},
    };
    // An empty message gets no full stop, leaving an empty second line.
    for (const auto& c : cases)
        EXPECT_EQ(km::applicationErrorText("km::Error", origin, c.message), c.expected)
            << c.message;
}

TEST(ApplicationErrorTest, KindIsTheDemangledClassName) {
    EXPECT_EQ(km::errorKindName(km::SystemError("x", 2)), "km::SystemError");
    EXPECT_EQ(km::errorKindName(std::runtime_error("x")), "std::runtime_error");
}

// noinline keeps the throw inside its own function, so the offset can be bounded by that
// function's address.
[[gnu::noinline]] void throwFromHere() { throw km::Error("from here"); }

TEST(ApplicationErrorTest, OriginIsTheThrowSiteInThisProgramFile) {
    km::ErrorOrigin origin;
    try {
        throwFromHere();
    } catch (const km::Error&) {
        origin = km::currentErrorOrigin();
    }
    EXPECT_EQ(origin.module, "ApplicationErrorTest");
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&throwFromHere), &info), 0);
    // start is the function's distance from the load base of the file that dladdr found; the
    // origin must fall within the 256 bytes after it.
    const auto start = static_cast<unsigned long>(reinterpret_cast<const char*>(&throwFromHere) -
                                                  static_cast<const char*>(info.dli_fbase));
    EXPECT_GE(origin.offset, start);
    EXPECT_LT(origin.offset, start + 256) << "the offset should point into the throwing function";
}

}  // namespace
