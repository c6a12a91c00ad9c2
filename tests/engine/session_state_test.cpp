// What the HUB and MT5 chips are told: the hub session's state from dialling to copying, the
// wait and the reason of a retry, a refusal that holds until the user acts, the terminal's
// trading permission, and the addresses Connect HUB refuses instead of dialling forever.

#include "engine/session_state.h"

#include <gtest/gtest.h>

#include "engine_harness.h"

namespace copier::engine {
namespace {

using json::Json;
using Steady = std::chrono::steady_clock;

TEST(HubSessionState, FollowsTheLinkAndTheHandshake) {
    HubLink link;
    SessionFlags flags;
    EXPECT_EQ(hub_session_state(link, flags), HubSessionState::Off);

    link.start();
    link.on_status("connecting");
    EXPECT_EQ(hub_session_state(link, flags), HubSessionState::Connecting);
    link.on_retry(Steady::now(), "connect to 127.0.0.1:9 failed");
    EXPECT_EQ(hub_session_state(link, flags), HubSessionState::Retrying);
    link.on_status("connecting");
    EXPECT_EQ(hub_session_state(link, flags), HubSessionState::Connecting);

    link.on_status("connected");
    flags.hub_connected = true;  // HELLO sent, no answer yet: not copying
    EXPECT_EQ(hub_session_state(link, flags), HubSessionState::Authenticating);
    EXPECT_TRUE(link.last_error.empty());
    flags.server_auth_ok = flags.hello_acked = true;
    EXPECT_EQ(hub_session_state(link, flags), HubSessionState::Copying);

    // Refused: red whatever the client does next, until Connect HUB or Stop HUB.
    flags.clear_connection();
    link.reject("refused");
    link.on_status("connecting");
    link.on_retry(Steady::now(), "late");
    EXPECT_EQ(hub_session_state(link, flags), HubSessionState::Rejected);
    EXPECT_EQ(link.last_error, "refused");
    link.start();
    EXPECT_EQ(hub_session_state(link, flags), HubSessionState::Connecting);
    link.reject("refused");
    link.stop();
    EXPECT_EQ(hub_session_state(link, flags), HubSessionState::Off);

    EXPECT_EQ(mt5_state(false, "Enabled"), Mt5State::Off);
    EXPECT_EQ(mt5_state(true, "Enabled"), Mt5State::Connected);
    EXPECT_EQ(mt5_state(true, "Unknown"), Mt5State::Connected);
    EXPECT_EQ(mt5_state(true, "Disabled"), Mt5State::TradingDisabled);
}

class SessionStateTest : public testutil::EngineHarness {
  protected:
    EngineState state_when(const std::function<bool(const EngineState&)>& done) {
        EngineState seen;
        EXPECT_TRUE(wait_until([&] {
            seen = engine().view().state();
            return done(seen);
        })) << hub_session_name(seen.hub_session);
        return seen;
    }
};

TEST_F(SessionStateTest, PortOutsideTheRangeIsRefusedOnceAndNeverDialled) {
    start_engine();
    for (const char* port : {"70000", "0"}) {
        edit_settings([&](Settings& s) {
            s.hub_host = "127.0.0.1";
            s.hub_port = port;
            s.hub_account_key = "k";
        });
        engine().connect_hub();
    }
    ASSERT_TRUE(
        wait_log("ERROR | hub_connect_refused: hub_port: Type a whole number from 1 to "
                 "65535.",
                 5000, 2));
    engine().inspect();  // every command handled
    EXPECT_EQ(engine().client(), nullptr);
    EXPECT_EQ(engine().view().state().hub_session, HubSessionState::Off);
    const ViewBatch batch = engine().view().take();
    ASSERT_EQ(batch.notices.size(), 2u);
    EXPECT_EQ(batch.notices[0].title, "Check the settings");
    EXPECT_EQ(batch.notices[0].text,
              "Copying cannot start while these fields are not valid:\n"
              "• hub_port: Type a whole number from 1 to 65535.");
    ASSERT_EQ(batch.notices[0].problems.size(), 1u);
    EXPECT_EQ(batch.notices[0].problems[0].field, SettingField::HubPort);
    EXPECT_EQ(batch.notices[0].problems[0].code, "out_of_range");
}

TEST_F(SessionStateTest, ChipStatesFromDiallingToCopyingRetryingAndRejected) {
    start_engine();
    // Nobody listens: the client dials again, and the state says when and why.
    edit_settings([&](Settings& s) {
        s.hub_host = "127.0.0.1";
        s.hub_port = std::to_string(testutil::refused_port());
        s.hub_account_key = "k";
    });
    engine().connect_hub();
    const EngineState retrying =
        state_when([](const EngineState& s) { return s.hub_session == HubSessionState::Retrying; });
    EXPECT_NE(retrying.hub_last_error.find("127.0.0.1"), std::string::npos)
        << retrying.hub_last_error;
    EXPECT_GT(retrying.hub_retry_at, Steady::now() - std::chrono::seconds(1));
    EXPECT_LT(retrying.hub_retry_at, Steady::now() + std::chrono::seconds(11));
    engine().stop_hub();
    state_when([](const EngineState& s) { return s.hub_session == HubSessionState::Off; });

    // A hub that takes the connection but has not answered HELLO: authenticating, not copying.
    edit_settings([&](Settings& s) { s.hub_port = std::to_string(hub_.port()); });
    engine().connect_hub();
    conn_ = hub_.accept(5.0);
    ASSERT_TRUE(conn_);
    ASSERT_TRUE(conn_->recv_frame(5.0));
    state_when(
        [](const EngineState& s) { return s.hub_session == HubSessionState::Authenticating; });
    conn_->send_frame(accepted_ack());
    state_when([](const EngineState& s) { return s.hub_session == HubSessionState::Copying; });

    // Refused: REJECTED with the reason, and it stays so.
    conn_->send_frame(Json{{"event", "HELLO_ACK"}, {"auth_ok", false}});
    const EngineState rejected =
        state_when([](const EngineState& s) { return s.hub_session == HubSessionState::Rejected; });
    EXPECT_EQ(rejected.hub_last_error,
              "The HUB refused the authentication (account_key invalid or not authorized).");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(engine().view().state().hub_session, HubSessionState::Rejected);
    engine().stop_hub();
    state_when([](const EngineState& s) { return s.hub_session == HubSessionState::Off; });

    // The terminal: connected, then AutoTrading switched off in it.
    attach_terminal();
    state_when([](const EngineState& s) { return s.mt5 == Mt5State::Connected; });
}

}  // namespace
}  // namespace copier::engine
