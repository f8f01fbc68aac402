/*
 * Keeps an action's arguments in call order and renders the action as XML for the service
 * description. An argument's position in the list is its index both for getArgument and for the
 * values of an Invocation, which sizes its values from the list when it is constructed, so all
 * arguments must be added before that.
 */
#include "lib/media/upnp/soap/Function.h"

#include "lib/media/upnp/TextUtils.h"
#include "lib/media/upnp/soap/Variable.h"

namespace qrn { namespace media { namespace upnp { namespace soap {

Function* Function::addArgument(const std::string& name, Variable* relatedStateVariable, int32_t direction)
{
    m_Arguments.push_back(Argument{name, relatedStateVariable, direction});
    return this;
}

bool Function::getArgument(uint32_t index, std::string& name, Variable*& relatedStateVariable,
                           int32_t& direction) const
{
    // Past the end the three outputs stay as the caller left them.
    if (index >= m_Arguments.size()) {
        return false;
    }
    const Argument& argument = m_Arguments[index];
    name = argument.name;
    relatedStateVariable = argument.relatedStateVariable;
    direction = argument.direction;
    return true;
}

std::string Function::getDescription() const
{
    if (m_Hidden) {
        return std::string();
    }
    std::string text = "  <action>\n   <name>" + escapeXml(m_Name) + "</name>\n";
    if (!m_Arguments.empty()) {
        text += "   <argumentList>\n";
        for (const Argument& argument : m_Arguments) {
            text += "    <argument>\n     <name>" + escapeXml(argument.name) + "</name>\n";
            // A return value is an out-argument with an extra retval element; a direction outside
            // the three constants writes no direction element.
            if (argument.direction == In) {
                text += "     <direction>in</direction>\n";
            } else if (argument.direction == OutRetval) {
                text += "     <direction>out</direction>\n     <retval />\n";
            } else if (argument.direction == Out) {
                text += "     <direction>out</direction>\n";
            }
            // An argument without a variable still gets the element, with empty text.
            std::string related =
                argument.relatedStateVariable != nullptr ? argument.relatedStateVariable->getName() : std::string();
            text += "     <relatedStateVariable>" + escapeXml(related) + "</relatedStateVariable>\n";
            text += "    </argument>\n";
        }
        text += "   </argumentList>\n";
    }
    text += "  </action>\n";
    return text;
}

}}}}
