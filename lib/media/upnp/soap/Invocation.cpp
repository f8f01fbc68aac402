/*
 * Holds the argument values of one call in a vector parallel to the action's argument list. Access
 * by name is turned into an index by findIndex, and writing walks both lists together. The action
 * is kept by pointer, so it must outlive the invocation, and its list must not grow meanwhile, or
 * writeArguments would index past the values.
 */
#include "lib/media/upnp/soap/Invocation.h"

#include "common/errors/Assert.h"
#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/soap/Function.h"
#include "lib/media/upnp/soap/Variable.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

Invocation::Invocation(const Function& action) : m_pAction(&action)
{
    for (const Function::Argument& argument : action.getArguments()) {
        m_Values.push_back(argument.relatedStateVariable != nullptr
                               ? argument.relatedStateVariable->getDefaultValue()
                               : std::string());
    }
}

std::string& Invocation::get(uint32_t index)
{
    // Callers must know the index is in range; set is the variant that reports a bad one. The
    // reference allows writing the value in place.
    QRN_ASSERT_FATAL(index < m_Values.size());
    return m_Values[index];
}

bool Invocation::set(uint32_t index, const std::string& value)
{
    if (index >= m_Values.size()) {
        return false;
    }
    m_Values[index] = value;
    return true;
}

bool Invocation::findIndex(const std::string& name, uint32_t& index) const
{
    const auto& arguments = m_pAction->getArguments();
    for (size_t i = 0; i < arguments.size(); ++i) {
        // Names match byte for byte, and the first of two equal names wins.
        if (arguments[i].name == name) {
            index = static_cast<uint32_t>(i);
            return true;
        }
    }
    return false;
}

std::string& Invocation::getByName(const std::string& name)
{
    uint32_t index = 0;
    bool found = findIndex(name, index);
    // Here a missing name is a programming error, whereas setByName returns false because names
    // from a peer may be unknown.
    QRN_ASSERT_FATAL(found);
    return m_Values[index];
}

bool Invocation::setByName(const std::string& name, const std::string& value)
{
    uint32_t index = 0;
    return findIndex(name, index) && set(index, value);
}

void Invocation::writeInArguments(std::ostream& out) const { writeArguments(out, false); }
void Invocation::writeOutArguments(std::ostream& out) const { writeArguments(out, true); }

void Invocation::writeArguments(std::ostream& out, bool outArguments) const
{
    const auto& arguments = m_pAction->getArguments();
    for (size_t i = 0; i < arguments.size(); ++i) {
        int32_t direction = arguments[i].direction;
        bool selected = outArguments ? (direction == Function::OutRetval || direction == Function::Out)
                                     : direction == Function::In;
        if (selected) {
            // Only the value is escaped; the name goes out as it is and must be a valid element
            // name.
            out << "   <" << arguments[i].name << ">" << escapeXmlText(m_Values[i]) << "</" << arguments[i].name << ">\n";
        }
    }
}

}}}}
