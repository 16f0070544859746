// The command bodies of desktop_status, restore_session and gateway_request.

#include <string>

#include "service_fixture.hpp"
#include "session/commands.hpp"
#include "trusted_origin.hpp"

namespace tamzo::session::testing {
namespace {

using CommandsTest = ServiceTest;

// A refusal is written as a one-field object, so answers and refusals can be compared as plain
// strings.
std::string refusal(const BridgeError& error) { return json::write(json::Json{{"code", std::string(error.code())}}); }

std::string text(const Result<json::OrderedJson>& answer) {
  return answer ? json::write(*answer) : refusal(answer.error());
}

std::string text(const Result<std::string>& answer) { return answer ? *answer : refusal(answer.error()); }

TEST_F(CommandsTest, WithoutAServiceOnlyTheLocalAnswerAndTheStatusWork) {
  // A SessionOutcome that holds an error stands for a start with no service.
  const SessionOutcome kept = BridgeError{"gateway_configuration_invalid"};
  // The status still answers, reporting no gateway and null realm and session.
  EXPECT_EQ(text(run(desktop_status(kept))), R"({"gateway_configured":false,"realm":null,"session":null})");
  EXPECT_EQ(text(run(restore_session(kept))), R"({"code":"gateway_configuration_invalid"})");
  EXPECT_EQ(text(run(gateway_request(kept, request_of({{"operation", "health"}})))),
            R"({"code":"gateway_configuration_invalid"})");
  // registration_offer is answered locally, so it works even without a service.
  auto offer = run(gateway_request(kept, request_of({{"operation", "registration_offer"}})));
  ASSERT_TRUE(offer);
  const auto page = json::parse<json::OrderedJson>(*offer);
  ASSERT_TRUE(page);
  // OrderedJson keeps the written key order, so begin() checks that status is the first key.
  EXPECT_EQ(page->begin().key(), "status");
  EXPECT_EQ((*page)["status"], 200);
  EXPECT_EQ((*page)["body"]["version"], "registration-liability-rf-2026-05-04-v1");
}

TEST_F(CommandsTest, RegistrationOfferCarryingABodyIsRefusedWithOrWithoutAService) {
  // A registration_offer request that carries a body is invalid, even an empty one.
  const auto request = json::Json{{"operation", "registration_offer"}, {"body", json::Json::object()}};
  // The same refusal comes back from a live service and from a failed start.
  for (SessionOutcome outcome : {SessionOutcome{service_}, SessionOutcome{BridgeError{"realm_already_open"}}}) {
    EXPECT_EQ(text(run(gateway_request(outcome, request_of(request)))), R"({"code":"invalid_request"})");
  }
}

TEST_F(CommandsTest, SecondInstanceOfTheProfileIsRealmAlreadyOpen) {
  // A second service is opened on the same profile directory while the fixture's service_ is still
  // open.
  auto origin = origin::parse_origin(gateway_->origin());
  ASSERT_TRUE(origin);
  auto transport = gateway::Transport::from_configuration(*origin, gateway_->ca_file());
  ASSERT_TRUE(transport);
  auto second = SessionService::open(std::move(*transport), profile_directory(), {keychain_});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code(), "realm_already_open");
  // The error from that second open is then used like any other failed start.
  const SessionOutcome kept = second.error();
  EXPECT_EQ(text(run(desktop_status(kept))), R"({"gateway_configured":false,"realm":null,"session":null})");
  EXPECT_EQ(text(run(restore_session(kept))), R"({"code":"realm_already_open"})");
}

TEST_F(CommandsTest, NoTokenEverReachesThePage) {
  SessionOutcome session = service_;
  std::vector<std::string> answers;
  // send records every answer, so the final loop can check all of them.
  auto send = [&](const json::Json& request) {
    answers.push_back(text(run(gateway_request(session, request_of(request)))));
    return answers.back();
  };
  EXPECT_EQ(text(run(desktop_status(session))),
            R"({"gateway_configured":true,"realm":")" + service_->realm() + R"(","session":null})");

  EXPECT_EQ(send({{"operation", "login"},
                  {"body", {{"identifier", alice}, {"password", alice_password}}},
                  {"remember", true}}),
            R"({"status":200,"body":{"account_id":"alice","persistence":"persistent"}})");
  answers.push_back(text(run(desktop_status(session))));
  EXPECT_EQ(answers.back(), R"({"gateway_configured":true,"realm":")" + service_->realm() +
                                R"(","session":{"account_id":"alice","persistence":"persistent"}})");
  send({{"operation", "profile_get"}});
  // The following profile_get runs after the gateway has revoked the access tokens it issued.
  auth_->revoke_access_tokens();
  send({{"operation", "profile_get"}});
  // A second login as another account, this time without remember.
  send({{"operation", "login"}, {"body", {{"identifier", bob}, {"password", bob_password}}}});
  answers.push_back(text(run(restore_session(session))));
  EXPECT_EQ(send({{"operation", "logout"}}), R"({"status":204,"body":null})");

  // The next start of the application restores a remembered session.
  ASSERT_TRUE(login(alice, alice_password, true));
  session = BridgeError{"gateway_configuration_invalid"};  // this run ends
  // A fresh service from open_service restores the session remembered by the login above.
  open_service();
  answers.push_back(text(run(restore_session(SessionOutcome{service_}))));
  EXPECT_EQ(answers.back(), R"({"gateway_configured":true,"realm":")" + service_->realm() +
                                R"(","session":{"account_id":"alice","persistence":"persistent"}})");

  // Every collected answer, refusals included, is searched for token field names and token text.
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer);
    EXPECT_EQ(answer.find("access_token"), std::string::npos);
    EXPECT_EQ(answer.find("refresh_token"), std::string::npos);
    EXPECT_EQ(answer.find("eyJ"), std::string::npos) << "no token text either";
  }
}

}  // namespace
}  // namespace tamzo::session::testing
