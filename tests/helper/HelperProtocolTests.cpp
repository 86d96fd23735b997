/*
 * Tests the helper's line-based JSON protocol against a real helper process started by the
 * HelperTest fixture. Each test opens connections with the fixture's connect(), sends
 * newline-terminated JSON, reads reply lines with readLine and checks with waitForClose whether
 * the helper ended the connection. The cases cover lines that must be refused, replies keeping
 * request order and ids, the 64 KiB line limit, the cap on open connections and the freeing of
 * slots, and the idle timeout set through helperOptions().
 */
#include <chrono>
#include <thread>

#include "HelperFixture.h"

using namespace tarvextest;

namespace
{
// The helper answers every refused line with exactly this text. The id is null even when the line
// carried a usable id, as MissingMethod and UnknownMethod show.
const std::string badRequest = R"({"id":null,"error":"bad request"})";

// One BadRequestTest parameter: name becomes the test-name suffix, and line is sent with a newline
// appended.
struct BadLine
{
    const char* name;
    std::string line;

    // googletest prints parameters through PrintTo, so failure output shows only the name and not
    // the line, which can be over 64 KiB.
    friend void PrintTo (const BadLine& c, std::ostream* os) { *os << c.name; }
};

std::vector<BadLine> badLines()
{
    // Every line must be refused as a whole. MethodCaseDiffers shows method names match
    // case-sensitively. LineOver64KiB is the head plus 65536 'a' plus two closing characters, so
    // it is longer than the accepted 65536-byte line in LineOfExactly64KiBIsARequest.
    return {
        { "MalformedJson", "{\"id\":1,\"method\":" },
        { "NotAnObject", "[1,2,3]" },
        { "EmptyObject", "{}" },
        { "EmptyLine", "" },
        { "MissingId", R"({"method":"ping"})" },
        { "NullId", R"({"id":null,"method":"ping"})" },
        { "FractionalId", R"({"id":1.5,"method":"ping"})" },
        { "MissingMethod", R"({"id":1})" },
        { "MethodNotAString", R"({"id":1,"method":3})" },
        { "UnknownMethod", R"({"id":1,"method":"runAsRoot","path":"/bin/sh"})" },
        { "MethodCaseDiffers", R"({"id":1,"method":"Ping"})" },
        { "PathNotAString", R"({"id":1,"method":"install","path":5})" },
        { "UserNotAString", R"({"id":1,"method":"fixFileOwnership","path":"/x","user":["root"]})" },
        { "InvalidUtf8", "{\"id\":1,\"method\":\"install\",\"path\":\"\xff\xfe\"}" },
        { "LineOver64KiB", R"({"id":1,"method":"install","path":")" + std::string (65536, 'a') + "\"}" },
    };
}
} // namespace

class BadRequestTest : public HelperTest, public ::testing::WithParamInterface<BadLine>
{
};

// The valid ping that follows in the same write shows the helper drops whatever was buffered after
// a bad line instead of answering it.
TEST_P (BadRequestTest, GetsBadRequestAndTheConnectionEnds)
{
    const auto client = connect();
    ASSERT_TRUE (client->send (GetParam().line + "\n" + R"({"id":2,"method":"ping"})" + "\n"));

    EXPECT_EQ (client->readLine(), badRequest);
    EXPECT_TRUE (client->waitForClose()) << "the ping after it is not answered";

    // A fresh connection still gets a ping answer, so one bad client ends only its own connection.
    EXPECT_EQ (connect()->request ({ { "id", 3 }, { "method", "ping" } }), nlohmann::json ({ { "id", 3 } }));
}

INSTANTIATE_TEST_SUITE_P (Lines, BadRequestTest, ::testing::ValuesIn (badLines()),
                          [] (const auto& info) { return std::string (info.param.name); });

using HelperProtocolTest = HelperTest;

// Ids are echoed unchanged, even a string id, and replies come back in request order.
TEST_F (HelperProtocolTest, RequestsOnOneConnectionAreAnsweredInOrderWithTheirIds)
{
    const auto client = connect();
    // The unknown "extra" key and the "path" that ping does not use are both ignored and do not
    // make the request bad.
    ASSERT_TRUE (client->send (R"({"id":1,"method":"ping"})"
                               "\n"
                               R"({"id":"two","method":"fixFileOwnership","path":""})"
                               "\n"
                               R"({"id":3,"method":"install","path":"/nonexistent.pkg","extra":true})"
                               "\n"
                               R"({"id":4,"method":"ping","path":null})"
                               "\n"));

    EXPECT_EQ (client->readLine(), R"({"id":1})");
    EXPECT_EQ (client->readLine(), R"({"id":"two","reply":"1; Invalid file path"})");
    EXPECT_EQ (client->readLine(), R"({"id":3,"reply":"1; Invalid certificate"})");
    EXPECT_EQ (client->readLine(), R"({"id":4})");
}

// The line's length is head.size() + (65536 - head.size() - 2) + 2 = 65536. The install reply
// shows the line was parsed and reached the package check.
TEST_F (HelperProtocolTest, LineOfExactly64KiBIsARequest)
{
    const std::string head = R"({"id":1,"method":"install","path":"/)";
    const std::string line = head + std::string (65536 - head.size() - 2, 'a') + "\"}";
    ASSERT_EQ (line.size(), 65536u);

    const auto client = connect();
    ASSERT_TRUE (client->send (line + "\n"));
    EXPECT_EQ (client->readLine(), R"({"id":1,"reply":"1; Invalid certificate"})");
}

// 200 KiB of spaces with no newline: the helper must refuse once its buffer passes the limit, not
// wait for a newline. The send result goes unchecked because the helper may close before
// everything is written.
TEST_F (HelperProtocolTest, EndlessLineWithoutNewlineIsCutOff)
{
    const auto client = connect();
    (void) client->send (std::string (200 * 1024, ' '));

    EXPECT_EQ (client->readLine(), badRequest);
    EXPECT_TRUE (client->waitForClose());
}

TEST_F (HelperProtocolTest, PingAnswersWithinASecondWhileManyConnectionsIdle)
{
    std::vector<std::unique_ptr<HelperClient>> idle;

    // 48 open connections, half of them holding a partial request that never ends.
    for (int i = 0; i < 48; ++i)
        idle.push_back (connect());

    // Half of them have sent half a request.
    for (std::size_t i = 0; i < idle.size(); i += 2)
        ASSERT_TRUE (idle[i]->send (R"({"id":1,"meth)"));

    const auto client = connect();
    ASSERT_TRUE (client->send (R"({"id":5,"method":"ping"})"
                               "\n"));
    // A reply within 1000 ms shows that idle and half-sent connections do not block other clients.
    EXPECT_EQ (client->readLine (1000), R"({"id":5})");
}

TEST_F (HelperProtocolTest, ConnectionsBeyondTheCapAreClosedAndSlotsAreFreedAgain)
{
    std::vector<std::unique_ptr<HelperClient>> held;

    // Fills 64 slots. Each slot counts only after a ping on it is answered.
    for (int i = 0; i < 64; ++i)
    {
        // The helper may not yet have seen the end of the connection that waited for its start.
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            held.push_back (connect());

            // A connection that is refused gets no reply, so the comparison fails. It is dropped
            // and tried again after 20 ms, up to 100 times.
            if (held.back()->request ({ { "id", i }, { "method", "ping" } }) == nlohmann::json ({ { "id", i } }))
                break;

            held.pop_back();
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        ASSERT_EQ (held.size(), (std::size_t) i + 1);
    }

    // The 65th connection is closed without an answer.
    const auto refused = connect();
    EXPECT_TRUE (refused->waitForClose());

    // Closing one held connection must free a slot. The loop polls for up to 30 s until a new ping
    // is served.
    held.pop_back();

    // The helper notices the closed connection; then a new one is served again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    bool served = false;

    while (!served && std::chrono::steady_clock::now() < deadline)
    {
        served = connect()->request ({ { "id", 99 }, { "method", "ping" } }) == nlohmann::json ({ { "id", 99 } });

        if (!served)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    EXPECT_TRUE (served);
}

class HelperIdleTest : public HelperTest
{
protected:
    // Runs the helper with a one-second idle timeout.
    HelperProcess::Options helperOptions() override
    {
        HelperProcess::Options options;
        options.idleTimeoutSeconds = 1;
        return options;
    }
};

TEST_F (HelperIdleTest, IdleConnectionsAreClosedEvenWhileTricklingBytes)
{
    const auto silent = connect();
    const auto trickling = connect();
    // The ping completes one request on trickling before the trickle begins.
    ASSERT_EQ (trickling->request ({ { "id", 1 }, { "method", "ping" } }), nlohmann::json ({ { "id", 1 } }));

    // A byte every 200 ms never completes a request: the deadline does not move.
    bool closed = false;

    // Up to 100 rounds of one space followed by a 200 ms wait, about 20 s in all. A single space
    // never completes a line, so closing must come from the idle deadline.
    for (int i = 0; i < 100 && !closed; ++i)
    {
        (void) trickling->send (" ");
        closed = trickling->waitForClose (200);
    }

    EXPECT_TRUE (closed);
    // silent never sent a byte and must also be closed within 20 s.
    EXPECT_TRUE (silent->waitForClose (20000));
}
