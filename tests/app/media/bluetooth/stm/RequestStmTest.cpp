// The generated request machine of the browser instances on the landed
// runtime: its constant answers and tables, and every event in every state.
#include <gtest/gtest.h>

#include <vector>

#include "app/media/bluetooth/stm/RequestStm.h"

namespace {

using namespace qrn::halden2::media::bluetooth::stm;

// Opens the model's constant answers.
class OpenStm : public RequestStm {
public:
    // Joins the machine's raw pointer and length into one vector, so a single comparison checks
    // both the size and the bytes. The range comes from two calls of getVersionInformation(),
    // which must return the same address.
    std::vector<uint8_t> version()
    {
        return std::vector<uint8_t>(getVersionInformation(), getVersionInformation() + getVersionInformationLength());
    }
    using RequestStm::getHistoryCount;
    using RequestStm::getInitialState;
    using RequestStm::getStackCapacity;
    using RequestStm::getStateCount;
    using RequestStm::getStateTable;
    using RequestStm::getTransitionTable;
    using RequestStm::isValidDataPool;
    using RequestStm::isValidParameter;
};

// A pool that shares only the interface with Daten; isValidDataPool() must refuse it by its actual
// type.
class OtherPool : public qrn::common::stm::IDataPool {};

TEST(RequestStm, ModelConstants)
{
    OpenStm stm;
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x00, 0x01, 0x41, 0xFF, 0x88, 0x8B, 0xA2, 0x00, 0x00}), stm.version());
    EXPECT_EQ(5, stm.getStateCount());
    EXPECT_EQ(1, stm.getInitialState());
    EXPECT_EQ(5, stm.getHistoryCount());
    EXPECT_EQ(2, stm.getStackCapacity());
    EXPECT_EQ(nullptr, stm.getDataPool());
    Daten pool;
    OtherPool other;
    Parameter parameter;
    // Null passes both checks, which fits the start(nullptr) and processEvent(event, nullptr)
    // calls of the tests below.
    EXPECT_TRUE(stm.isValidDataPool(nullptr));
    EXPECT_TRUE(stm.isValidDataPool(&pool));
    EXPECT_FALSE(stm.isValidDataPool(&other));
    EXPECT_TRUE(stm.isValidParameter(nullptr));
    EXPECT_TRUE(stm.isValidParameter(&parameter));
    EXPECT_EQ(nullptr, parameter.clone());
    // The pseudo state 5 is of kind 3 and unreached; 1 is the top with Idle first.
    EXPECT_EQ(3u, stm.getStateTable()[4].kind);
    // State ids count from 1 and table rows from 0, so state 1 is row 0 and state 5 is row 4. The
    // 3 here is a state id, not a row.
    EXPECT_EQ(3, stm.getStateTable()[0].initialChild);
}

TEST(RequestStm, StateZeroUntilStartThenIdle)
{
    RequestStm stm;
    EXPECT_EQ(0, stm.getCurrentState());
    stm.fireRequest();  // before start: the error handler, nothing else
    EXPECT_EQ(0, stm.getCurrentState());
    // Starting enters the top state and goes down to its initial child, so the machine rests in
    // Idle and not in state 1.
    ASSERT_TRUE(stm.start(nullptr));
    EXPECT_TRUE(stm.isIdle());
}

// Every event in every state: where the machine ends.
TEST(RequestStm, EveryEventInEveryState)
{
    using S = qrn::common::stm::StateId;
    struct Row {
        S from;
        qrn::common::stm::EventId event;
        S to;
    };
    const S idle = RequestBaseStm::Idle, requested = RequestBaseStm::Requested, answered = RequestBaseStm::Answered;
    const Row rows[] = {
        {idle, RequestBaseStm::evRequest, requested},
        {idle, RequestBaseStm::evAnswer, idle},
        {idle, RequestBaseStm::evTaken, idle},
        {idle, RequestBaseStm::evRerequest, idle},
        {requested, RequestBaseStm::evRequest, requested},
        {requested, RequestBaseStm::evAnswer, answered},
        {requested, RequestBaseStm::evTaken, requested},
        {requested, RequestBaseStm::evRerequest, requested},
        {answered, RequestBaseStm::evRequest, answered},
        {answered, RequestBaseStm::evAnswer, answered},
        {answered, RequestBaseStm::evTaken, idle},
        {answered, RequestBaseStm::evRerequest, requested},
    };
    for (const Row& r : rows) {
        // A fresh machine for each row keeps a wrong transition from spoiling the rows after it.
        RequestStm stm;
        stm.start(nullptr);
        // The start state is reached by real events: requested needs one request, while answered
        // passes both conditions and gets a request, then an answer.
        if (r.from != idle) {
            stm.fireRequest();
        }
        if (r.from == answered) {
            stm.fireAnswer();
        }
        // If the setup went wrong, the result of the tested event would mean nothing, so the whole
        // test ends here.
        ASSERT_EQ(r.from, stm.getCurrentState());
        stm.processEvent(r.event, nullptr);
        EXPECT_EQ(r.to, stm.getCurrentState()) << "from " << r.from << " event " << r.event;
    }
}

TEST(RequestStm, ResetAndStartReturnToIdleFromAnyState)
{
    RequestStm stm;
    stm.start(nullptr);
    stm.fireRequest();
    stm.fireAnswer();
    ASSERT_TRUE(stm.isAnswered());
    stm.reset();
    // A reset leads to state 0, as before the first start, and not to Idle; only the following
    // start() gets there.
    EXPECT_EQ(0, stm.getCurrentState());
    stm.start(nullptr);
    EXPECT_TRUE(stm.isIdle());
}

}  // namespace
