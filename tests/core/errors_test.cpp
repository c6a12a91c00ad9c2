/*
 * Checks the text made from a failure: a heading, the frames from the outermost call down to the
 * raise site, and a last line with kind and message. Two probe functions raise through a known
 * call chain, and trace_of formats what they throw. The other cases go through std::exception_ptr
 * and cover failures without a recorded stack, a thrown value that is no exception, and a null
 * pointer. The last test shows the stack staying with a failure that is held, rethrown and copied.
 */
#include "core/errors.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

// Named, exported and not inlined, so that the trace can show them.
namespace trace_probe {
[[gnu::noinline]] void raise_value_error() {
    throw copier::ValueError("bad length 7");
}
[[gnu::noinline]] void call_raiser() {
    raise_value_error();
    asm volatile("");  // keeps the call from becoming a tail jump
}
}  // namespace trace_probe

namespace copier {
namespace {

// Formats inside the handler, while `e` is still alive. If `fn` throws nothing the result is
// empty, which then fails the caller's first check.
std::string trace_of(void (*fn)()) {
    try {
        fn();
    } catch (const std::exception& e) {
        return format_trace(e);
    }
    return {};
}

TEST(ErrorTrace, NamesTheRaiseSiteOutermostFirstThenKindAndMessage) {
    const std::string trace = trace_of(trace_probe::call_raiser);

    EXPECT_TRUE(trace.starts_with("Traceback (most recent call last):\n")) << trace;
    // The leading line break makes sure that the kind starts a line of its own.
    EXPECT_TRUE(trace.ends_with("\nValueError: bad length 7")) << trace;
#ifdef _WIN32
    // Windows frames are module and offset: the names would need the debug information.
    EXPECT_NE(trace.find("  at errors_test.exe+0x"), std::string::npos) << trace;
#else
    const auto outer = trace.find("  at trace_probe::call_raiser()");
    const auto inner = trace.find("  at trace_probe::raise_value_error()");
    ASSERT_NE(outer, std::string::npos) << trace;
    ASSERT_NE(inner, std::string::npos) << trace;
    EXPECT_LT(outer, inner) << trace;
    // The innermost frame shown is where the failure was raised, not the failure's constructor.
    EXPECT_EQ(trace.find("Error::"), std::string::npos) << trace;
    // Cuts after the raising frame's line; any deeper frame would be left in front of the kind
    // line and fail the comparison.
    const auto last_frame_end = trace.find('\n', inner);
    EXPECT_EQ(trace.substr(last_frame_end + 1), "ValueError: bad length 7");
#endif
}

TEST(ErrorTrace, KindLineForEachFailureClass) {
    struct Case {
        std::exception_ptr failure;
        const char* last_line;
    };
    // Only the ending is compared, since these are not raised from a named probe. The last case
    // shows that an empty message also drops the colon.
    const Case cases[] = {
        {std::make_exception_ptr(Error("e")), "\nError: e"},
        {std::make_exception_ptr(ValueError("v")), "\nValueError: v"},
        {std::make_exception_ptr(ConnectionError("c")), "\nConnectionError: c"},
        {std::make_exception_ptr(TimeoutError("t")), "\nTimeoutError: t"},
        {std::make_exception_ptr(RuntimeError("r")), "\nRuntimeError: r"},
        {std::make_exception_ptr(RuntimeError("")), "\nRuntimeError"},
    };
    for (const auto& c : cases) {
        const std::string trace = format_trace(c.failure);
        EXPECT_TRUE(trace.ends_with(c.last_line)) << trace;
    }
}

TEST(ErrorTrace, ForeignFailuresSayTheRaiseSiteIsUnknown) {
    const std::string std_trace = format_trace(std::make_exception_ptr(std::out_of_range("idx 9")));
    EXPECT_EQ(std_trace,
              "Traceback (most recent call last):\n  (raise site not recorded)\n"
              "std::out_of_range: idx 9");

    // An int has neither a type derived from std::exception nor a message to quote.
    const std::string unknown = format_trace(std::make_exception_ptr(42));
    EXPECT_TRUE(unknown.starts_with("Traceback (most recent call last):\n")) << unknown;
    EXPECT_TRUE(unknown.ends_with("\nunknown exception")) << unknown;

    EXPECT_EQ(format_trace(std::exception_ptr{}), "(no failure)");
}

TEST(ErrorTrace, StackSurvivesCopiesOfTheFailure) {
    std::exception_ptr held;
    try {
        trace_probe::call_raiser();
    } catch (...) {
        // Keeps the exception object alive after this handler ends.
        held = std::current_exception();
    }
    try {
        std::rethrow_exception(held);
    } catch (const ValueError& e) {
        const ValueError copy = e;
        EXPECT_FALSE(copy.stack().empty());
        // A stack captured anew while copying would start in this test and differ from the
        // original's.
        EXPECT_EQ(copy.stack(), e.stack());
        EXPECT_EQ(format_trace(copy), format_trace(held));
    }
}

}  // namespace
}  // namespace copier
