// The Python bridge over the stand-in package: answers with their exact types, None and
// last_error, request types, Python exceptions, constants, and two threads calling at once.

#include "mt5/python_terminal.h"

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/errors.h"
#include "mt5/mt5_adapter.h"
#include "support/failure_text.h"
#include "support/python_relay_terminal.h"

namespace copier::mt5 {
namespace {

// These tests talk to the bridge object directly, below the adapter. Those that also need the
// adapter install the same object with set_terminal_library, which is why TearDown resets the
// backend.
class PythonBridge : public ::testing::Test {
  protected:
    void SetUp() override { python = testutil::use_standin_package(); }
    void TearDown() override { reset_terminal_backend(); }

    // Sets what the named package function answers. A null answer reaches the bridge as Python's
    // None, and error is what last_error then reports.
    void script(const char* function, const Json& answer, const Json& error = nullptr) {
        python->call("_script", Json::array({function, answer, error}));
    }
    // Makes the named function raise a Python exception of the given kind. It takes effect once:
    // the next call of that function works normally again.
    void script_raise(const char* function, const char* kind, const char* text) {
        python->call("_script_raise", Json::array({function, kind, text}));
    }
    // The Python type names of the fields in the last request the package received.
    Json received_types() { return python->call("_requests")->back()["types"]; }

    std::shared_ptr<PythonTerminal> python;
};

using testutil::failure_of;

TEST_F(PythonBridge, RecordsComeBackWithTheirExactTypesAndOrder) {
    // The record covers the cases in which a type could be lost: a float with a whole value, a
    // bool, null, a negative number, nested values and the largest unsigned 64-bit integer. The
    // name is split into two literals because the "de" after \xa4 would otherwise be read as more
    // hex digits.
    const Json record{{"login", 5012345},
                      {"balance", 10000.0},
                      {"whole", 2.0},
                      {"name",
                       "Tr\xc3\xa4"
                       "der 'x'"},
                      {"trade_allowed", true},
                      {"nothing", nullptr},
                      {"big", 18446744073709551615ull},
                      {"negative", -5},
                      {"list", {1, 2.5, "x"}},
                      {"nested", {{"retcode", 10009}, {"comment", "ok"}}}};
    script("account_info", record);
    const auto answer = python->account_info();
    ASSERT_TRUE(answer);
    // The texts are compared because == on Json treats 2 and 2.0 as equal. The text also shows the
    // order of the keys.
    EXPECT_EQ(answer->dump(), record.dump());
    EXPECT_TRUE((*answer)["whole"].is_number_float());
    EXPECT_TRUE((*answer)["login"].is_number_integer());
    EXPECT_TRUE((*answer)["big"].is_number_unsigned());

    // The package's own records: a trade result carries its request as a nested record.
    ASSERT_TRUE(python->initialize(std::nullopt));
    const auto result = python->order_send(Json{{"action", 1},
                                                {"symbol", "EURUSD"},
                                                {"volume", 0.1},
                                                {"type", 0},
                                                {"price", 1.0852},
                                                {"type_filling", 1}});
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["retcode"], 10009);
    EXPECT_EQ((*result)["request"]["symbol"], "EURUSD");
    EXPECT_TRUE((*result)["request"]["volume"].is_number_float());
    // The order number from the result also serves as the ticket of the position it opened.
    const auto positions = python->positions_get((*result)["order"].get<std::uint64_t>());
    ASSERT_TRUE(positions);
    ASSERT_EQ(positions->size(), 1u);
    EXPECT_EQ((*positions)[0]["volume"], 0.1);
    // An unknown ticket gives an empty list, not an absent one. Absence is kept for a failed
    // query.
    EXPECT_EQ(python->positions_get(999)->size(), 0u);
}

TEST_F(PythonBridge, NoneIsAbsentAndLastErrorIsPythonsTextOfTheTuple) {
    // Nothing has been initialized yet, so the package answers None, which the bridge turns into
    // an empty optional.
    EXPECT_FALSE(python->account_info());
    EXPECT_FALSE(python->positions_get(std::nullopt));
    EXPECT_EQ(python->last_error(), "(-10004, 'No IPC connection')");

    // The text follows Python's quoting: single quotes normally, even around double quotes, but
    // double quotes when the message contains an apostrophe, as in "it's".
    const std::pair<Json, std::string> errors[] = {
        {Json::array({-2, "Invalid \"volume\" argument"}), "(-2, 'Invalid \"volume\" argument')"},
        {Json::array({1, "it's"}), "(1, \"it's\")"},
    };
    for (const auto& [error, text] : errors) {
        script("symbol_info", nullptr, error);
        EXPECT_FALSE(python->symbol_info("EURUSD"));
        EXPECT_EQ(python->last_error(), text);
    }
}

TEST_F(PythonBridge, RequestsCarryTheTypesThePackageDocuments) {
    ASSERT_TRUE(python->initialize(std::nullopt));
    // Whole numbers where floats belong, and a float where an int belongs.
    const Json request{{"action", 1},
                       {"symbol", "EURUSD"},
                       {"volume", 1},
                       {"type", 0},
                       {"price", 1},
                       {"sl", 0},
                       {"tp", 2.0},
                       {"deviation", 50},
                       {"magic", 77},
                       {"comment", "c"},
                       {"type_time", 0},
                       {"type_filling", 1.0},
                       {"position", 18446744073709551615ull}};
    // The bridge converts by field name, not by the type it was given: volume 1 is sent as a float
    // and type_filling 1.0 as an int. The position is too large for a signed 64-bit integer and
    // must still arrive as an int.
    python->order_send(request);
    EXPECT_EQ(received_types(), (Json{{"action", "int"},
                                      {"symbol", "str"},
                                      {"volume", "float"},
                                      {"type", "int"},
                                      {"price", "float"},
                                      {"sl", "float"},
                                      {"tp", "float"},
                                      {"deviation", "int"},
                                      {"magic", "int"},
                                      {"comment", "str"},
                                      {"type_time", "int"},
                                      {"type_filling", "int"},
                                      {"position", "int"}}));

    // The package refuses an int volume: no result, and last_error says why.
    EXPECT_FALSE(python->call("order_send", Json::array({{{"action", 1}, {"volume", 1}}})));
    // call() passes its arguments on as they are, so the int volume reaches the package here,
    // while order_send above had converted it.
    EXPECT_EQ(python->last_error(), "(-2, 'Invalid \"volume\" argument')");
}

TEST_F(PythonBridge, APythonExceptionFailsThatOperationOnly) {
    ASSERT_TRUE(python->initialize(std::nullopt));
    // One entry for each operation that can throw. last_error is left out because it reports its
    // own failure differently, as checked below.
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"initialize", [&] { python->initialize(std::string("C:\\terminal64.exe")); }},
        {"shutdown", [&] { python->shutdown(); }},
        {"account_info", [&] { python->account_info(); }},
        {"terminal_info", [&] { python->terminal_info(); }},
        {"symbols_get", [&] { python->symbols_get(); }},
        {"symbol_info", [&] { python->symbol_info("EURUSD"); }},
        {"symbol_select", [&] { python->symbol_select("EURUSD", true); }},
        {"symbol_info_tick", [&] { python->symbol_info_tick("EURUSD"); }},
        {"positions_get", [&] { python->positions_get(7); }},
        {"order_send",
         [&] {
             python->order_send(Json{{"action", 1}});
         }},
    };
    for (const auto& [name, op] : operations) {
        script_raise(name, "TypeError", "bad argument");
        // The text has the form function, exception type, message, so a log line shows which call
        // failed.
        EXPECT_EQ(failure_of<std::exception>(op), std::string(name) + ": TypeError: bad argument");
    }
    // Describing a failure never fails in turn.
    script_raise("last_error", "ValueError", "no description");
    // The failure comes back as the returned text. Throwing here would hide the error that was
    // being described.
    EXPECT_EQ(python->last_error(), "last_error: ValueError: no description");

    // The interpreter stays usable, and through the adapter the failure is a RuntimeError.
    ASSERT_TRUE(python->initialize(std::nullopt));
    EXPECT_EQ((*python->account_info())["login"], 5012345);
    // From here on the adapter uses this same bridge object, so exceptions scripted on it come up
    // through the adapter.
    set_terminal_library(python);
    script_raise("account_info", "KeyError", "login");
    // Python shows the key of a KeyError in quotes, hence 'login' here and no quotes in the
    // TypeError texts above.
    EXPECT_EQ(failure_of<std::exception>([] { mt5::account_info(); }),
              "account_info: KeyError: 'login'");
    EXPECT_EQ(mt5::account_info()["login"], 5012345);
}

TEST_F(PythonBridge, ConstantsAreReadFromTheModule) {
    // A default-constructed LibraryConstants holds the documented values, against which those read
    // from the module are compared.
    const LibraryConstants documented;
    const LibraryConstants& c = python->constants();
    EXPECT_EQ(c.TRADE_ACTION_DEAL, documented.TRADE_ACTION_DEAL);
    EXPECT_EQ(c.TRADE_ACTION_SLTP, documented.TRADE_ACTION_SLTP);
    EXPECT_EQ(c.ORDER_FILLING_RETURN, documented.ORDER_FILLING_RETURN);
    EXPECT_EQ(c.TRADE_RETCODE_DONE_PARTIAL, documented.TRADE_RETCODE_DONE_PARTIAL);

    const auto without_fillings = PythonTerminal::load("standin_without_fillings");
    // The filling constants are optional: a package without them still loads and the fields stay
    // empty.
    EXPECT_FALSE(without_fillings->constants().ORDER_FILLING_FOK);
    EXPECT_FALSE(without_fillings->constants().ORDER_FILLING_IOC);
    EXPECT_FALSE(without_fillings->constants().ORDER_FILLING_RETURN);
    EXPECT_EQ(without_fillings->constants().TRADE_RETCODE_DONE, 10009);

    // TRADE_ACTION_DEAL is required, so loading fails at once and names the constant, not later
    // when an order is sent.
    EXPECT_EQ(failure_of<std::exception>([] { PythonTerminal::load("standin_without_deal"); }),
              "standin_without_deal has no integer constant TRADE_ACTION_DEAL");
    EXPECT_EQ(failure_of<std::exception>([] { PythonTerminal::load("NoSuchTerminalPackage"); }),
              "import NoSuchTerminalPackage failed: ModuleNotFoundError: No module named "
              "'NoSuchTerminalPackage' (Python " +
                  python->runtime().version + " at " + python->runtime().executable + ")");
    EXPECT_EQ(python->package_version(), "5.0.4803");
}

// The terminal worker trades while the UI thread asks about AutoTrading and positions: the
// adapter's lock serializes the calls, and each takes and releases the interpreter's lock.
TEST_F(PythonBridge, WorkerAndUiThreadCallAtOnce) {
    set_terminal_library(python);
    ASSERT_TRUE(connect());
    // Written by the worker and read by the UI thread, so it has to be atomic.
    std::atomic<bool> done{false};
    std::atomic<int> ui_calls{0};
    // A plain string is enough: only the UI thread writes it, and it is read after join().
    std::string ui_failure;
    std::thread ui([&] {
        try {
            while (!done) {
                EXPECT_TRUE(terminal_trade_allowed());
                positions_snapshot();
                ++ui_calls;
            }
        } catch (const std::exception& e) {
            // An exception that left the thread function would end the whole process, so its text
            // is kept and compared after the join.
            ui_failure = e.what();
        }
    });
    std::string worker_failure;
    std::thread worker([&] {
        try {
            // Each round opens a position, modifies it and closes it, so after 50 rounds none may
            // be left.
            for (int i = 0; i < 50; ++i) {
                const std::uint64_t ticket = open_market("EURUSD", "BUY", 0.1, 0, 0, 7);
                modify_sltp(ticket, 1.0, 1.2);
                close_position(ticket);
            }
        } catch (const std::exception& e) {
            worker_failure = e.what();
        }
        // Placed after the try block so that it is also reached when a trade fails. Otherwise the
        // UI loop would never end and ui.join() would wait forever.
        done = true;
    });
    worker.join();
    ui.join();
    EXPECT_EQ(worker_failure, "");
    EXPECT_EQ(ui_failure, "");
    // Shows that the UI thread finished at least one pass, so the two threads really were both
    // calling.
    EXPECT_GT(ui_calls.load(), 0);
    EXPECT_TRUE(positions_snapshot().empty());
}

}  // namespace
}  // namespace copier::mt5
