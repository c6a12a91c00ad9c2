// Attaching, detaching, the account and terminal queries, the symbol list, availability, the
// choice of backend and the terminal lock.

#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "adapter_fixture.h"
#include "core/errors.h"
#include "mt5/sim_terminal.h"
#include "support/failure_text.h"
#include "support/temp_dir.h"

namespace copier::mt5 {
namespace {

using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

using testutil::failure_of;

// Each TEST_P body below runs once per backend named at the instantiation further down, so what it
// expects must hold for the direct and the Python backend alike. The base fixture supplies the
// fake library, install(), logger() and log_lines().
class Session : public BackendAdapterTest {};

// failure_of runs a callable and returns the text of what it threw, or "no failure", so one string
// comparison checks both that an operation threw and what it said.
TEST_P(Session, UnavailableLibraryFailsEveryOperationButShutdown) {
    // A null library makes the adapter act as if no backend could be loaded.
    set_terminal_library(nullptr);
    // The lambdas drop their results so that operations with different return types fit one
    // function type. The name serves only to tell the rows apart when one fails.
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"connect", [] { connect(); }},
        {"account_info", [] { account_info(); }},
        {"terminal_info", [] { terminal_info(); }},
        {"terminal_trade_allowed", [] { terminal_trade_allowed(); }},
        {"list_symbol_names", [] { list_symbol_names(); }},
        {"find_symbol_variants", [] { find_symbol_variants("EUR"); }},
        {"positions_snapshot", [] { positions_snapshot(); }},
        {"ensure_symbol", [] { ensure_symbol("EURUSD"); }},
        {"normalize_volume", [] { normalize_volume("EURUSD", 0.1); }},
        {"best_filling_modes", [] { best_filling_modes("EURUSD"); }},
        {"open_market", [] { open_market("EURUSD", "BUY", 0.1, 0, 0, 1); }},
        {"modify_sltp", [] { modify_sltp(1, 0, 0); }},
        {"set_break_even", [] { set_break_even(1); }},
        {"close_position", [] { close_position(1); }},
        {"partial_close", [] { partial_close(1, 0.1); }},
    };
    for (const auto& [name, op] : operations) {
        EXPECT_EQ(failure_of(op), UNAVAILABLE_MESSAGE) << name;
    }
    // Shutdown is the exception, so cleanup code can call it without knowing whether a library was
    // found.
    EXPECT_NO_THROW(shutdown());
    // A blank or absent search text is answered before the library is needed. The search for "EUR"
    // in the table above does need it and fails.
    EXPECT_TRUE(find_symbol_variants("   ").empty());
    EXPECT_TRUE(find_symbol_variants(std::nullopt).empty());
}

TEST_P(Session, ConnectWithoutPathInitializesPlainly) {
    EXPECT_TRUE(connect(logger(), std::nullopt, std::nullopt));
    // connect detaches before it attaches, so "shutdown" comes first even when nothing was
    // attached.
    EXPECT_THAT(fake->calls(), ElementsAre("shutdown", "initialize"));
    EXPECT_THAT(log_lines(), ElementsAre("INFO | MT5 initialize OK"));

    EXPECT_TRUE(connect(logger(), std::string(""), std::string("")));
    EXPECT_EQ(fake->count("initialize"), 2u);
}

TEST_P(Session, ConnectWithPathNamesTheTerminal) {
    const std::string path = "C:\\MT5 Terminal\\terminal64.exe";
    EXPECT_TRUE(connect(logger(), path));
    // The fake records the path as part of the call, which shows that the space and the
    // backslashes arrive unchanged.
    EXPECT_THAT(fake->calls(), ElementsAre("shutdown", "initialize(" + path + ")"));
    EXPECT_THAT(log_lines(), ElementsAre("INFO | MT5 initialize OK | terminal=" + path));
}

// A failed initialize is reported by the return value and one log line, not by an exception.
TEST_P(Session, FailedInitializeAnswersFalseAndStaysAsItIs) {
    fake->initialize_result = false;
    fake->error = "(-10003, 'IPC initialize failed')";
    EXPECT_FALSE(connect(logger(), std::nullopt, std::string("12345")));
    // last_error is read only to complete the log line. The expected login is never checked, since
    // there is no account_info call, and no second shutdown follows, unlike after a failed login
    // check.
    EXPECT_THAT(fake->calls(), ElementsAre("shutdown", "initialize", "last_error"));
    EXPECT_THAT(log_lines(),
                ElementsAre("ERROR | MT5 initialize FAILED: (-10003, 'IPC initialize failed')"));
}

TEST_P(Session, ConnectGoesOnWhenTheFirstDetachFails) {
    // The flag lives in the lambda, hence mutable. std::exchange returns the old value and stores
    // false, so the first shutdown throws and later ones pass. The test on the name comes first,
    // so other calls leave the flag alone.
    fake->on_call = [first = true](const std::string& call) mutable {
        if (call == "shutdown" && std::exchange(first, false)) {
            throw std::runtime_error("not attached");
        }
    };
    EXPECT_TRUE(connect());
    EXPECT_EQ(fake->count("initialize"), 1u);
}

// Both outcomes that would otherwise write a line, success and failure, are tried with a null
// logger.
TEST_P(Session, ConnectWithoutLoggerLogsNothing) {
    EXPECT_TRUE(connect(nullptr));
    fake->initialize_result = false;
    EXPECT_FALSE(connect(nullptr));
    EXPECT_TRUE(log_lines().empty());
}

// One row of the login check. The account's login is Json, so that a row can supply an integer, a
// float, a string or null.
struct LoginCase {
    std::string expected_login;
    Json account_login;
    std::string failure;  // empty: connect answers true
};

TEST_P(Session, ExpectedLoginIsCheckedAgainstTheAccount) {
    // Logins are compared as numbers: surrounding blanks, a sign and leading zeros do not matter,
    // and 12345.0 equals 12345. An account login that is the string "12345" does not match,
    // although the message shows the same digits. Messages print the parsed number, so "0012345"
    // appears as 12345, and null appears as None. The 23-digit login is beyond 64 bits and must
    // still be printed in full.
    const LoginCase cases[] = {
        {"12345", 12345, ""},
        {" 12345\t", 12345, ""},
        {"0012345", 12345, ""},
        {"+12345", 12345, ""},
        {"-0", 0, ""},
        {"12345", 12345.0, ""},
        {"12a", 12345, "Expected login must be numeric"},
        {"   ", 12345, "Expected login must be numeric"},
        {"1 2", 12345, "Expected login must be numeric"},
        {"12345", 999, "Connected MT5 login 999 does not match expected 12345"},
        {"0012345", 999, "Connected MT5 login 999 does not match expected 12345"},
        {"12345", "12345", "Connected MT5 login 12345 does not match expected 12345"},
        {"12345", nullptr, "Connected MT5 login None does not match expected 12345"},
        {"99999999999999999999999", 12345,
         "Connected MT5 login 12345 does not match expected 99999999999999999999999"},
    };
    for (const auto& c : cases) {
        // A new library for each row starts the call counts at zero, so the counts below belong to
        // this row alone.
        auto library = std::make_shared<testutil::FakeTerminalLibrary>();
        library->account = Json{{"login", c.account_login}};
        install(library);
        // The inner EXPECT_TRUE matters only when connect returns. When it throws, the text
        // becomes the outcome and the return value is never looked at.
        const std::string outcome =
            failure_of([&] { EXPECT_TRUE(connect(nullptr, std::nullopt, c.expected_login)); });
        EXPECT_EQ(outcome, c.failure.empty() ? "no failure" : c.failure) << c.expected_login;
        // The account is read before the login is parsed; a failed check detaches again.
        EXPECT_EQ(library->count("account_info"), 1u) << c.expected_login;
        // One shutdown is the detach before initialize. The second is the detach after a failed
        // check, which keeps the adapter from staying attached to the wrong account.
        EXPECT_EQ(library->count("shutdown"), c.failure.empty() ? 1u : 2u) << c.expected_login;
    }
}

TEST_P(Session, ExpectedLoginWithoutAccountRecordDetaches) {
    fake->account.reset();
    fake->error = "(-1, 'no account')";
    // The text says "after initialize", which tells this failure apart from that of a plain
    // account_info call.
    EXPECT_EQ(failure_of([] { connect(nullptr, std::nullopt, std::string("12345")); }),
              "account_info failed after initialize: (-1, 'no account')");
    // last_error is read before the detach, so the message describes the failed account_info and
    // not the shutdown.
    EXPECT_THAT(fake->calls(),
                ElementsAre("shutdown", "initialize", "account_info", "last_error", "shutdown"));
}

TEST_P(Session, AccountInfoAnswersTheRecordOrFails) {
    fake->account = Json{{"login", 7}, {"server", "S"}, {"balance", 10.5}};
    EXPECT_EQ(account_info(), *fake->account);
    fake->account.reset();
    EXPECT_EQ(failure_of([] { account_info(); }), "account_info failed: (-1, 'fake failure')");
    // An array is treated like a missing record: the same exception, completed with the text from
    // last_error.
    fake->account = Json::array({1, 2});  // not a record
    EXPECT_EQ(failure_of([] { account_info(); }), "account_info failed: (-1, 'fake failure')");
}

TEST_P(Session, TerminalInfoAndSymbolListAreEmptyWhenTheTerminalGivesNothing) {
    fake->terminal.reset();
    fake->symbols.reset();
    EXPECT_EQ(terminal_info(), Json::object());
    EXPECT_TRUE(list_symbol_names().empty());
    // For these two queries a missing answer is a normal, empty result. They do not ask for
    // last_error, whereas account_info throws and does.
    EXPECT_EQ(fake->count("last_error"), 0u);
}

TEST_P(Session, TerminalTradeAllowedFollowsTheFirstKeyPresent) {
    // The keys are tried in the order trade_allowed, trade_allowed_by_terminal, tradeapi_disabled,
    // and the last one counts inverted. The first key present decides even when it is null: a null
    // trade_allowed gives false although trade_allowed_by_terminal is true. With none of them
    // present, or no record at all, trading counts as allowed.
    const std::pair<std::optional<Json>, bool> cases[] = {
        {std::nullopt, true},
        {Json::object(), true},
        {Json{{"trade_allowed", true}}, true},
        {Json{{"trade_allowed", false}, {"tradeapi_disabled", false}}, false},
        {Json{{"trade_allowed", 1}}, true},
        {Json{{"trade_allowed", nullptr}, {"trade_allowed_by_terminal", true}}, false},
        {Json{{"trade_allowed_by_terminal", false}, {"tradeapi_disabled", false}}, false},
        {Json{{"tradeapi_disabled", true}}, false},
        {Json{{"tradeapi_disabled", false}}, true},
        {Json{{"connected", false}}, true},
    };
    for (const auto& [record, allowed] : cases) {
        fake->terminal = record;
        EXPECT_EQ(terminal_trade_allowed(), allowed)
            << (record ? json::text_form(*record) : "no record");
    }
}

TEST_P(Session, SymbolNamesKeepTheTerminalsOrder) {
    // Two of the six entries have no usable name, one being a record without that key and one not
    // a record. They are skipped without an error, which leaves four names.
    fake->symbols = std::vector<Json>{Json{{"name", "EURUSD"}},   Json{{"name", "EURUSD.m"}},
                                      Json{{"name", "GBPUSD"}},   Json{{"bid", 1.0}},
                                      Json{{"name", "XEURUSDX"}}, Json("not a record")};
    EXPECT_EQ(list_symbol_names(), (Strings{"EURUSD", "EURUSD.m", "GBPUSD", "XEURUSDX"}));
    // The search text is trimmed, its case is ignored and it may match anywhere in the name, so "
    // eurusd " also finds XEURUSDX.
    EXPECT_EQ(find_symbol_variants(" eurusd "), (Strings{"EURUSD", "EURUSD.m", "XEURUSDX"}));
    EXPECT_TRUE(find_symbol_variants("JPY").empty());
}

TEST_P(Session, PositionsSnapshotReadsEveryPosition) {
    fake->positions = std::vector<Json>{
        Json{{"ticket", 11},
             {"symbol", "EURUSD"},
             {"volume", 0.5},
             {"type", 0},
             {"price_open", 1.1},
             {"sl", 1.0},
             {"tp", 1.2},
             {"magic", 9},
             {"comment", "c"}},
        Json{{"ticket", 12}, {"symbol", "GBPUSD"}, {"volume", 1}, {"type", 1}, {"price_open", 1.3}},
    };
    const auto snapshot = positions_snapshot();
    ASSERT_EQ(snapshot.size(), 2u);
    EXPECT_EQ(snapshot.at(11), (PositionInfo{11, "EURUSD", 0.5, "BUY", 1.1, 1.0, 1.2, 9, "c"}));
    // Type 0 reads as BUY and 1 as SELL. This record has no sl, tp or magic, which become zero,
    // and its whole-number volume 1 is read as 1.0.
    EXPECT_EQ(snapshot.at(12), (PositionInfo{12, "GBPUSD", 1.0, "SELL", 1.3, 0.0, 0.0, 0, ""}));
    EXPECT_THAT(fake->calls(), ElementsAre("positions_get"));

    // Volume has no default. One position without it fails the whole snapshot, although tickets 11
    // and 12 are still valid, so a caller never gets a partial list.
    fake->positions->push_back(Json{{"ticket", 13}, {"symbol", "X"}, {"type", 0}});
    EXPECT_EQ(failure_of([] { positions_snapshot(); }), "position 13 has no valid volume");
    // An absent list is an error, so a failed query cannot be mistaken for an account without open
    // positions.
    fake->positions.reset();
    EXPECT_EQ(failure_of([] { positions_snapshot(); }),
              "positions_get failed: (-1, 'fake failure')");
}

TEST_P(Session, LibraryFailuresArriveAsOurOwnErrors) {
    // std::out_of_range is a std::logic_error. Catching RuntimeError below therefore shows that
    // the adapter changed the type and kept the text.
    fake->on_call = [](const std::string& call) {
        if (call == "account_info") throw std::out_of_range("library fault");
    };
    try {
        account_info();
        FAIL() << "no failure";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "library fault");
    }
    // The lock was released on the way out.
    EXPECT_NO_THROW(terminal_info());
}

// --- the terminal lock ---

// Whether another thread could take the terminal lock right now.
bool lock_is_free() {
    // The attempt has to come from another thread, because the caller may itself hold the lock and
    // its own try_lock would not answer the question. get() waits for the answer.
    return std::async(std::launch::async,
                      [] {
                          if (!terminal_lock().try_lock()) return false;
                          // The lock is given back at once, so the probe leaves its state as it
                          // was.
                          terminal_lock().unlock();
                          return true;
                      })
        .get();
}

// A log outlet that notes, for each record, whether the terminal lock was free.
class LockProbeSink : public spdlog::sinks::base_sink<std::mutex> {
  public:
    std::vector<bool> free_at_record;

  protected:
    // spdlog calls this on the thread that logs, while the adapter is still inside its logging
    // call. A lock held around that call would therefore be seen as taken.
    void sink_it_(const spdlog::details::log_msg&) override {
        free_at_record.push_back(lock_is_free());
    }
    void flush_() override {}
};

TEST_P(Session, LockIsHeldForEachLibraryCallAndNeverWhileLogging) {
    std::vector<std::string> free_calls;
    fake->on_call = [&](const std::string& call) {
        // The hook runs inside the library call, where the lock must be taken. Only violations are
        // collected.
        if (lock_is_free()) free_calls.push_back(call);
    };
    // The symbol is hidden, so the adapter has to select it first, which adds the symbol_select
    // log line counted below.
    fake->add_symbol(Json{{"name", "EURUSD"}, {"visible", false}, {"filling_mode", 1}}, 1.1, 1.2);
    // The first order is refused for its filling mode and the second succeeds, so the retry path
    // is covered too and writes the second OPEN line.
    fake->order_answers = {fake->result(10030, "Unsupported filling mode"),
                           fake->result(10009, "done", 5)};
    auto sink = std::make_shared<LockProbeSink>();
    auto probe = std::make_shared<logging::Logger>(std::make_shared<spdlog::logger>("probe", sink));

    connect(probe, std::string("C:\\t.exe"), std::string("12345"));
    open_market("EURUSD", "BUY", 0.1, 0, 0, 1, "", "", probe);

    // front() is evaluated only when the expectation fails, and then the vector is not empty.
    EXPECT_TRUE(free_calls.empty()) << free_calls.front();
    // A lower bound on the calls, so that the check above cannot pass merely because little was
    // called.
    EXPECT_GE(fake->calls().size(), 10u);
    ASSERT_EQ(sink->free_at_record.size(), 4u);  // initialize, symbol_select, two OPEN lines
    for (bool free : sink->free_at_record) EXPECT_TRUE(free);
    EXPECT_TRUE(lock_is_free());
}

INSTANTIATE_TEST_SUITE_P(Backends, Session, ::testing::Values(Backend::direct, Backend::python),
                         backend_name);

// --- choosing the backend ---

class BackendChoice : public ::testing::Test {
  protected:
    // The choice of backend is remembered between calls, so it is forgotten before and after each
    // test. The environment members are built before SetUp runs and destroyed after TearDown.
    void SetUp() override { reset_terminal_backend(); }
    void TearDown() override { reset_terminal_backend(); }
    testutil::TempDir dir;
    testutil::ScopedEnv backend{"MT5_BACKEND", nullptr};
    testutil::ScopedEnv config{"MT5_SIM_CONFIG", nullptr};
};

TEST_F(BackendChoice, UnknownBackendIsUnavailable) {
    // Names are case-sensitive: "SIM" is unknown, while "sim" in the next test is accepted.
    testutil::setenv_utf8("MT5_BACKEND", "SIM");
    EXPECT_EQ(failure_of([] { connect(); }), UNAVAILABLE_MESSAGE);
    EXPECT_NO_THROW(shutdown());
}

TEST_F(BackendChoice, SimBackendIsSettledOnceFromTheEnvironment) {
    testutil::setenv_utf8("MT5_BACKEND", "sim");
    EXPECT_TRUE(connect());
    EXPECT_EQ(account_info()["login"], SimTerminal::default_config()["account"]["login"]);
    // Changing the environment later changes nothing: the choice is made once.
    testutil::setenv_utf8("MT5_BACKEND", nullptr);
    EXPECT_NO_THROW(account_info());
}

TEST_F(BackendChoice, SimConfigFileReplacesTheDefaults) {
    const auto path = (dir / "sim.json").string();
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // connect reads it.
    std::ofstream(path) << R"({"account": {"login": 4242}, "symbols": [{"name": "X"}]})";
    testutil::setenv_utf8("MT5_BACKEND", "sim");
    testutil::setenv_utf8("MT5_SIM_CONFIG", path.c_str());
    EXPECT_TRUE(connect());
    // The account holds the login and nothing else: the file replaces the default configuration
    // and is not merged into it.
    EXPECT_EQ(account_info(), (Json{{"login", 4242}}));
    EXPECT_EQ(list_symbol_names(), Strings{"X"});
}

TEST_F(BackendChoice, UnusableSimConfigMakesTheBackendUnavailable) {
    // Three ways to fail: JSON that breaks off, valid JSON whose symbols are an object and not a
    // list, and a file that is never created.
    const auto broken = (dir / "broken.json").string();
    std::ofstream(broken) << "{\"account\": ";
    const auto wrong = (dir / "wrong.json").string();
    std::ofstream(wrong) << R"({"symbols": {"name": "X"}})";
    const auto missing = (dir / "missing.json").string();

    testutil::setenv_utf8("MT5_BACKEND", "sim");
    for (const auto& [path, reason] :
         {std::pair{broken, ""}, std::pair{wrong, "symbols"}, std::pair{missing, "cannot open"}}) {
        testutil::setenv_utf8("MT5_SIM_CONFIG", path.c_str());
        // Makes the adapter choose again, now with the path of this pass.
        reset_terminal_backend();
        const std::string failure = failure_of([] { connect(); });
        // rfind with position 0 can match only at the start, so this checks that the message
        // begins with the given path.
        EXPECT_EQ(failure.rfind("MT5 simulator config " + path + ": ", 0), 0u) << failure;
        EXPECT_NE(failure.find(reason), std::string::npos) << failure;
        EXPECT_NO_THROW(shutdown());
    }
}

}  // namespace
}  // namespace copier::mt5
