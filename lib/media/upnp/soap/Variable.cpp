/*
 * Holds a variable's text under a lock and writes its description element. getValue, setValue and
 * testAndClearChanged take the mutex that lockOf picks: the observer's if one is set, so that a
 * group of watched variables changes under one lock, or else one shared by the unwatched
 * variables. Name, type and range are accessed without a lock, so they must be settled before
 * threads share the variable.
 */
#include "lib/media/upnp/soap/Variable.h"

#include "common/errors/Assert.h"
#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/soap/Values.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

using qrn::common::system::Mutex;
using qrn::common::system::MutexGuard;

namespace {

// Guards every variable without an observer; never destroyed, so variables of
// objects with static lifetime stay usable while the process exits.
Mutex& variableMutex()
{
    static Mutex* mutex = new Mutex;
    return *mutex;
}

bool readRangePart(bool isSet, int32_t number, int32_t& value)
{
    // The setters raise the flags, so a starting value such as the 100 in m_Maximum is not taken
    // for a declared bound.
    if (isSet) {
        value = number;
    }
    return isSet;
}

}

Variable::Variable(const std::string& name, const std::string& dataType, bool sendEvents)
    : m_Name(name), m_DataType(dataType), m_SendEvents(sendEvents)
{
}

Variable::Variable(const char* name, const char* dataType, bool sendEvents)
    : m_Name(name), m_DataType(dataType), m_SendEvents(sendEvents)
{
}

bool Variable::getMinimum(int32_t& value) const { return readRangePart(m_HasMinimum, m_Minimum, value); }
bool Variable::getMaximum(int32_t& value) const { return readRangePart(m_HasMaximum, m_Maximum, value); }
bool Variable::getStep(int32_t& value) const { return readRangePart(m_HasStep, m_Step, value); }

Mutex& Variable::lockOf()
{
    return m_pObserver != nullptr ? m_pObserver->getMutex() : variableMutex();
}

std::string Variable::getValue()
{
    MutexGuard guard(lockOf());
    return m_Value;
}

void Variable::setValue(const std::string& value)
{
    MutexGuard guard(lockOf());
    // An equal text neither raises the changed flag nor reaches the observer.
    if (value == m_Value) {
        return;
    }
    m_Value = value;
    m_Changed = true;
    if (m_pObserver != nullptr) {
        m_pObserver->variableChanged(*this);
    }
}

bool Variable::testAndClearChanged()
{
    // Reading and clearing under one lock keeps a change made in between from being lost.
    MutexGuard guard(lockOf());
    bool changed = m_Changed;
    m_Changed = false;
    return changed;
}

void Variable::setObserver(VariableObserver* pObserver)
{
    // An observer must be removed with null before another is set. The call changes which mutex
    // lockOf picks and takes none itself, so no other thread may be using the value meanwhile.
    QRN_ASSERT_FATAL(m_pObserver == NULL || pObserver == NULL);
    m_pObserver = pObserver;
}

bool Variable::isRealStateVariable() const
{
    // "A_X" is an argument type, while the bare "A_" still counts as real.
    return m_Name.size() < 3 || m_Name.compare(0, 2, "A_") != 0;
}

std::string Variable::getDescription() const
{
    if (m_Hidden) {
        return std::string();
    }
    std::string text = std::string("  <stateVariable sendEvents=\"") + (m_SendEvents ? "yes" : "no") + "\">\n";
    text += "   <name>" + escapeXml(m_Name) + "</name>\n";
    text += "   <dataType>" + escapeXml(m_DataType) + "</dataType>\n";
    if (!m_AllowedValues.empty()) {
        text += "   <allowedValueList>\n";
        for (const auto& value : m_AllowedValues) {
            text += "    <allowedValue>" + escapeXml(value) + "</allowedValue>\n";
        }
        text += "   </allowedValueList>\n";
    }
    if (m_HasMinimum || m_HasMaximum || m_HasStep) {
        text += "   <allowedValueRange>\n";
        if (m_HasMinimum) {
            text += "    <minimum>" + i4ToString(m_Minimum) + "    </minimum>";
        }
        if (m_HasMaximum) {
            text += "    <maximum>" + i4ToString(m_Maximum) + "    </maximum>";
        }
        if (m_HasStep) {
            text += "    <step>" + i4ToString(m_Step) + "    </step>";
        }
        text += "   </allowedValueRange>\n";
    }
    text += "  </stateVariable>\n";
    return text;
}

}}}}
