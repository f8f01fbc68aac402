/*
 * Holds the request machine's model as constant tables, which the inherited runtime reads through
 * the getters. A state id is a row number of the state table counted from 1, and each state's last
 * two columns pick its slice of the transition table, so moving a row in either table means
 * renumbering the other.
 */
#include "app/media/bluetooth/stm/RequestBaseStm.h"

namespace qrn { namespace halden2 { namespace media { namespace bluetooth { namespace stm {

using qrn::common::stm::State;
using qrn::common::stm::Transition;

const uint8_t RequestBaseStm::vVersionInformationOfConcreteStm[10] = {0x00, 0x00, 0x01, 0x41, 0xFF,
                                                                      0x88, 0x8B, 0xA2, 0x00, 0x00};

namespace {

// kind, parent, initial child, history default, history owner, history mode,
// entry, do, exit, initial action, history default action, first, count
const State vs[RequestBaseStm::STATE_COUNT] = {
    {0, 0, 3, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},  // top
    {0, 1, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 2},  // Answered
    {0, 1, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 2, 1},  // Idle
    {0, 1, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 3, 2},  // Requested
    {3, 1, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},  // unreached pseudo state
};

// source, target, internal, with history, event, guard, action, rank
const Transition vt[] = {
    {2, 3, 0, 0, RequestBaseStm::evTaken, nullptr, nullptr, 0},
    {2, 4, 0, 0, RequestBaseStm::evRerequest, nullptr, nullptr, 0},
    {3, 4, 0, 0, RequestBaseStm::evRequest, nullptr, nullptr, 0},
    {4, 4, 0, 0, RequestBaseStm::evRequest, nullptr, nullptr, 0},
    {4, 2, 0, 0, RequestBaseStm::evAnswer, nullptr, nullptr, 0},
};

}

RequestBaseStm::RequestBaseStm(qrn::common::stm::IDataPool* dataPool)
    : m_DataPool(dataPool), m_History(), m_ExitStack(), m_EntryStack()
{
    // Runs in the body, once the history and stack arrays are zeroed.
    reset();
}

void RequestBaseStm::handleError(qrn::common::stm::IDataPool*, qrn::common::stm::IEventParameter*) {}

const State* RequestBaseStm::getStateTable() { return vs; }

const Transition* RequestBaseStm::getTransitionTable() { return vt; }

bool RequestBaseStm::isValidParameter(qrn::common::stm::IEventParameter* parameter)
{
    // Null must pass, because RequestStm fires its events with a null parameter.
    return parameter == nullptr || dynamic_cast<Parameter*>(parameter) != nullptr;
}

bool RequestBaseStm::isValidDataPool(qrn::common::stm::IDataPool* dataPool)
{
    return dataPool == nullptr || dynamic_cast<Daten*>(dataPool) != nullptr;
}

}}}}}
